#!/usr/bin/env bash
# Instruction profile of one undelix-cli run (callgrind: independent of the load).
#   bench/profile.sh NAME undelix-cli-arguments...
#   e.g. bench/profile.sh ntfs-100k list /work/bench-data/ntfs-100k.img --all-deleted
# Writes $BENCH_RESULTS/callgrind-NAME.out and prints the top inclusive costs.
source "$(dirname "$0")/lib.sh"
name=${1:?usage: profile.sh NAME ARGS...}; shift
have_cli || { echo "no undelix-cli (build-rel or UNDELIX_CLI)" >&2; exit 1; }
out=$RESULTS/callgrind-$name.out
valgrind --tool=callgrind --callgrind-out-file="$out" "$CLI" "$@" > /dev/null 2> "$RESULTS/callgrind-$name.log"
grep 'refs:' "$RESULTS/callgrind-$name.log"
callgrind_annotate --inclusive=yes "$out" | grep -E '^ *[0-9,]+ \(' | grep -v 'ld-linux\|libc-start\|below main' |
  sed -E 's/\[[^]]*\]$//; s/\?\?\?://' | cut -c1-150 | head -${PROFILE_TOP:-30}
