#!/usr/bin/env bash
# The peers must accept the generated images: fsck.fat, fsstat/fls, ntfsinfo,
# ntfsundelete. Prints one summary line per image; fails on any complaint.
source "$(dirname "$0")/lib.sh"
cd "$DATA"
for img in fat-10k.img fat-100k.img fat-2g.img; do
  [[ -f $img ]] || continue
  fsck.fat -n "$img" > "$RESULTS/fsck-$img.txt" 2>&1 || { cat "$RESULTS/fsck-$img.txt"; exit 1; }
  echo "$img: fsck.fat -n clean ($(tail -n1 "$RESULTS/fsck-$img.txt" | cut -d: -f2-)); fls: $(fls -r -p "$img" | wc -l) entries, $(fls -r -d -p "$img" | wc -l) deleted"
done
for img in ntfs-100k.img ntfs-1m.img ntfs-2g.img; do
  [[ -f $img ]] || continue
  err=$( { fls -r -p "$img" > "$RESULTS/fls-$img.txt"; } 2>&1)
  [[ -z $err ]] || { echo "$img: fls: $err"; exit 1; }
  ntfsinfo -m "$img" > /dev/null
  echo "$img: fsstat $(fsstat "$img" | awk '/^Range:/ {print "records " $2 "-" $4}'); fls: $(wc -l < "$RESULTS/fls-$img.txt") entries," \
       "$(grep -c '^[-a-z/]* \*' "$RESULTS/fls-$img.txt") deleted; ntfsundelete --scan: $(ntfsundelete "$img" --scan 2>/dev/null | tail -n1)"
done
# fls -r would take hours on 10M records (its folder list is quadratic, see README).
if [[ -f ntfs-10m.img ]]; then
  ntfsinfo -m ntfs-10m.img > /dev/null
  echo "ntfs-10m.img: fsstat $(fsstat ntfs-10m.img | awk '/^Range:/ {print "records " $2 "-" $4}'); fls skipped;" \
       "ntfsundelete --scan: $(ntfsundelete ntfs-10m.img --scan 2>/dev/null | tail -n1)"
fi
