#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are there.
set -euo pipefail
PKGS=(
  cmake g++ make pkg-config zstd xz-utils ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  g++-multilib qemu-user
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev
  qt6-pdf-dev qt6-multimedia-dev qt6-image-formats-plugins qt6-qpa-plugins libgl-dev libzip-dev
  xvfb xauth
  qt6-translations-l10n
  ghostscript lame zip
)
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
