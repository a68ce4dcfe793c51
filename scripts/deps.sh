#!/usr/bin/env bash
# Installs the Debian packages a task needs; does nothing when all are there.
#   scripts/deps.sh cli     the library and the command-line tool (make demo without a display)
#   scripts/deps.sh gui     that and the desktop program, with what it loads at run time
#   scripts/deps.sh build   that and what the tests and tools build with (make, make build)
#   scripts/deps.sh test    that and the test tools: 32-bit build under qemu, clang for the
#                           fuzzers, a virtual display (make test, make asan, .ci/run)
# Without an argument: everything.
set -euo pipefail
CLI_PKGS=(
  cmake g++ make pkg-config zstd ccache
)
GUI_PKGS=(
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev
  qt6-pdf-dev qt6-multimedia-dev libgl-dev libzip-dev
)
# What the desktop program opens by name at run time, which no link dependency brings: found
# with `strace -f -e trace=openat` over the program, its end-to-end tests and the preview tests
# (on the sample, a PNG, a JPEG, a PDF, an MP3), each file opened mapped to its package with
# `dpkg -S` (bench/runtime_packages.sh; the list in bench/fresh-root.md).
RUN_PKGS=(
  qt6-qpa-plugins                # the X11 platform plugin (offscreen is in Qt's own library)
  qt6-image-formats-plugins      # TIFF, WebP, TGA, ICNS, ... pictures in the preview
  qt6-translations-l10n          # Qt's own German texts (dialog buttons)
  gstreamer1.0-plugins-base      # decodebin, videoconvert, audioconvert, ...: Qt's media player
  gstreamer1.0-plugins-good      # autoaudiosink, MP3 and other decoders
  fonts-dejavu-core              # a font; without one every text is boxes
  tzdata                         # local times of deleted files (/etc/localtime)
)
DEV_PKGS=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  dosfstools mtools
)
TEST_PKGS=(
  g++-multilib qemu-user
  clang libclang-rt-14-dev
  xvfb xauth
  ghostscript lame zip
  sleuthkit                     # the exFAT tests' oracle (fls, icat); they skip without it
  exfatprogs exfat-fuse fuse3   # tools/exfat: fsck.exfat checks, the real-driver fixture
  ntfs-3g                       # a real FUSE mount of an image for the same-source refusal test
)
case "${1:-test}" in
  cli) PKGS=("${CLI_PKGS[@]}") ;;
  gui) PKGS=("${CLI_PKGS[@]}" "${GUI_PKGS[@]}" "${RUN_PKGS[@]}") ;;
  build) PKGS=("${CLI_PKGS[@]}" "${GUI_PKGS[@]}" "${RUN_PKGS[@]}" "${DEV_PKGS[@]}") ;;
  test) PKGS=("${CLI_PKGS[@]}" "${GUI_PKGS[@]}" "${RUN_PKGS[@]}" "${DEV_PKGS[@]}" "${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [cli|gui|build|test]" >&2; exit 1 ;;
esac
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt (a second build, a fresh root sharing this machine's package cache) holds the
# locks for a while: wait for it rather than fail the build.
apt_waiting() {
  local out
  for _ in $(seq 1 90); do
    if out=$($SUDO apt-get "$@" 2>&1); then return 0; fi
    grep -qE 'Could not get lock|Unable to lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 10
  done
  echo "$out" >&2
  return 1
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
