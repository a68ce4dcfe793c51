#!/usr/bin/env bash
# exFAT: open + list every deleted entry as JSON, undelix-cli against fls -r -d -p, on the
# 100,000-file card image (10,000 deleted).
#   bench/run_exfat.sh [IMAGE]   (default: exfat-100k.img)
source "$(dirname "$0")/lib.sh"

img=${1:-$DATA/exfat-100k.img}
machine
need_image "$img"
name=$(basename "$img" .img)
before=$(stamp "$img")
echo "== $name"
cmds=()
if have_cli; then
  cmds+=("undelix-json=$CLI list $img --all-deleted --json")
fi
cmds+=("fls=fls -r -d -p $img")
hf "$name" "${cmds[@]}"
check_untouched "$img" "$before"
echo "   fls -r -d -p ${name}: $(mean "$name" fls)s (cpu $(cpu "$name" fls)s)"
if have_cli; then
  echo "   undelix-cli --json: $(mean "$name" undelix-json)s (cpu $(cpu "$name" undelix-json)s), peak RSS $(peak_kib "$CLI" list "$img" --all-deleted --json) KiB"
  verdict "$name vs fls (x less cpu)" "$(ratio "$(cpu "$name" fls)" "$(cpu "$name" undelix-json)")" '>=' 5
fi
