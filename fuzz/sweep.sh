#!/usr/bin/env bash
# The boundary sweep over the fixture images (see fuzz/README.md, "Boundary sweep"): every
# numeric field of each FAT, exFAT and NTFS image set to each boundary value, each case opened, listed,
# read and recovered in a child with a time limit.
#
#   fuzz/sweep.sh [undelix_sweep options...]     e.g. --only attr.nonres, --save fuzz/regressions
#   FULL=1 fuzz/sweep.sh                         every field, not one of each kind and place, of
#                                                every FAT and NTFS image
#   BUILD=build fuzz/sweep.sh                    the release build (hangs show as hangs there)
#
# Environment: BUILD (default build-asan), JOBS (cases at a time, default 2).  Runs under
# nice -n 10; exits 1 when a finding is not in fuzz/sweep-known.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-asan}
JOBS=${JOBS:-2}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
    case $BUILD in
        build-asan) cmake --preset asan >/dev/null ;;
        build) cmake --preset default >/dev/null ;;
        *) echo "configure $BUILD first" >&2; exit 2 ;;
    esac
fi
cmake --build "$BUILD" -j2 --target undelix_sweep -- -s --no-print-directory
# The images of the ctest "sweep"; FULL takes every FAT and NTFS image of the folder.
if [[ -n ${FULL:-} ]]; then
    args=(--recycle fuzz/corpus/recycle_index_fuzzer "$BUILD/fixtures")
else
    args=(--per-kind 1 --recycle fuzz/corpus/recycle_index_fuzzer)
    for f in "$BUILD"/fixtures/{fat,damaged-,exfat}*.img "$BUILD"/fixtures/ntfs{,-512,-4k-sector,-longname}.img; do
        [[ $f == */fat-deepnest.img ]] || args+=("$f")
    done
fi
exec nice -n 10 "$BUILD/tests/sweep/undelix_sweep" --jobs "$JOBS" --known fuzz/sweep-known.txt "$@" "${args[@]}"
