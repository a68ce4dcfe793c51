#!/usr/bin/env bash
# Recovery of every deleted file of IMAGE: the desktop program's recovery (app_recover_bench:
# the volume worker, the progress window and the event loop as the window runs them) against
# `undelix-cli recover --all-deleted` into the same kind of folder.  Target: the program at
# most 1.3 times the CLI's wall time.
# Usage: bench/run_app_recover.sh [BUILD] [IMAGE]      (images: bench/make_images.sh)
source "$(dirname "$0")/lib.sh"
build=${1:-$REPO_DIR/build}
image=${2:-$DATA/ntfs-100k.img}
need_image "$image"
cmake --build "$build" -j2 --target app_recover_bench undelix-cli >/dev/null
cli=${UNDELIX_CLI:-$build/bin/undelix-cli}
machine
out=$(mktemp -d)
config=$(mktemp -d)
trap 'rm -rf "$out" "$config"' EXIT
before=$(stat -c '%s %Y' "$image")
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config
name=app-recover-$(basename "$image" .img)
hyperfine --warmup 1 --runs "${BENCH_RUNS:-3}" --style basic --output null --export-json "$RESULTS/$name.json" \
  --prepare "rm -rf $out/app $out/cli" \
  --command-name program "$build/bin/app_recover_bench $image $out/app" \
  --command-name cli "$cli recover $image --all-deleted --quiet --to $out/cli"
"$build/bin/app_recover_bench" "$image" "$out/app" | sed 's/^/program: /'
echo "cli:     $(find "$out/cli" -type f | wc -l) files"
r=$(ratio "$(mean "$name" program)" "$(mean "$name" cli)")
echo "program / cli: $r"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) <= 1.3 else 1)" "$r" \
  && echo "target program within 1.3x of the CLI: MET" || echo "target program within 1.3x of the CLI: MISSED"
[[ $(stat -c '%s %Y' "$image") == "$before" ]] || { echo "THE IMAGE CHANGED"; exit 1; }
