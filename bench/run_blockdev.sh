#!/usr/bin/env bash
# NTFS from a block device with a cold cache: open + list every deleted entry with the scan's
# read-ahead (the default) and without it (UNDELIX_READAHEAD_MB=0), alternately, and
# ntfsundelete --scan beside them.  Needs root: the image is attached read-only to a loop device
# (direct I/O, so the image file's own page cache does not serve it) and the page cache is
# dropped before every run.
#   bench/run_blockdev.sh [IMAGE] [ROUNDS]     (default: ntfs-1m.img, 5 rounds)
source "$(dirname "$0")/lib.sh"

img=${1:-$DATA/ntfs-1m.img}
rounds=${2:-5}
need_image "$img"
have_cli || { echo "no undelix-cli: build it or set UNDELIX_CLI" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "needs root (losetup, drop_caches)" >&2; exit 1; }
machine
before=$(stamp "$img")
dev=$(losetup -f --show -r --direct-io=on "$img")
trap 'losetup -d "$dev"' EXIT
echo "== $(basename "$img") on $dev (read-only, direct I/O), device read-ahead $(blockdev --getra "$dev") sectors"

cold() { sync; echo 1 > /proc/sys/vm/drop_caches; }
# Prints "wall cpu" of one cold run; the listing goes to $2.
timed() {
  local out=$1; shift
  cold
  /usr/bin/time -f '%e %U %S' -o "$RESULTS/blockdev.time" "$@" > "$out"
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$RESULTS/blockdev.time"
}
declare -a on_wall on_cpu off_wall off_cpu nu_wall
for ((r = 0; r < rounds; r++)); do
  read -r w c < <(timed "$RESULTS/blockdev-on.txt" "$CLI" list "$dev" --all-deleted)
  on_wall+=("$w"); on_cpu+=("$c")
  read -r w c < <(UNDELIX_READAHEAD_MB=0 timed "$RESULTS/blockdev-off.txt" "$CLI" list "$dev" --all-deleted)
  off_wall+=("$w"); off_cpu+=("$c")
  read -r w c < <(timed /dev/null ntfsundelete --scan "$dev")
  nu_wall+=("$w")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
cmp -s "$RESULTS/blockdev-on.txt" "$RESULTS/blockdev-off.txt" && same=identical || same=DIFFERENT
echo "   with read-ahead     wall $(median "${on_wall[@]}") s (runs: ${on_wall[*]}), cpu $(median "${on_cpu[@]}") s"
echo "   without read-ahead  wall $(median "${off_wall[@]}") s (runs: ${off_wall[*]}), cpu $(median "${off_cpu[@]}") s"
echo "   ntfsundelete --scan wall $(median "${nu_wall[@]}") s (runs: ${nu_wall[*]})"
echo "   listings $same"
echo "   without/with read-ahead (wall): $(ratio "$(median "${off_wall[@]}")" "$(median "${on_wall[@]}")")"
check_untouched "$img" "$before"
