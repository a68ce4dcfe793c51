#!/usr/bin/env bash
# Renders the desktop program's main states on the bundled sample image, in English and in
# German, offscreen, into BUILD_DIR/screenshots.  Usage: scripts/screenshots.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
app="$build/bin/undelix"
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
# Settings of their own, so the user's stay untouched.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$config"
for lang in EN DE; do
  "$app" --screenshots "$out" --lang "$lang" "$image"
done
# Further screenshot modes of the program's parts, where built.
for tool in "$build"/bin/*-screenshots; do
  [ -x "$tool" ] || continue
  for lang in EN DE; do "$tool" "$out" "$lang" "$image"; done
done
ls "$out"/*.png | sed "s|^$build/||"
