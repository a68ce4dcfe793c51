#!/usr/bin/env bash
# Runs a command on a brand-new Debian 12 system: a minimal root made with debootstrap from this
# machine's own apt sources, holding nothing but git and make, with a copy of this checkout in
# /src.  A package that only this machine has by chance is missing there, so a missing install
# step fails.
#   scripts/fresh-root.sh COMMAND...     e.g. scripts/fresh-root.sh make test
# The command's exit status is returned; 125 means no root could be made (not root, no
# debootstrap, no mirror), and nothing was run.
#
# Kept between runs, so that a run after the first one is quick:
#   /var/cache/undelix-fresh-root/base.tar   the minimal root (remade after 30 days)
#   /var/cache/apt/archives                  downloaded packages, shared with this machine
#   the compiler cache (ccache -k cache_dir)  shared with this machine's builds
# Passed into the root from the environment: CI, JOBS, CCACHE_DISABLE (a cold build, for timing).
set -uo pipefail

cannot() { echo "fresh-root: $*" >&2; exit 125; }

[ $# -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || cannot "needs root (chroot, mounts)"
src="$(cd "$(dirname "$0")/.." && pwd)"
command -v git >/dev/null || cannot "git is missing"
if ! command -v debootstrap >/dev/null; then
  echo "fresh-root: installing debootstrap" >&2
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap; } >/dev/null 2>&1 \
    || cannot "debootstrap is missing and could not be installed"
fi
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || cannot "no Debian mirror in this machine's apt sources"

cache=/var/cache/undelix-fresh-root
base="$cache/base.tar"
archives=/var/cache/apt/archives
ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)
[ -n "$ccache_dir" ] || ccache_dir=/root/.cache/ccache
mkdir -p "$cache" "$archives/partial" "$ccache_dir"

root=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  [ -n "$root" ] && [ -d "$root" ] || exit "$rc"
  # Whatever the command left running inside the root (a virtual display, a test) ends first.
  local pids=() p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
  done
  [ ${#pids[@]} -eq 0 ] || { kill -9 "${pids[@]}" 2>/dev/null; sleep 1; }
  # Deepest mounts first; the root itself is removed only when nothing of this machine is
  # mounted inside it any more.
  local m
  for _ in 1 2 3; do
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done \
      < <(awk -v r="$root/" 'index($2, r) == 1 {print $2}' /proc/mounts | sort -r)
  done
  if awk -v r="$root/" 'index($2, r) == 1 {found=1} END {exit !found}' /proc/mounts; then
    echo "fresh-root: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The base root: debootstrap once, packed up; its downloads land in the shared package cache.
if [ ! -f "$base" ] || [ -n "$(find "$base" -mtime +30 2>/dev/null)" ]; then
  echo "== fresh-root: making a minimal Debian 12 root from $mirror (once; a few minutes)" >&2
  tmp=$(mktemp -d /var/tmp/undelix-base.XXXX)
  if ! debootstrap --variant=minbase --include=git,make,ca-certificates --cache-dir="$archives" \
      bookworm "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    rm -rf --one-file-system "$tmp"
    cannot "debootstrap failed (see $cache/debootstrap.log)"
  fi
  rm -f "$tmp"/var/cache/apt/archives/*.deb
  tar -C "$tmp" -cf "$base.tmp" . && mv "$base.tmp" "$base"
  rm -rf --one-file-system "$tmp"
fi

root=$(mktemp -d /var/tmp/undelix-fresh.XXXX)
tar -C "$root" -xf "$base" || cannot "cannot unpack $base"
chmod 755 "$root"
# This machine's apt sources replace the ones debootstrap wrote.
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$root/etc/apt/sources.list.d/" 2>/dev/null
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
mount -t proc proc "$root/proc" || cannot "cannot mount /proc in the root"
for m in sys dev dev/pts dev/shm; do
  mkdir -p "$root/$m"
  mount --bind "/$m" "$root/$m" || cannot "cannot bind /$m into the root"
done
mkdir -p "$root/var/cache/apt/archives" "$root/root/.cache/ccache"
mount --bind "$archives" "$root/var/cache/apt/archives" || cannot "cannot bind the package cache"
mount --bind "$ccache_dir" "$root/root/.cache/ccache" || cannot "cannot bind the compiler cache"

# The checkout as it is, uncommitted changes included, without build folders and other ignored files.
mkdir -p "$root/src"
(cd "$src" && git ls-files -z -c -o --exclude-standard | tar --null -T - -cf -) | tar -C "$root/src" -xf - \
  || cannot "cannot copy $src into the root"
[ -d "$src/../shared" ] && cp -r "$src/../shared" "$root/shared"

echo "== fresh-root: $* (in a new Debian 12 root)" >&2
start=$(date +%s)
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  ${CI:+CI=$CI} ${JOBS:+JOBS=$JOBS} ${CCACHE_DISABLE:+CCACHE_DISABLE=$CCACHE_DISABLE} /bin/bash -c 'cd /src && "$@"' fresh-root "$@" </dev/null
rc=$?
echo "== fresh-root: exit status $rc after $(( $(date +%s) - start )) s" >&2
exit "$rc"
