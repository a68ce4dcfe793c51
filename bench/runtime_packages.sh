#!/usr/bin/env bash
# Which Debian packages the desktop program opens files of at run time: strace over the program
# on the sample image (offscreen and, with Xvfb, on X11), the preview tests (pictures, PDF, MP3)
# and the main window's end-to-end test; every file opened successfully is mapped to its package
# with `dpkg -S`.  Packages that only bring a linked library are left out: the linker already
# pulls those in.  The rest must be in scripts/deps.sh (RUN_PKGS) or come with a package there.
#   bench/runtime_packages.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }

zstd -d -q -f "$root/samples/sample.img.zst" -o "$out/sample.img"
trace() {  # name, command...
  local name=$1; shift
  strace -f -qq -e trace=openat,open -o "$out/$name.trace" "$@" >/dev/null 2>&1 || true
}
export XDG_RUNTIME_DIR="$out/run" XDG_CONFIG_HOME="$out/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
QT_QPA_PLATFORM=offscreen trace app-offscreen timeout 10 "$build/bin/undelix" --no-splash "$out/sample.img"
# Xvfb itself is not traced (xvfb-run's start-up handshake stalls under strace).
if command -v Xvfb >/dev/null; then
  Xvfb :97 -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb=$!
  sleep 2
  DISPLAY=:97 trace app-x11 timeout 10 "$build/bin/undelix" --no-splash "$out/sample.img"
  kill "$xvfb"
fi
(cd "$build" && QT_QPA_PLATFORM=offscreen trace preview "$build/tests/preview/preview_preview_test")
(cd "$build" && QT_QPA_PLATFORM=offscreen trace app-e2e "$build/tests/app/app_e2e_test")

# Files opened (not failed), outside the build, the sources and the temporary folders.
cat "$out"/*.trace | grep -v -e '= -1 ' -e 'resumed>' | sed -n 's/.*open[a-z]*([^"]*"\([^"]*\)".*/\1/p' \
  | grep -v -e "^$build" -e "^$root" -e '^/tmp' -e '^/proc' -e '^/sys' -e '^/dev' -e "^$out" | sort -u > "$out/files"
linked=$( { ldd "$build/bin/undelix" "$build/tests/app/app_e2e_test" "$build/tests/preview/preview_preview_test" \
  | awk '/=>/ {print $3}' | while read -r l; do dpkg -S "$l" 2>/dev/null || dpkg -S "$(readlink -f "$l")" 2>/dev/null || dpkg -S "${l#/usr}" 2>/dev/null; done | cut -d: -f1; } | sort -u)
while read -r f; do
  [ -f "$f" ] || continue
  p=$( { dpkg -S "$f" || dpkg -S "$(readlink -f "$f")" || dpkg -S "${f#/usr}"; } 2>/dev/null | head -1 | cut -d: -f1) || true
  [ -n "$p" ] && printf '%s\t%s\n' "$p" "$f"
done < "$out/files" | sort > "$out/by-package"
echo "package	files opened	example"
cut -f1 "$out/by-package" | sort | uniq -c | while read -r n p; do
  grep -qx "$p" <<<"$linked" && continue
  printf '%s\t%s\t%s\n' "$p" "$n" "$(grep -m1 "^$p	" "$out/by-package" | cut -f2)"
done
