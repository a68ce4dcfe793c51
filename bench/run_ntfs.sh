#!/usr/bin/env bash
# NTFS: open + list every deleted entry, undelix-cli against ntfsundelete --scan
# and fls -r -d -p, on the same image; time and peak memory per MFT record.
#   bench/run_ntfs.sh [IMAGE...]     (default: ntfs-100k.img ntfs-1m.img in $BENCH_DATA)
source "$(dirname "$0")/lib.sh"

images=("$@")
[[ ${#images[@]} -gt 0 ]] || images=("$DATA/ntfs-100k.img" "$DATA/ntfs-1m.img")
machine
for img in "${images[@]}"; do
  need_image "$img"
  name=$(basename "$img" .img)
  records=$(fsstat "$img" | awk '/^Range:/ {print $4}')
  before=$(stamp "$img")
  echo "== $name: $records MFT records"
  cmds=()
  if have_cli; then
    cmds+=("undelix=$CLI list $img --all-deleted"
           "undelix-json=$CLI list $img --all-deleted --json")
  fi
  # The floor: a warm sequential read of exactly the MFT bytes.
  mft_read=$(python3 "$BENCH_DIR/gen/mft_extents.py" "$img" | while read -r off len; do
    printf 'dd if=%s bs=1M iflag=skip_bytes,count_bytes skip=%s count=%s status=none; ' "$img" "$off" "$len"; done)
  cmds+=("mft-read=$mft_read")
  # --scan only reads: ntfsundelete opens the volume read-only unless it undeletes.
  cmds+=("ntfsundelete=ntfsundelete $img --scan")
  hf "$name" "${cmds[@]}"
  # fls needs minutes on the 1M image (see README): fewer runs there, and with
  # BENCH_REUSE_SLOW=1 the last fls measurement of this image is reused.
  if (( records >= 500000 )); then
    if [[ ${BENCH_REUSE_SLOW:-0} == 1 && -f $RESULTS/$name-fls.json ]]; then
      echo "   fls: reusing $RESULTS/$name-fls.json of $(date -u -r "$RESULTS/$name-fls.json" '+%H:%M UTC')"
    else
      HF_RUNS=${BENCH_SLOW_RUNS:-2} HF_WARMUP=0 hf "$name-fls" "fls=fls -r -d -p $img"
    fi
  else
    hf "$name-fls" "fls=fls -r -d -p $img"
  fi
  check_untouched "$img" "$before"

  t_nu=$(mean "$name" ntfsundelete)
  t_fls=$(mean "$name" fls)
  c_nu=$(cpu "$name" ntfsundelete)
  c_fls=$(cpu "$name" fls)
  echo "   ntfsundelete --scan ${t_nu}s (cpu ${c_nu}s), fls -r -d -p ${t_fls}s (cpu ${c_fls}s)"
  echo "   raw read of the MFT bytes $(mean "$name" mft-read)s (cpu $(cpu "$name" mft-read)s)"
  if have_cli; then
    t=$(mean "$name" undelix)
    t_json=$(mean "$name" undelix-json)
    c=$(cpu "$name" undelix)
    kib=$(peak_kib "$CLI" list "$img" --all-deleted)
    echo "   undelix-cli ${t}s (cpu ${c}s, json ${t_json}s): $(python3 -c "print('%.0f' % ($t * 1e9 / $records))") ns per record"
    echo "   cpu-time ratios: ntfsundelete/undelix $(ratio "$c_nu" "$c"), fls/undelix $(ratio "$c_fls" "$c")"
    echo "   peak RSS ${kib} KiB: $(python3 -c "print('%.0f' % ($kib * 1024 / $records))") bytes per record"
    verdict "$name vs ntfsundelete (x faster)" "$(ratio "$t_nu" "$t")" '>=' 5
    verdict "$name vs fls (x faster)" "$(ratio "$t_fls" "$t")" '>=' 20
    verdict "$name peak RSS (bytes/record)" "$(python3 -c "print('%.0f' % ($kib * 1024 / $records))")" '<=' 400
  fi
  echo "   ntfsundelete peak RSS $(peak_kib ntfsundelete "$img" --scan) KiB"
  check_untouched "$img" "$before"
done
