#!/usr/bin/env bash
# Renders the desktop program's main states on the bundled sample image, in English and in
# German, offscreen, into BUILD_DIR/screenshots.  Usage: scripts/screenshots.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
app="$build/bin/undelix-screenshots"
out="$build/screenshots"
image="$build/demo/sample.img"

if [ ! -x "$app" ]; then
  echo "screenshots: $app is missing; build first" >&2
  exit 1
fi
mkdir -p "$out" "$build/demo"
if [ ! -f "$image" ] || [ "$root/samples/sample.img.zst" -nt "$image" ]; then
  zstd -d -q -f "$root/samples/sample.img.zst" -o "$image"
fi
# A small FAT volume with pictures, a PDF and source files for the preview and search shots,
# made from the preview's test files (two of them deleted again).
preview_img="$build/demo/preview.img"
if [ ! -f "$preview_img" ] || [ "$root/tests/preview/data" -nt "$preview_img" ]; then
  data="$root/tests/preview/data"
  rm -f "$preview_img"
  mkfs.fat -C -n PHOTOS "$preview_img" 4096 >/dev/null
  export MTOOLS_SKIP_CHECK=1
  head -c 700 "$data/report.pdf" > "$build/demo/header.bin"
  mcopy -i "$preview_img" "$data/photo.jpg" "$data/drawing.png" "$data/report.pdf" "$data/unit1.pas" \
    "$data/notes.txt" "$data/minutes.docx" "$build/demo/header.bin" ::/
  mmd -i "$preview_img" ::/Holiday
  mcopy -i "$preview_img" "$data/photo.jpg" ::/Holiday/fjord.jpg
  mcopy -i "$preview_img" "$data/drawing.png" ::/Holiday/harbour.png
  mcopy -i "$preview_img" "$data/report.pdf" ::/Holiday/itinerary.pdf
  mdel -i "$preview_img" ::/Holiday/fjord.jpg ::/Holiday/itinerary.pdf
fi
# A volume formatted over files of every kind, for the search of free space by content.
if [ ! -f "$build/demo/carve.img" ] || [ "$root/tests/fixtures/carve-fat.img.zst" -nt "$build/demo/carve.img" ]; then
  zstd -d -q -f "$root/tests/fixtures/carve-fat.img.zst" -o "$build/demo/carve.img"
fi
# Settings of their own, so the user's stay untouched.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
# A 1600 x 1000 screen, so the windows open at the size they take on a common desktop.
cat > "$config/screen.json" <<'JSON'
{ "screens": [ { "name": "screen", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }
JSON
export QT_QPA_PLATFORM="offscreen:configfile=$config/screen.json" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$config"
for lang in EN DE; do
  "$app" "$out" "$lang" "$image" "$preview_img"
done
# An SD card's exFAT volume (the generated fixture): the wizard and its main window, as
# exfat-*.png.
card="$build/demo/card.img"
if [ ! -f "$card" ] || [ "$root/tests/fixtures/exfat-512.img.zst" -nt "$card" ]; then
  zstd -d -q -f "$root/tests/fixtures/exfat-512.img.zst" -o "$card"
fi
mkdir -p "$out/exfat"
for lang in EN DE; do
  "$app" "$out/exfat" "$lang" "$card"
  l=$(echo "$lang" | tr 'A-Z' 'a-z')
  for shot in wizard-drives main-all-deleted main-folder; do
    mv "$out/exfat/$shot-$l.png" "$out/exfat-$shot-$l.png"
  done
done
rm -rf "$out/exfat"
# Further screenshot modes of the program's parts, where built.
for tool in "$build"/bin/*-screenshots; do
  [ -x "$tool" ] && [ "$tool" != "$app" ] || continue
  for lang in EN DE; do "$tool" "$out" "$lang" "$image"; done
done
# The preview pane's and the search dialog's own pictures (both languages each), where built.
for tool in "$build/preview/preview_screens" "$build/search/search_screens"; do
  if [ -x "$tool" ]; then "$tool" "$out" >/dev/null 2>&1 || echo "screenshots: $tool failed" >&2; fi
done
ls "$out"/*.png | sed "s|^$build/||"
