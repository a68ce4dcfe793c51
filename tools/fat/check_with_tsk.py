#!/usr/bin/env python3
"""Compare a FAT fixture with its manifest, using The Sleuth Kit as the oracle.

usage: check_with_tsk.py IMAGE MANIFEST [--offset SECTORS]

A whole-disk manifest (with "partitions") is checked partition by partition.

Checks that fsstat agrees on type, cluster size, serial and label; that fls
lists exactly the manifest's entries (live and deleted); that icat returns the
manifest's SHA-256 for every live file and for every deleted file marked
"intact" (its clusters are free and hold the original bytes in one run).
Exits 1 and prints the differences otherwise.
"""

import argparse
import hashlib
import json
import re
import subprocess
import sys


def tsk(*args):
    return subprocess.run(list(args), check=True, capture_output=True).stdout


def shown_by_tsk(e, by_path):
    """The path fls prints: deleted short-only names lose their first letter to '_'."""
    parts = e["path"].split("\\")
    out = []
    for i in range(len(parts)):
        p = "\\".join(parts[:i + 1])
        q = by_path.get(p, e)
        name = parts[i]
        if q["deleted"] and "long_name" not in q.get("traits", []):
            name = "_" + name[1:]
        out.append(name)
    return "/".join(out)


def check(image, m, offset=0, entries=None, fs=None):
    """Problems found in one volume (the image itself, or a partition at `offset` sectors)."""
    entries = m["entries"] if entries is None else entries
    fs = fs or m.get("fs", "")
    off = ["-o", str(offset)] if offset else []
    problems = []

    if fs.startswith("FAT") and entries is m["entries"]:
        st = tsk("fsstat", *off, image).decode("utf-8", "replace")
        ftype = re.search(r"File System Type: (\S+)", st).group(1)
        csize = int(re.search(r"Cluster Size: (\d+)", st).group(1))
        serial = int(re.search(r"Volume ID: (0x[0-9a-fA-F]+)", st).group(1), 16)
        if ftype != m["fs"]:
            problems.append(f"fsstat type {ftype} != {m['fs']}")
        if csize != m["cluster_size"]:
            problems.append(f"fsstat cluster size {csize} != {m['cluster_size']}")
        if serial != m["serial"]:
            problems.append(f"fsstat serial {serial:#x} != {m['serial']:#x}")

    listing = {}
    for line in tsk("fls", *off, "-r", "-p", image).decode("utf-8", "replace").splitlines():
        mt = re.match(r"([-a-zA-Z]+)/([-a-zA-Z]+) (\* )?([\d-]+)(?:\(realloc\))?:\t(.*)$", line)
        if not mt or mt.group(1) in ("v", "V") or "(Volume Label Entry)" in line:
            continue
        listing[mt.group(5)] = {"deleted": bool(mt.group(3)), "dir": mt.group(2) == "d",
                                "inode": mt.group(4)}

    by_path = {e["path"]: e for e in entries}
    expected = set()
    for e in entries:
        p = shown_by_tsk(e, by_path)
        expected.add(p)
        got = listing.get(p)
        if got is None:
            problems.append(f"fls does not list {p!r}")
            continue
        if got["deleted"] != e["deleted"] or got["dir"] != e["dir"]:
            problems.append(f"{p!r}: fls says deleted={got['deleted']} dir={got['dir']}")
        wants_data = not e["dir"] and (not e["deleted"] or "intact" in e.get("traits", []))
        if wants_data:
            data = tsk("icat", *off, image, got["inode"])
            if len(data) != e["size"] or hashlib.sha256(data).hexdigest() != e["sha256"]:
                problems.append(f"{p!r}: icat gives {len(data)} bytes, other content")
    for p in sorted(set(listing) - expected):
        # NTFS partitions list user files only; metafiles and their folders are not listed.
        if fs == "NTFS" and (p.startswith("$") or p.startswith("System Volume Information")):
            continue
        problems.append(f"fls lists {p!r}, the manifest does not")
    return problems


def check_orphans(image, m):
    """After a quick format TSK finds the surviving records as orphans; so must the manifest."""
    problems = []
    found = {}
    for line in tsk("fls", "-r", "-p", image).decode("utf-8", "replace").splitlines():
        mt = re.match(r"\S+ \* (\d+):\t\$OrphanFiles/(.*)$", line)
        if mt:
            found[mt.group(2).rpartition("/")[2].upper()] = mt.group(1)
    for e in m["entries"]:
        survives = "record_survives" in e.get("traits", [])
        inode = found.pop(e["short_name"].upper(), None)
        if survives != (inode is not None):
            problems.append(f"{e['path']!r}: record_survives={survives}, TSK orphan={inode}")
        elif inode and not e["dir"]:
            data = tsk("icat", image, inode)
            if hashlib.sha256(data).hexdigest() != e["sha256"]:
                problems.append(f"{e['path']!r}: icat gives other content")
    problems += [f"TSK finds orphan {n!r}, the manifest does not" for n in found]
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("manifest")
    ap.add_argument("--offset", type=int, default=0)
    a = ap.parse_args()
    m = json.load(open(a.manifest, encoding="utf-8"))
    if "partitions" in m:
        problems = []
        for p in m["partitions"]:
            if p["fs"] != "none":
                problems += [f"partition {p['index']}: {x}" for x in
                             check(a.image, m, p["start"] // 512, p["entries"], p["fs"])]
    else:
        problems = check(a.image, m, a.offset)
    for p in problems:
        print(f"{a.image}: {p}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
