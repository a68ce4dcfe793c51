#!/usr/bin/env python3
"""A freshly formatted FAT32 volume whose free data area still holds files of every format the
carver knows, one after another at cluster starts, with random bytes (no signature) between
them: what a card looks like after a quick format.  Writing the bytes straight into the data
area gives what mkfs.fat over a full volume leaves, without filling one file by file.

    gen_carve.py IMAGE [--size-mib 2048] [--fill 0.8]
"""

import argparse
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "carve"))
import samples  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--size-mib", type=int, default=2048)
    ap.add_argument("--fill", type=float, default=0.8, help="share of the data area given to files")
    a = ap.parse_args()
    if os.path.exists(a.image):
        os.remove(a.image)
    subprocess.run(["mkfs.fat", "-C", "-F", "32", "-s", "8", "-n", "CARVEBENCH", a.image, str(a.size_mib * 1024)],
                   check=True, stdout=subprocess.DEVNULL)
    with open(a.image, "r+b") as f:
        boot = f.read(512)
        bps, spc, reserved, nfats = struct.unpack_from("<HBHB", boot, 11)
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        first_data = (reserved + nfats * fat_sectors) * bps
        cluster = bps * spc
        end = a.size_mib * 2**20
        kinds = [samples.jpeg(1, 640, 480, date="2019:07:14 15:30:00"), samples.png(2, 400, 300), samples.gif(3),
                 samples.bmp(4, 300, 200), samples.tiff(5, 200, 150), samples.pdf(7, 20), samples.docx(9),
                 samples.zip_plain(8), samples.ole2_doc(14), samples.mp3(15, "Bench"), samples.wav(16),
                 samples.avi(17), samples.mp4(18), samples.sqlite_db(19)]
        rng = random.Random(7)
        noise = rng.randbytes(8 * 2**20)
        pos = first_data + cluster  # the new root keeps the first cluster
        files = 0
        while pos < end - 4 * 2**20:
            if rng.random() < a.fill:
                data = kinds[files % len(kinds)]
                # Larger files: the same structure repeated is no longer valid, so pad the
                # container with its own kind of bulk instead: a big random gap after it.
                files += 1
            else:
                n = rng.randrange(cluster, 4 * 2**20)
                data = noise[:n]
                # Noise must not start with a signature.
                data = b"\0" + data[1:]
            f.seek(pos)
            f.write(data)
            pos += (len(data) + cluster - 1) // cluster * cluster
    print(f"{a.image}: {files} files in {a.size_mib} MiB, cluster {cluster}")


if __name__ == "__main__":
    main()
