#!/usr/bin/env bash
# Scale: every deleted entry of the 100k, 1M and 10M-record NTFS images, listed as a
# table and as JSON; CPU and wall per record and peak memory per record, run by run
# (medians, bench/timed_runs.py). The images take turns, one run each per round, so
# that a change in the machine's load falls on all of them alike. Targets: CPU per
# record at 10M within 1.25x of 1M, peak at most 200 bytes per record.
#   bench/run_scale.sh [IMAGE...]   (default: ntfs-100k, ntfs-1m, ntfs-10m in $BENCH_DATA)
# BENCH_RUNS (5) rounds; images of 5M records or more take part in the first
# BENCH_SCALE_RUNS (3) only. One warm-up run of each before the first round.
source "$(dirname "$0")/lib.sh"
have_cli || { echo "no undelix-cli: build build-rel first (see README)" >&2; exit 1; }

images=("$@")
[[ ${#images[@]} -gt 0 ]] || images=("$DATA/ntfs-100k.img" "$DATA/ntfs-1m.img" "$DATA/ntfs-10m.img")
machine
declare -A records runs before cpu_ns peak_b
names=()
for img in "${images[@]}"; do
  [[ -f $img || $img != */ntfs-10m.img ]] || { echo "missing $img: run BENCH_10M=1 bench/make_images.sh" >&2; exit 1; }
  need_image "$img"
  name=$(basename "$img" .img)
  names+=("$name")
  records[$name]=$(fsstat "$img" | awk '/^Range:/ {print $4}')
  runs[$name]=$RUNS
  (( records[$name] < 5000000 )) || runs[$name]=${BENCH_SCALE_RUNS:-3}
  before[$name]=$(stamp "$img")
done

for ((round = 0; round <= RUNS; round++)); do
  for i in "${!names[@]}"; do
    name=${names[i]}
    (( round <= runs[$name] )) || continue
    for form in table json; do
      args=(list "${images[i]}" --all-deleted)
      [[ $form == table ]] || args+=(--json)
      if (( round == 0 )); then
        rm -f "$RESULTS/scale-$name-$form.runs"
        "$CLI" "${args[@]}" > /dev/null 2>&1 || { echo "!! $CLI ${args[*]} failed" >&2; exit 1; }
      else
        python3 "$BENCH_DIR/timed_runs.py" 1 "$RESULTS/scale-$name-$form.runs" "$CLI" "${args[@]}" > /dev/null
      fi
    done
  done
done

for i in "${!names[@]}"; do
  name=${names[i]}
  check_untouched "${images[i]}" "${before[$name]}"
  n=${records[$name]}
  echo "== $name: $n MFT records, ${runs[$name]} runs (+1 warm-up)"
  for form in table json; do
    read -r _ cpu user sys wall kib <<< "$(python3 "$BENCH_DIR/timed_runs.py" 0 "$RESULTS/scale-$name-$form.runs")"
    ns=$(python3 -c "import sys; print('%.0f' % (float(sys.argv[1]) * 1e9 / int(sys.argv[2])))" "$cpu" "$n")
    bytes=$(python3 -c "import sys; print('%.0f' % (int(sys.argv[1]) * 1024 / int(sys.argv[2])))" "$kib" "$n")
    printf '   %-5s cpu %ss (median user %s, sys %s), wall %ss: %s ns per record (cpu); peak %s KiB: %s bytes per record\n' \
      "$form" "$cpu" "$user" "$sys" "$wall" "$ns" "$kib" "$bytes"
    cpu_ns[$name-$form]=$ns
    peak_b[$name-$form]=$bytes
  done
done

# Per-record CPU of each image against the one before it (ten times smaller by default).
echo "== per-record cpu, each image against the previous one"
for ((i = 1; i < ${#names[@]}; i++)); do
  a=${names[i - 1]} b=${names[i]}
  for form in table json; do
    echo "   $b/$a $form: $(ratio "${cpu_ns[$b-$form]}" "${cpu_ns[$a-$form]}")"
  done
done
last=${names[-1]}
if (( ${#names[@]} >= 2 )); then
  prev=${names[-2]}
  for form in table json; do
    verdict "$last linear, $form (cpu per record vs $prev)" \
      "$(ratio "${cpu_ns[$last-$form]}" "${cpu_ns[$prev-$form]}")" '<=' 1.25
  done
fi
for form in table json; do
  verdict "$last peak, $form (bytes/record)" "${peak_b[$last-$form]}" '<=' 200
done
