#!/usr/bin/env bash
# Generates every benchmark image into $BENCH_DATA (default /work/bench-data) and
# checks each with the peers. About 40 GiB apparent size, about 3 GiB on disk
# (file data of the metadata images is sparse). BENCH_10M=1 adds ntfs-10m.img.
source "$(dirname "$0")/lib.sh"
gen=$BENCH_DIR/gen
cd "$DATA"
python3 "$gen/gen_ntfs.py" ntfs-100k.img --records 100000
python3 "$gen/gen_ntfs.py" ntfs-1m.img --records 1000000
# The scale image (bench/run_scale.sh): 332 GiB apparent, 12 GiB on disk, 6 GiB of
# memory and about 20 minutes, so only on request.
if [[ ${BENCH_10M:-0} == 1 ]]; then
  nice -n 10 python3 "$gen/gen_ntfs.py" ntfs-10m.img --records 10000000
fi
python3 "$gen/gen_fat.py" fat-10k.img --entries 10000
python3 "$gen/gen_fat.py" fat-100k.img --entries 100000
python3 "$gen/gen_exfat.py" --files 100000 --deleted 10000 exfat-100k.img
"$gen/gen_throughput.sh" "$DATA"
"$BENCH_DIR/check_images.sh"
