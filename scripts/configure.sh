#!/usr/bin/env bash
# Configures a build folder with the given CMake options, and only when the cache does not
# already hold them, so that switching between the demo, the build and the tests costs nothing
# when nothing changes.
#   scripts/configure.sh BUILD_DIR PRESET [NAME=VALUE | NAME?=VALUE]...
# NAME?=VALUE sets a default: used for a new folder, never changes an existing one.
set -euo pipefail
build="$1" preset="$2"; shift 2
cache="$build/CMakeCache.txt"
args=()
for opt in "$@"; do
  if [[ "$opt" == *'?='* ]]; then
    name="${opt%%\?=*}" value="${opt#*\?=}"
    grep -q "^$name:" "$cache" 2>/dev/null || args+=("-D$name=$value")
  else
    name="${opt%%=*}" value="${opt#*=}"
    grep -qx "$name:[A-Z]*=$value" "$cache" 2>/dev/null || args+=("-D$name=$value")
  fi
done
if [ ! -f "$cache" ] || [ ${#args[@]} -gt 0 ]; then
  cmake --preset "$preset" -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF "${args[@]}" >/dev/null
fi
