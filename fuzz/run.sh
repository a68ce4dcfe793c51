#!/usr/bin/env bash
# Runs libFuzzer harnesses for a given time each, starting from their committed seed corpus
# and the scratch corpus of earlier runs, and prints executions and coverage.  What a campaign
# finds stays in $WORK/<harness>/corpus (kept between runs, merged down to what adds coverage);
# fuzz/corpus holds only the seeds, so the repository stays small.
#
#   fuzz/run.sh SECONDS [harness...]     all harnesses when none is named
#   fuzz/run.sh --seed FIXTURE_DIR       (re)build the corpora from decompressed fixture images
#   fuzz/run.sh --replay                 run every reproducer in fuzz/regressions once (those of
#                                        the boundary sweep too: fuzz/sweep.sh)
#
# Environment: BUILD (default build-fuzz), JOBS (harnesses at a time, default 1, at most 2 on a
# shared machine), WORK (scratch folder, default /tmp/undelix-fuzz).  Campaigns run under
# nice -n 10.  Crashes, leaks and timeouts are left in $WORK/<harness>/ and listed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-fuzz}
JOBS=${JOBS:-1}
WORK=${WORK:-/tmp/undelix-fuzz}

max_len() {
    case $1 in
        ntfs_volume_fuzzer | fat_volume_fuzzer | exfat_volume_fuzzer) echo 1048576 ;;
        fat_dirent_fuzzer) echo 98304 ;;
        partition_fuzzer) echo 131072 ;;
        lznt1_fuzzer | boot_fixup_fuzzer | carve_*_fuzzer) echo 65536 ;;
        *) echo 4096 ;;
    esac
}

harnesses() { ls fuzz/*_fuzzer.cpp | xargs -n1 basename | sed 's/\.cpp$//'; }

mkdir -p "$WORK"
if [[ ${1:-} == --seed ]]; then
    fixtures=${2:?fixture folder, e.g. build/fixtures}
    make -s fuzz
    rm -rf "$WORK/seeds"
    python3 fuzz/seeds.py "$fixtures" "$WORK/seeds"
    for h in $(harnesses); do
        [[ -d $WORK/seeds/$h ]] || continue
        rm -rf "fuzz/corpus/$h"
        mkdir -p "fuzz/corpus/$h"
        "$BUILD/fuzz/$h" -merge=1 -max_len="$(max_len "$h")" -artifact_prefix="$WORK/seeds/" "fuzz/corpus/$h" "$WORK/seeds/$h" \
            >"$WORK/seeds/$h.merge.log" 2>&1
        echo "$h: $(ls "fuzz/corpus/$h" | wc -l) seeds, $(du -sh "fuzz/corpus/$h" | cut -f1)"
    done
    exit 0
fi

if [[ ${1:-} == --replay ]]; then
    make -s fuzz
    status=0
    for dir in fuzz/regressions/*/; do
        h=$(basename "$dir")
        # Sweep images larger than a harness takes replay through the sweep itself (asan build).
        if [[ $h == sweep ]]; then
            cmake --build build-asan -j2 --target undelix_sweep -- -s --no-print-directory
        fi
        for f in "$dir"*; do
            if [[ $h == sweep ]]; then
                replay=(build-asan/tests/sweep/undelix_sweep --timeout 10 --replay "$f" build-asan/fixtures)
            else
                replay=("$BUILD/fuzz/$h" -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=256 "$f")
            fi
            if "${replay[@]}" >"$WORK/replay.log" 2>&1; then
                echo "fixed   $h/$(basename "$f")"
            else
                echo "FAILS   $h/$(basename "$f")"
                status=1
            fi
        done
    done
    exit $status
fi

seconds=${1:?usage: fuzz/run.sh SECONDS [harness...]}
shift
list=("$@")
[[ ${#list[@]} -gt 0 ]] || mapfile -t list < <(harnesses)
[[ -x $BUILD/fuzz/${list[0]} ]] || make -s fuzz

campaign() {
    local h=$1 dir=$WORK/$1
    # Artifacts and logs of the previous run go; its corpus stays.
    find "$dir" -maxdepth 1 -type f -delete 2>/dev/null || true
    mkdir -p "$dir/corpus" "fuzz/corpus/$h"
    nice -n 10 "$BUILD/fuzz/$h" -max_total_time="$seconds" -max_len="$(max_len "$h")" \
        -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$dir/" \
        "$dir/corpus" "fuzz/corpus/$h" >"$dir/log" 2>&1 || true
    # Keep the scratch corpus down to what adds coverage.
    rm -rf "$dir/merged" && mkdir -p "$dir/merged"
    nice -n 10 "$BUILD/fuzz/$h" -merge=1 -max_len="$(max_len "$h")" -artifact_prefix="$dir/merge-" "$dir/merged" "$dir/corpus" \
        >"$dir/merge.log" 2>&1 && rm -rf "$dir/corpus" && mv "$dir/merged" "$dir/corpus" || true
}

report() {
    local h=$1 dir=$WORK/$1
    local last runs secs findings
    last=$(grep -E '^#[0-9]+' "$dir/log" | tail -1 || true)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/log")
    findings=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true)
    printf '%s: %s s, %s runs, %s\n' "$h" "${secs:-?}" "${runs:-?}" \
        "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+|exec/s: [0-9]+' | paste -sd' ')"
    if [[ -n $findings ]]; then
        echo "  FINDINGS in $dir: $findings"
    else
        echo "  no finding"
    fi
}

running=0
for h in "${list[@]}"; do
    mkdir -p "$WORK/$h"
    campaign "$h" &
    running=$((running + 1))
    if ((running >= JOBS)); then
        wait -n || true
        running=$((running - 1))
    fi
done
wait
for h in "${list[@]}"; do report "$h"; done
