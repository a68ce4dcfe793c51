#!/usr/bin/env bash
# Preview figures: GUI-thread cost of a selection change and the hex view of a 4 GiB file.
# Usage: bench/run_preview.sh [BUILD]
set -euo pipefail
build=${1:-build}
cmake --build "$build" -j2 --target preview_bench -- -s --no-print-directory
QT_QPA_PLATFORM=offscreen "$build/preview/preview_bench" "$(dirname "$0")/../tests/preview/data" 400 2>/dev/null
