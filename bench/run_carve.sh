#!/usr/bin/env bash
# Recovery by content against a plain sequential read of the same volume from a warm page cache.
#   bench/run_carve.sh [IMAGE]   (default: $BENCH_DATA/carve-2g.img, made by gen/gen_carve.py)
# The search reads the free clusters once; target: at least 70 % of the speed of cat.
source "$(dirname "$0")/lib.sh"
img=${1:-$DATA/carve-2g.img}
[[ -f $img ]] || python3 "$(dirname "$0")/gen/gen_carve.py" "$img"
machine
need_image "$img"
have_cli || { echo "set UNDELIX_CLI"; exit 1; }
name=carve-$(basename "$img" .img)
bytes=$(stat -c %s "$img")
before=$(stamp "$img")
found=$("$CLI" list "$img" --carve -r -q --json | grep -c '"dir":false' || true)
echo "== $name: $bytes bytes, $found files found by content"
hf "$name" "cat=cat $img" "carve=$CLI list $img --carve -r -q" "scan=$CLI list $img -q"
raw=$(mean "$name" cat)
carve=$(mean "$name" carve)
scan=$(mean "$name" scan)
mbs() { python3 -c "import sys; print('%.0f' % (float(sys.argv[1]) / float(sys.argv[2]) / 2**20))" "$1" "$2"; }
echo "   raw read $(mbs "$bytes" "$raw") MiB/s; scan and search by content $(mbs "$bytes" "$carve") MiB/s" \
     "(the scan alone ${scan}s)"
verdict "$name search by content (share of raw read)" "$(ratio "$raw" "$carve")" '>=' 0.70
check_untouched "$img" "$before"
