#!/usr/bin/env bash
# Recovery by content against a plain sequential read of the same volume from a warm page cache.
#   bench/run_carve.sh [IMAGE]   (default: $BENCH_DATA/carve-2g.img, made by gen/gen_carve.py)
# The search reads the free clusters once; target: at least 70 % of the speed of cat.  Then the
# search together with the deep scan (one pass, one read of each block for both) against cat and
# dd of the image: bytes read (counted with strace), wall and CPU.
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

# Bytes a command reads (read and pread64, counted with strace; the program's own small reads
# of libraries and settings are in it too).
bytes_read() {
  strace -f -qq -e trace=read,pread64 -o "$RESULTS/.strace" "$@" > /dev/null 2>&1 || true
  python3 - "$RESULTS/.strace" <<'EOF'
import re, sys
print(sum(int(m.group(1)) for line in open(sys.argv[1]) if (m := re.search(r'\) += (\d+)$', line.rstrip()))))
EOF
}
mib() { python3 -c "import sys; print('%.0f' % (float(sys.argv[1]) / 2**20))" "$1"; }
name=together-$(basename "$img" .img)
runs=("cat=cat $img" "dd=dd if=$img of=/dev/null bs=1M status=none" "together=$CLI list $img --deep --carve -r -q"
      "deep=$CLI list $img --deep -q" "carve=$CLI list $img --carve -r -q")
echo "== $name: the deep scan and the search by content in one pass"
for c in "${runs[@]}"; do
  # shellcheck disable=SC2086
  echo "   ${c%%=*}: $(mib "$(bytes_read ${c#*=})") MiB read"
done
hf "$name" "${runs[@]}"
for l in cat dd together deep carve; do
  echo "   $l: wall $(mean "$name" $l) s, CPU $(cpu "$name" $l) s"
done
verdict "$name deep scan and search together (share of cat, wall)" "$(ratio "$(mean "$name" cat)" "$(mean "$name" together)")" '>=' 0.70
verdict "$name deep scan and search together (share of cat, CPU)" "$(ratio "$(cpu "$name" cat)" "$(cpu "$name" together)")" '>=' 0.70
check_untouched "$img" "$before"
