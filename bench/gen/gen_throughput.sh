#!/bin/sh
# Makes the 2 GiB throughput images: mostly file data, for deep scan and recovery.
#   gen_throughput.sh OUTDIR   ->  OUTDIR/fat-2g.img, OUTDIR/ntfs-2g.img
# Content is deterministic (AES-CTR keystream behind a real file signature, so it
# neither compresses nor stays sparse, and a signature scan has something to find).
# The FAT32 image is written with mtools, the NTFS one with ntfscp: real writers,
# no mounting. On FAT a third of the large files and a fifth of the small ones are
# then deleted (mdel), their data left in place for recovery.
set -eu
out=${1:?usage: gen_throughput.sh OUTDIR}
src=$out/tp-src
rm -rf "$src"; mkdir -p "$src/media" "$src/docs"

# file NAME SIZE_BYTES INDEX: signature + keystream
file() {
  case $1 in
    *.jpg) sig='\377\330\377\340\000\020JFIF\000' ;;
    *.png) sig='\211PNG\r\n\032\n' ;;
    *.pdf) sig='%%PDF-1.7\n' ;;
    *) sig='PK\003\004' ;;
  esac
  { printf "$sig"; openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f \
      -iv "$(printf '%032x' "$3")" < /dev/zero 2>/dev/null | head -c "$2"; } | head -c "$2" > "$1"
  touch -d '2024-05-01 12:00:00 UTC' "$1"
}
i=0
while [ $i -lt 40 ]; do
  case $((i % 4)) in 0) mb=4 ;; 1) mb=16 ;; 2) mb=48 ;; *) mb=96 ;; esac
  case $((i % 3)) in 0) ext=mp4 ;; 1) ext=zip ;; *) ext=pdf ;; esac
  file "$src/media/Holiday video part $i.$ext" $((mb << 20)) $i
  i=$((i + 1))
done
while [ $i -lt 240 ]; do
  case $((i % 2)) in 0) ext=jpg ;; *) ext=png ;; esac
  file "$src/docs/Scan of document number $i.$ext" $(((64 + (i * 37) % 448) << 10)) $i
  i=$((i + 1))
done

img=$out/fat-2g.img
rm -f "$img"; truncate -s 2G "$img"
mkfs.fat -F 32 -S 512 -s 8 -n THRUPUT -i 20260607 --invariant "$img" > /dev/null
mcopy -i "$img" -s -m "$src/media" "$src/docs" ::/
i=0
while [ $i -lt 240 ]; do
  if [ $i -lt 40 ] && [ $((i % 3)) -eq 2 ]; then mdel -i "$img" "::/media/Holiday video part $i.pdf"; fi
  if [ $i -ge 40 ] && [ $((i % 5)) -eq 0 ]; then
    case $((i % 2)) in 0) ext=jpg ;; *) ext=png ;; esac
    mdel -i "$img" "::/docs/Scan of document number $i.$ext"
  fi
  i=$((i + 1))
done

img=$out/ntfs-2g.img
rm -f "$img"; truncate -s 2G "$img"
mkntfs -F -Q -T -q -c 4096 -s 512 -L thruput "$img" 2> /dev/null
for f in "$src"/media/* "$src"/docs/*; do
  ntfscp -q "$img" "$f" "/$(basename "$f")"
done
rm -rf "$src"
