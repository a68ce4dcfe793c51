#!/usr/bin/env bash
# The main window on the 1,000,000-record NTFS image: the selection handler's GUI-thread time
# with the preview on, and a search for MASK below the root on the volume worker (the longest
# wait of the GUI thread while it runs).  Prints the window's result count beside
# `undelix-cli list --mask MASK -r` on the same image; the two must be equal.
# Usage: bench/run_app_search.sh [BUILD] [MASK]      (images: bench/make_images.sh)
source "$(dirname "$0")/lib.sh"
build=${1:-$REPO_DIR/build}
mask=${2:-*.jpg}
image=$DATA/ntfs-1m.img
need_image "$image"
cmake --build "$build" -j2 --target app_search_bench undelix-cli >/dev/null
machine
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
out=$(QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config \
  "$build/bin/app_search_bench" "$image" "$mask" 2>/dev/null)
echo "$out" | grep -v '^search count'
window=$(echo "$out" | sed -n 's/^search count //p')
cli=$("$build/bin/undelix-cli" list "$image" --mask "$mask" -r | tail -n 1 | awk '{print $1}')
echo "window: $window objects found"
echo "cli:    $cli entries (undelix-cli list --mask '$mask' -r)"
[[ -n $window && $window == "$cli" ]] && echo "equal" || { echo "DIFFERENT"; exit 1; }
