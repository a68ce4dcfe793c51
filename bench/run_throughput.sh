#!/usr/bin/env bash
# Deep scan and recovery throughput against a raw sequential read of the same
# image from a warm page cache (cat IMAGE > /dev/null).
#   bench/run_throughput.sh [IMAGE...]   (default: fat-2g.img ntfs-2g.img)
# Recovery runs twice: into $BENCH_DATA/out (the disk the image is on, so the disk both reads
# and writes) and into /dev/shm/undelix-out (memory: what the reader itself manages).
# BENCH_OUTS overrides the list; each folder is emptied before each run.
source "$(dirname "$0")/lib.sh"

images=("$@")
[[ ${#images[@]} -gt 0 ]] || images=("$DATA/fat-2g.img" "$DATA/ntfs-2g.img")
read -r -a outs <<< "${BENCH_OUTS:-$DATA/out /dev/shm/undelix-out}"
# What recover copies: every file, existing and deleted, so that most of the image is read.
read -r -a recover_sel <<< "${BENCH_RECOVER_SEL:---all-files}"
machine
mbs() { python3 -c "import sys; print('%.0f' % (float(sys.argv[1]) / float(sys.argv[2]) / 2**20))" "$1" "$2"; }
for img in "${images[@]}"; do
  need_image "$img"
  name=tp-$(basename "$img" .img)
  bytes=$(stat -c %s "$img")
  before=$(stamp "$img")
  echo "== $name: $bytes bytes"
  cmds=("cat=cat $img")
  if have_cli; then
    case $img in *fat*) cmds+=("deep=$CLI list $img --deep --lost") ;; esac
  fi
  hf "$name" "${cmds[@]}"
  raw=$(mean "$name" cat)
  echo "   raw read $(mbs "$bytes" "$raw") MiB/s"
  if have_cli; then
    if [[ $img == *fat* ]]; then
      deep=$(mean "$name" deep)
      # What the scan really reads (it may skip clusters): counted in one extra, untimed run.
      read_bytes=$(strace -f -e trace=pread64,read -o /dev/stdout "$CLI" list "$img" --deep --lost 2>/dev/null |
        grep -oE '= [0-9]+$' | awk '{s += $2} END {print s + 0}')
      echo "   deep scan covers the image at $(mbs "$bytes" "$deep") MiB/s;" \
           "it reads $read_bytes bytes, $(mbs "$read_bytes" "$deep") MiB/s of data read"
      echo "   share of raw read counting only the bytes read: $(python3 -c "import sys; print('%.2f' % ((float(sys.argv[1]) / float(sys.argv[2])) / (float(sys.argv[3]) / float(sys.argv[4]))))" "$read_bytes" "$deep" "$bytes" "$raw")"
      verdict "$name deep scan (share of raw read)" "$(ratio "$raw" "$deep")" '>=' 0.70
    fi
    for out in "${outs[@]}"; do
      where=disk; [[ $out == /dev/shm/* ]] && where=memory
      rm -rf "$out"
      hyperfine --warmup 1 --runs "$RUNS" --style basic --output null --prepare "rm -rf $out" \
        --export-json "$RESULTS/$name-recover-$where.json" --command-name recover \
        "$CLI recover $img --to $out ${recover_sel[*]}" \
        --command-name raw-copy "mkdir -p $out && cat $img > $out/raw.bin"
      rm -rf "$out"; "$CLI" recover "$img" --to "$out" "${recover_sel[@]}" > /dev/null 2>&1 || true
      rec_bytes=$(du -sb "$out" | cut -f1)
      t_rec=$(mean "$name-recover-$where" recover)
      echo "   recover into $where ($out): $rec_bytes bytes in ${t_rec}s = $(mbs "$rec_bytes" "$t_rec") MiB/s" \
           "(a plain copy of the image there: $(mbs "$bytes" "$(mean "$name-recover-$where" raw-copy)") MiB/s)"
      verdict "$name recovery into $where (share of raw read)" \
        "$(python3 -c "import sys; print('%.2f' % ((float(sys.argv[1]) / float(sys.argv[2])) / (float(sys.argv[3]) / float(sys.argv[4]))))" \
          "$rec_bytes" "$t_rec" "$bytes" "$raw")" '>=' 0.70
      rm -rf "$out"
    done
  fi
  check_untouched "$img" "$before"
done
