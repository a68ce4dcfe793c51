#!/usr/bin/env bash
# The side-by-side table: undelix-cli against ntfs-3g's undelete scan and The Sleuth Kit's fls
# on the same images, warm page cache, medians of BENCH_RUNS runs (default 3) of CPU time
# (user + system) and wall time.  CPU time is the figure on a shared machine.
#
#   bench/run_table.sh            # NTFS 1M and FAT32 100k; fls on NTFS 1M only with BENCH_SLOW=1
#
# The NTFS rows run once with the scan forced onto one thread (UNDELIX_SCAN_THREADS=1), once
# as it chooses and once parsing the MFT in mappings of the image (UNDELIX_SCAN_MAP=1); a
# 10M-record image (ntfs-10m.img, if made) gives the per-record scale figures.
source "$(dirname "$0")/lib.sh"
have_cli || { echo "no undelix-cli: build build-rel or set UNDELIX_CLI" >&2; exit 1; }
N=${BENCH_RUNS:-3}
M() { python3 "$BENCH_DIR/measure.py" "$N" "$@"; }

machine
ntfs=$DATA/ntfs-1m.img fat=$DATA/fat-100k.img
need_image "$ntfs"; need_image "$fat"
before_ntfs=$(stamp "$ntfs") before_fat=$(stamp "$fat")

row() {  # row JOB PEER-LABEL "wall cpu rss" "wall cpu rss" : prints one table line
  local job=$1 peer=$2; read -r pw pc _ <<< "$3"; read -r tw tc trss <<< "$4"
  printf '| %s | %s %ss (wall %ss) | CPU %ss (wall %ss), %s MiB | %s× (wall %s×) |\n' "$job" "$peer" "$pc" "$pw" "$tc" "$tw" \
    $((trss / 1024)) "$(ratio "$pc" "$tc")" "$(ratio "$pw" "$tw")"
}

echo "| job | peer (CPU, wall) | this | ratio, CPU (wall) |"
echo "|---|---|---|---|"
nu=$(M ntfsundelete "$ntfs" --scan)
one=$(UNDELIX_SCAN_THREADS=1 M "$CLI" list "$ntfs" --all-deleted --json)
two=$(M "$CLI" list "$ntfs" --all-deleted --json)
mapped=$(UNDELIX_SCAN_MAP=1 M "$CLI" list "$ntfs" --all-deleted --json)
row "NTFS 1M: open + list all deleted (--json), one thread" "ntfsundelete --scan" "$nu" "$one"
row "NTFS 1M: same, two scan threads" "ntfsundelete --scan" "$nu" "$two"
row "NTFS 1M: same, two threads parsing the mapped MFT (UNDELIX_SCAN_MAP=1)" "ntfsundelete --scan" "$nu" "$mapped"
if [[ ${BENCH_SLOW:-0} == 1 ]]; then
  fls_n=$(python3 "$BENCH_DIR/measure.py" 1 fls -r -d -p "$ntfs")
  row "NTFS 1M: same" "fls -r -d -p" "$fls_n" "$two"
fi
ffls=$(M fls -r -d -p "$fat")
fthis=$(M "$CLI" list "$fat" --all-deleted)
row "FAT32 100k: open + list all deleted" "fls -r -d -p" "$ffls" "$fthis"
read -r _ nu_cpu _ <<< "$nu"; read -r _ two_cpu _ <<< "$two"; read -r _ ffls_cpu _ <<< "$ffls"; read -r _ fthis_cpu _ <<< "$fthis"
verdict "NTFS CPU vs ntfsundelete" "$(ratio "$nu_cpu" "$two_cpu")" '>=' 4
verdict "FAT CPU vs fls" "$(ratio "$ffls_cpu" "$fthis_cpu")" '>=' 5

# Scale: per-record CPU and peak memory of the plain listing, 1M against 10M.
big=$DATA/ntfs-10m.img
read -r _ c1 r1 <<< "$(M "$CLI" list "$ntfs" --all-deleted)"
echo "   NTFS 1M list: $(python3 -c "print('%.0f ns and %.0f B peak per record' % ($c1 * 1e3, $r1 * 1024 / 1e6))")"
if [[ -f $big ]]; then
  read -r _ c10 r10 <<< "$(python3 "$BENCH_DIR/measure.py" 1 "$CLI" list "$big" --all-deleted)"
  echo "   NTFS 10M list: $(python3 -c "print('%.0f ns and %.0f B peak per record' % ($c10 * 1e2, $r10 * 1024 / 1e7))")"
  verdict "10M per-record CPU / 1M per-record CPU" "$(python3 -c "print('%.2f' % ($c10 / 10 / $c1))")" '<=' 1.2
  verdict "10M peak bytes per record" "$(python3 -c "print('%.0f' % ($r10 * 1024 / 1e7))")" '<=' 200
else
  echo "   (no $big: python3 bench/gen/gen_ntfs.py $big --records 10000000)"
fi
check_untouched "$ntfs" "$before_ntfs"
check_untouched "$fat" "$before_fat"
