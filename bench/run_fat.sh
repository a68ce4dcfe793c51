#!/usr/bin/env bash
# FAT32: open + list every deleted entry, undelix-cli against fls -r -d -p, and
# how the time grows from the 10,000- to the 100,000-entry image.
#   bench/run_fat.sh [SMALL.img LARGE.img]   (default: fat-10k.img fat-100k.img)
source "$(dirname "$0")/lib.sh"

small=${1:-$DATA/fat-10k.img}
large=${2:-$DATA/fat-100k.img}
machine
for img in "$small" "$large"; do
  need_image "$img"
  name=$(basename "$img" .img)
  before=$(stamp "$img")
  echo "== $name"
  cmds=()
  if have_cli; then
    cmds+=("undelix=$CLI list $img --all-deleted" "undelix-json=$CLI list $img --all-deleted --json")
  fi
  cmds+=("fls=fls -r -d -p $img")
  hf "$name" "${cmds[@]}"
  check_untouched "$img" "$before"
  t_fls=$(mean "$name" fls)
  echo "   fls -r -d -p ${t_fls}s (cpu $(cpu "$name" fls)s)"
  if have_cli; then
    t=$(mean "$name" undelix)
    echo "   undelix-cli ${t}s (cpu $(cpu "$name" undelix)s, json $(mean "$name" undelix-json)s), peak RSS $(peak_kib "$CLI" list "$img" --all-deleted) KiB"
    echo "   cpu-time ratio fls/undelix $(ratio "$(cpu "$name" fls)" "$(cpu "$name" undelix)")"
    verdict "$name vs fls (x faster)" "$(ratio "$t_fls" "$t")" '>=' 3
  fi
done

s=$(basename "$small" .img) l=$(basename "$large" .img)
echo "== growth $s -> $l (10x the entries)"
echo "   fls: $(ratio "$(mean "$l" fls)" "$(mean "$s" fls)")x"
if have_cli; then
  verdict "undelix-cli growth (x time)" "$(ratio "$(mean "$l" undelix)" "$(mean "$s" undelix)")" '<=' 12
  echo "   undelix-cli cpu-time growth $(ratio "$(cpu "$l" undelix)" "$(cpu "$s" undelix)")x"
fi
