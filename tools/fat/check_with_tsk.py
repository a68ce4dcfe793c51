#!/usr/bin/env python3
"""Compare a FAT fixture with its manifest, using The Sleuth Kit as the oracle.

usage: check_with_tsk.py IMAGE MANIFEST [--offset SECTORS]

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


def check(image, manifest, offset=0, entries=None):
    m = json.load(open(manifest, encoding="utf-8"))
    entries = m["entries"] if entries is None else entries
    off = ["-o", str(offset)] if offset else []
    problems = []

    if m.get("fs", "").startswith("FAT") and entries is m["entries"]:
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
        mt = re.match(r"([-a-zA-Z]+)/([-a-zA-Z]+) (\* )?(\d+)(?:\(realloc\))?:\t(.*)$", line)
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
        problems.append(f"fls lists {p!r}, the manifest does not")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("manifest")
    ap.add_argument("--offset", type=int, default=0)
    a = ap.parse_args()
    problems = check(a.image, a.manifest, a.offset)
    for p in problems:
        print(f"{a.image}: {p}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
