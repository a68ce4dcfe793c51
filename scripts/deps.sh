#!/usr/bin/env bash
# Installs the Debian packages a task needs; does nothing when all are there.
#   scripts/deps.sh build   building and running (make, make demo)
#   scripts/deps.sh test    that and the test tools: 32-bit build under qemu, clang for the
#                           fuzzers, a virtual display (make test, make asan, .ci/run)
# Without an argument: everything.
set -euo pipefail
BUILD_PKGS=(
  cmake g++ make pkg-config zstd xz-utils ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev
  qt6-pdf-dev qt6-multimedia-dev qt6-image-formats-plugins qt6-qpa-plugins libgl-dev libzip-dev
  qt6-translations-l10n
  dosfstools mtools
)
TEST_PKGS=(
  g++-multilib qemu-user
  clang libclang-rt-14-dev
  xvfb xauth
  ghostscript lame zip
  sleuthkit                     # the exFAT tests' oracle (fls, icat); they skip without it
  exfatprogs exfat-fuse fuse3   # tools/exfat: fsck.exfat checks, the real-driver fixture
)
case "${1:-test}" in
  build) PKGS=("${BUILD_PKGS[@]}") ;;
  test) PKGS=("${BUILD_PKGS[@]}" "${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 1 ;;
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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
