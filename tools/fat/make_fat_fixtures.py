#!/usr/bin/env python3
"""Regenerate the FAT-side test images and their manifests.

usage: make_fat_fixtures.py [--out DIR] [--keep] [NAME ...]

Writes DIR/NAME.img.zst and DIR/NAME.json (DIR defaults to tests/fixtures).
Needs mkfs.fat, mtools, zstd; the other generators add mkfs.exfat, mkntfs,
sfdisk and sgdisk. Output is byte-identical from run to run.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(ROOT, "tools", "common")]

import fatimg  # noqa: E402
import standard  # noqa: E402
from manifest import write_manifest  # noqa: E402


def fat_manifest(out, name, img_path, entries, fs=None, **extra):
    img = fatimg.Image(img_path)
    g = img.g
    write_manifest(os.path.join(out, name + ".json"), image=name + ".img",
                   fs=fs or f"FAT{g.bits}", image_size=os.path.getsize(img_path),
                   bytes_per_sector=g.bps, cluster_size=g.cluster_size,
                   cluster_count=g.cluster_count, label=g.label, serial=g.serial,
                   entries=entries, **extra)
    img.close()


def compress(img_path, out, name):
    subprocess.run(["zstd", "-19", "-q", "-f", "--no-progress", img_path,
                    "-o", os.path.join(out, name + ".img.zst")], check=True)


STANDARD = {
    # name: (FAT bits, size KiB, sectors per cluster, label)
    "fat12": (12, 1440, 1, "UNDELIX12"),
    "fat16": (16, 32 * 1024, 4, "UNDELIX16"),
    "fat32": (32, 64 * 1024, 1, "UNDELIX32"),
    "fat32-4k": (32, 272 * 1024, 8, "UNDELIX32K"),
}


def make_standard(name, out, work):
    bits, kib, spc, label = STANDARD[name]
    path = os.path.join(work, name + ".img")
    b = standard.build(path, work, bits, kib, spc, label)
    fat_manifest(out, name, path, b.entries())
    return path


GENERATORS = {name: make_standard for name in STANDARD}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "fixtures"))
    ap.add_argument("--keep", metavar="DIR", help="also leave the raw images in DIR")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    names = a.names or list(GENERATORS)
    os.makedirs(a.out, exist_ok=True)
    for name in names:
        with tempfile.TemporaryDirectory() as work:
            path = GENERATORS[name](name, a.out, work)
            compress(path, a.out, name)
            if a.keep:
                os.makedirs(a.keep, exist_ok=True)
                os.replace(path, os.path.join(a.keep, name + ".img"))
        print(name, file=sys.stderr)


if __name__ == "__main__":
    main()
