#!/usr/bin/env python3
"""Regenerate the FAT-side test images and their manifests.

usage: make_fat_fixtures.py [--out DIR] [--keep] [NAME ...]

Writes DIR/NAME.img.zst and DIR/NAME.json (DIR defaults to tests/fixtures).
Needs mkfs.fat, mtools, zstd; the other generators add mkfs.exfat, mkntfs,
sfdisk and sgdisk. Output is byte-identical from run to run.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(ROOT, "tools", "common"), os.path.join(ROOT, "tools", "partition")]

import check_with_tsk  # noqa: E402
import fatimg  # noqa: E402
import fidelity  # noqa: E402
import oddities  # noqa: E402
import partitions  # noqa: E402
import standard  # noqa: E402
from manifest import write_manifest  # noqa: E402


def fat_geometry(img_path):
    with open(img_path, "rb") as fh:
        g = fatimg.Geometry(fh.read(512))
    return dict(fs=f"FAT{g.bits}", bytes_per_sector=g.bps, cluster_size=g.cluster_size,
                cluster_count=g.cluster_count, label=g.label, serial=g.serial)


def fat_manifest(out, name, img_path, entries, geometry=None, fs=None, **kw):
    """geometry: None reads the boot sector, False leaves it out, a dict gives it."""
    geo = fat_geometry(img_path) if geometry is None else dict(geometry or {})
    geo["fs"] = fs or geo.get("fs") or "none"
    write_manifest(os.path.join(out, name + ".json"), image=name + ".img",
                   image_size=os.path.getsize(img_path), entries=entries, **geo, **kw)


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


def make_oddity(name, out, work):
    path = os.path.join(work, name + ".img")
    r = oddities.MAKERS[name](path)
    extra = dict(r.get("extra", {}))
    if "note" in r:
        extra["note"] = r["note"]
    default_pathology = None if name in ("exfat", "fat-quick") else name.split("-")[-1]
    fat_manifest(out, name, path, r["entries"], geometry=r.get("geometry"), fs=r.get("fs"),
                 pathology=r.get("pathology", default_pathology), extra=extra or None)
    return path


def make_fidelity(name, out, work):
    path = os.path.join(work, name + ".img")
    r = fidelity.MAKERS[name](path)
    extra = dict(r.get("extra", {}))
    extra["note"] = r["note"]
    fat_manifest(out, name, path, r["entries"], pathology=r["pathology"], extra=extra)
    return path


def make_disk(name, out, work):
    path = os.path.join(work, name + ".img")
    parts = partitions.MAKERS[name](path, work)
    write_manifest(os.path.join(out, name + ".json"), image=name + ".img", fs="none",
                   image_size=os.path.getsize(path), bytes_per_sector=partitions.SECTOR,
                   partitions=parts, entries=[])
    return path


GENERATORS = {name: make_standard for name in STANDARD}
GENERATORS.update({name: make_oddity for name in oddities.MAKERS})
GENERATORS.update({name: make_fidelity for name in fidelity.MAKERS})
GENERATORS.update({name: make_disk for name in partitions.MAKERS})


def oracle_check(name, path, out):
    """TSK must agree with the manifest; fsck.fat must find nothing on the sound images."""
    if name not in STANDARD and name not in partitions.MAKERS and name != "fat-quick":
        return []
    with open(os.path.join(out, name + ".json"), encoding="utf-8") as fh:
        m = json.load(fh)
    problems = []
    if name == "fat-quick":
        problems += check_with_tsk.check_orphans(path, m)
    if name in STANDARD:
        problems += check_with_tsk.check(path, m)
        r = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True)
        if r.returncode != 0:
            problems.append("fsck.fat: " + r.stdout.strip().replace("\n", " | "))
    for p in m.get("partitions", []):
        if p["fs"] != "none":
            problems += check_with_tsk.check(path, m, p["start"] // 512, p["entries"], p["fs"])
    return [f"{name}: {x}" for x in problems]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "fixtures"))
    ap.add_argument("--keep", metavar="DIR", help="also leave the raw images in DIR")
    ap.add_argument("--no-check", action="store_true", help="skip the TSK and fsck.fat checks")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    names = a.names or list(GENERATORS)
    os.makedirs(a.out, exist_ok=True)
    problems = []
    for name in names:
        with tempfile.TemporaryDirectory() as work:
            path = GENERATORS[name](name, a.out, work)
            if not a.no_check:
                problems += oracle_check(name, path, a.out)
            compress(path, a.out, name)
            if a.keep:
                os.makedirs(a.keep, exist_ok=True)
                os.replace(path, os.path.join(a.keep, name + ".img"))
        print(name, file=sys.stderr)
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
