#!/usr/bin/env bash
# The demo: with a display, the desktop program opens on the bundled sample image; without
# one, list the deleted files of the image, then recover them into ./recovered.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/bin/undelix-cli"
image="$build/demo/sample.img"

if [ ! -x "$cli" ]; then
  echo "demo: $cli is missing; build first" >&2
  exit 1
fi
mkdir -p "$build/demo"
if [ ! -f "$image" ] || [ "$root/samples/sample.img.zst" -nt "$image" ]; then
  zstd -d -q -f "$root/samples/sample.img.zst" -o "$image"
fi

app="$build/bin/undelix"
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$app" ]; then
  echo "== Opening the sample image in the desktop program"
  exec "$app" "$image"
fi

echo "== The sample: a USB stick image whose owner deleted some photos and documents"
"$cli" info "$image"
echo
echo "== Deleted files found"
"$cli" list "$image" --all-deleted
echo
echo "== Recovering them into ./recovered"
"$cli" recover "$image" --all-deleted --to recovered --preserve-times
echo
echo "== Written"
find recovered -type f -printf '%10s  %p\n' | sort -k2
echo
echo "The desktop program: run 'make demo' where there is a display, or 'make build && build/bin/undelix $image'."
