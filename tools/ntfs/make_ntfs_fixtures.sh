#!/bin/sh
# Builds the NTFS fixture images and their manifests (needs mkntfs,
# libntfs-3g headers, libssl headers, zstd, python3). Output goes to
# tests/fixtures/ and samples/. See README.md.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${WORK:-$(mktemp -d)}
fixtures=$root/tests/fixtures
mkdir -p "$fixtures" "$root/samples"

gcc -O1 -Wall -Wextra -o "$work/ntfsgen" "$here/ntfsgen.c" \
    $(pkg-config --cflags --libs libntfs-3g) -lcrypto

# gen NAME SIZE_MB MKNTFS_OPTS... : empty image, mkntfs, recipe, manifest
gen() {
    name=$1 size=$2
    shift 2
    img=$work/$name.img
    rm -f "$img"
    truncate -s "${size}M" "$img"
    mkntfs -F -Q -q "$@" "$img"
    "$work/ntfsgen" "$img" "$here/recipes/$name.recipe" "$work/$name.json"
}

publish() { # NAME DEST_DIR
    zstd -q -19 -f "$work/$1.img" -o "$2/$1.img.zst"
    cp "$work/$1.json" "$2/$1.json"
}

only=${1:-all}
if [ "$only" = all ] || [ "$only" = ntfs ]; then
    gen ntfs 16 -c 4096 -L UNDELIX-NTFS
    publish ntfs "$fixtures"
fi
echo "work dir: $work"
