#!/usr/bin/env bash
# The desktop program's scan of IMAGE to a usable tree (app_scan_bench: the wizard, "Start
# Scan", the tree with "All deleted Files" listed and painted) against the CLI's
# `undelix-cli list IMAGE --all-deleted` on the same image, run alternately, medians of
# BENCH_RUNS runs (default 5) of wall and CPU (user + system) time.  Target: the program at
# most 1.5 times the CLI.  The program must list as many deleted files as the CLI finds.
# Usage: bench/run_app_scan.sh [BUILD] [IMAGE]      (images: bench/make_images.sh)
source "$(dirname "$0")/lib.sh"
build=${1:-$REPO_DIR/build}
image=${2:-$DATA/ntfs-1m.img}
need_image "$image"
cmake --build "$build" -j2 --target app_scan_bench undelix-cli >/dev/null
cli=${UNDELIX_CLI:-$build/bin/undelix-cli}
CLI=$cli
machine
config=$(mktemp -d)
samples=$(mktemp)
trap 'rm -rf "$config" "$samples"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config
before=$(stamp "$image")
# One CPU/wall sample of the CLI: "wall cpu" on one line.
cli_once() {
  python3 - "$cli" list "$image" --all-deleted <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
with open(os.devnull, 'wb') as null:
    p = subprocess.Popen(sys.argv[1:], stdout=null, stderr=null)
    _, status, u = os.wait4(p.pid, 0)
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit('the CLI failed')
print('%.3f %.3f' % (time.monotonic() - start, u.ru_utime + u.ru_stime))
PY
}
"$build/bin/app_scan_bench" "$image" 2>/dev/null | grep -v '^scan-to-tree' | sed 's/^/program: /'   # warm-up, shown
cli_once >/dev/null
for _ in $(seq "${BENCH_RUNS:-5}"); do
  line=$("$build/bin/app_scan_bench" "$image" 2>/dev/null | sed -n 's/^scan-to-tree //p')
  [[ -n $line ]] || { echo "the program's scan failed" >&2; exit 1; }
  echo "program $line" >> "$samples"
  echo "cli $(cli_once)" >> "$samples"
done
program_rows=$(awk '$1 == "program" {print $4; exit}' "$samples")
# "All deleted Files" lists files; the CLI's --all-deleted lists the deleted folders too.
cli_rows=$("$cli" list "$image" --all-deleted --attr '!dir' | tail -n 1 | awk '{print $1}')
python3 - "$samples" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
def med(who, col):
    return statistics.median(float(r[col]) for r in rows if r[0] == who)
pw, pc, cw, cc = med('program', 1), med('program', 2), med('cli', 1), med('cli', 2)
n = sum(1 for r in rows if r[0] == 'cli')
print('| %d runs each, medians | wall | CPU (user + system) |' % n)
print('|---|---|---|')
print('| program: scan to a usable tree | %.3f s | %.3f s |' % (pw, pc))
print('| CLI: list --all-deleted | %.3f s | %.3f s |' % (cw, cc))
print('| program / CLI | %.2f | %.2f |' % (pw / cw, pc / cc))
for what, r in (('wall', pw / cw), ('CPU', pc / cc)):
    print('   target program scan <= 1.5x the CLI (%s): %.2f  %s' % (what, r, 'MET' if r <= 1.5 else 'MISSED'))
PY
echo "rows: program $program_rows, CLI $cli_rows"
[[ $program_rows == "$cli_rows" ]] || { echo "DIFFERENT row counts"; exit 1; }
check_untouched "$image" "$before"
