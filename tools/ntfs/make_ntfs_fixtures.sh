#!/bin/sh
# Builds the NTFS fixture images, the bundled sample and their manifests,
# checks each against The Sleuth Kit and ntfsundelete, and publishes them
# zstd-compressed to tests/fixtures/ and samples/. See README.md.
#   make_ntfs_fixtures.sh [all|ntfs|ntfs-512|ntfs-4k-sector|damaged|sample]
# Needs: gcc, mkntfs, libntfs-3g headers (ntfs-3g-dev), libssl-dev, zstd,
# python3, sleuthkit.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${WORK:-$(mktemp -d)}
fixtures=$root/tests/fixtures
mkdir -p "$work" "$fixtures" "$root/samples"

gcc -O1 -Wall -Wextra -o "$work/ntfsgen" "$here/ntfsgen.c" \
    $(pkg-config --cflags --libs libntfs-3g) -lcrypto

# gen NAME RECIPE SIZE_MB MKNTFS_OPTS...: fresh image, recipe, manifest, check
gen() {
    name=$1 recipe=$2 size=$3
    shift 3
    img=$work/$name.img
    rm -f "$img"
    truncate -s "${size}M" "$img"
    mkntfs -F -Q -q "$@" "$img" 2>/dev/null
    "$work/ntfsgen" "$img" "$here/recipes/$recipe.recipe" "$work/$name.json"
    python3 "$here/check_manifest.py" "$img" "$work/$name.json"
}

publish() { # NAME DEST_DIR
    zstd -q -19 -f "$work/$1.img" -o "$2/$1.img.zst"
    cp "$work/$1.json" "$2/$1.json"
}

want() { [ "$only" = all ] || [ "$only" = "$1" ]; }

only=${1:-all}
if want ntfs; then
    gen ntfs ntfs 16 -c 4096 -L UNDELIX-NTFS
    publish ntfs "$fixtures"
fi
if want ntfs-512; then
    gen ntfs-512 ntfs 16 -c 512 -L UNDELIX-512
    publish ntfs-512 "$fixtures"
fi
if want ntfs-4k-sector; then
    gen ntfs-4k-sector ntfs-4k-sector 16 -s 4096 -c 4096 -L UNDELIX-4KS
    publish ntfs-4k-sector "$fixtures"
fi
if want damaged; then
    gen ntfs-damaged-base ntfs-damaged-base 4 -c 4096 -L DAMAGED
    python3 "$here/damage.py" "$work/ntfs-damaged-base.img" \
        "$work/ntfs-damaged-base.json" "$work"
    for img in "$work"/ntfs-*.img; do
        name=$(basename "$img" .img)
        case $name in ntfs|ntfs-512|ntfs-4k-sector|ntfs-damaged-base) continue ;; esac
        python3 "$here/check_manifest.py" "$img" "$work/$name.json"
        publish "$name" "$fixtures"
    done
fi
if want sample; then
    gen sample sample 12 -c 4096 -L MY-STICK
    publish sample "$root/samples"
fi
echo "work dir: $work"
