# Shared by the run_*.sh scripts: paths, machine notes, hyperfine, ratios, peak RSS.
# shellcheck shell=bash
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$BENCH_DIR/.." && pwd)
DATA=${BENCH_DATA:-/work/bench-data}
RESULTS=${BENCH_RESULTS:-$DATA/results}
WARMUP=${BENCH_WARMUP:-2}
RUNS=${BENCH_RUNS:-5}
mkdir -p "$RESULTS"

# The CLI under test: $UNDELIX_CLI, else the Release build of this tree.
CLI=${UNDELIX_CLI:-}
if [[ -z $CLI ]]; then
  for c in "$REPO_DIR"/build-rel/bin/undelix-cli "$REPO_DIR"/build-rel/cli/undelix-cli; do
    [[ -x $c ]] && CLI=$c && break
  done
fi
have_cli() { [[ -n $CLI && -x $CLI ]]; }

machine() {
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC')  $(git -C "$REPO_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "   $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2 " GiB"}')"
  echo "   load: $(cut -d' ' -f1-3 /proc/loadavg)   cli: ${CLI:-none}"
}

need_image() {
  [[ -f $1 ]] || { echo "missing $1: run bench/make_images.sh first" >&2; exit 1; }
}

# hf NAME 'label=command' ... : hyperfine with warm-up; JSON kept in $RESULTS/NAME.json.
# HF_RUNS / HF_WARMUP override the defaults for one call (slow peers).
hf() {
  local name=$1; shift
  local args=()
  for lc in "$@"; do args+=(--command-name "${lc%%=*}" "${lc#*=}"); done
  hyperfine --warmup "${HF_WARMUP:-$WARMUP}" --runs "${HF_RUNS:-$RUNS}" --style basic --output null \
    --export-json "$RESULTS/$name.json" "${args[@]}"
}

# mean NAME LABEL : mean wall seconds of one command, from $RESULTS/NAME.json or NAME-*.json
# cpu NAME LABEL  : mean user + system seconds (steadier than wall time on a loaded machine)
mean() { stat_of "$1" "$2" wall; }
cpu() { stat_of "$1" "$2" cpu; }
stat_of() {
  python3 - "$2" "$3" "$RESULTS/$1".json "$RESULTS/$1"-*.json <<'EOF'
import json, os, sys
for path in sys.argv[3:]:
    if not os.path.exists(path):
        continue
    for r in json.load(open(path))['results']:
        if r['command'] == sys.argv[1]:
            print('%.6f' % (r['mean'] if sys.argv[2] == 'wall' else r['user'] + r['system']))
            sys.exit()
EOF
}

# ratio A B : A / B to two decimals
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

# verdict NAME VALUE OP LIMIT : prints one target line, met or missed
verdict() {
  if python3 -c "import sys; a, l = float(sys.argv[1]), float(sys.argv[3]); sys.exit(0 if (a >= l if sys.argv[2] == '>=' else a <= l) else 1)" "$2" "$3" "$4"; then
    echo "   target $1: $2 $3 $4  MET"
  else
    echo "   target $1: $2 $3 $4  MISSED"
  fi
}

# peak_kib COMMAND... : peak resident set of one run, in KiB (output discarded)
peak_kib() {
  /usr/bin/time -f '%M' -o "$RESULTS/.rss" "$@" > /dev/null 2>&1 || true
  tail -n1 "$RESULTS/.rss"
}

# The source must come out of every run untouched: same size and times.
stamp() { stat -c '%s %Y %Z' "$1"; }
check_untouched() {
  [[ $(stamp "$1") == "$2" ]] || { echo "!! $1 changed during the run" >&2; exit 1; }
}
