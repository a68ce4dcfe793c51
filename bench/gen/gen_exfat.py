#!/usr/bin/env python3
"""A large exFAT image for the listing benchmark, written by tools/exfat/exfatimg.py.

usage: gen_exfat.py --files 100000 --deleted 10000 OUT.img

512-byte sectors and clusters; the files sit in folders of 1,000, each one cluster of
deterministic bytes; every (files/deleted)-th file is deleted (set and bitmap, chain kept).
Same arguments, same bytes.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "exfat"))
sys.path.insert(0, HERE)

import random  # noqa: E402

import exfatimg as X  # noqa: E402
import names  # noqa: E402  (the FAT/NTFS benchmark names)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--deleted", type=int, default=10000)
    ap.add_argument("--per-folder", type=int, default=1000)
    ap.add_argument("out")
    a = ap.parse_args()
    folders = -(-a.files // a.per_folder)
    rng = random.Random(7)
    plan = []
    for f in range(folders):
        taken = set()
        plan.append([names.unique(names.file_name(rng, n), taken)
                     for n in range(f * a.per_folder, min((f + 1) * a.per_folder, a.files))])
    # A set is 2 entries and one per 15 name characters.
    folder_clusters = [-(-sum(32 * (2 + -(-len(x) // 15)) for x in p) // 512) for p in plan]
    clusters = a.files + sum(folder_clusters) + 4096
    root_clusters = -(-folders * 3 * 32 // 512) + 1
    im = X.Image(512, 1, (clusters + 2048) * 512, "BENCHCARD", 0x0BE4C400, root_clusters=root_clusters)
    step = max(1, a.files // max(a.deleted, 1))
    n = 0
    for f in range(folders):
        k = folder_clusters[f]
        d = im.root.add(f"DCIM{f:04d}", is_dir=True, size=k * 512, clusters=im.take(k))
        for name in plan[f]:
            data = (b"%08d" % n) * 40
            h = d.dir.add(name, data)
            if n % step == step - 1:
                h.delete()
            n += 1
    with open(a.out, "wb") as fh:
        fh.write(im.finish())


if __name__ == "__main__":
    main()
