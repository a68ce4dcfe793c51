#!/usr/bin/env python3
"""Checks an NTFS fixture image against its manifest with independent tools.

    check_manifest.py IMAGE MANIFEST

Oracles: The Sleuth Kit (fls, istat, icat) and ntfs-3g's ntfsundelete.
Every manifest entry must be listed by fls under its path (deleted files
whose folder record was reused under $OrphanFiles), carry the recorded
record and sequence numbers, have the recorded stream flags and size in
istat, and give the recorded SHA-256 through icat (deleted ones with -r)
unless its clusters were reused. Deleted files must be found by
ntfsundelete, fully recoverable unless their clusters were reused or they
are compressed. Exits 1 and names every mismatch.

On a damaged image (manifest with "pathology") a peer tool that gives up
is reported as a limit of that oracle, not as a mismatch: the peers are
not built for every pathology either.
"""
import hashlib
import json
import re
import subprocess
import sys


class OracleError(Exception):
    pass


def run(args, check=True):
    res = subprocess.run(args, capture_output=True)
    if check and res.returncode != 0:
        raise OracleError(f"{' '.join(args)}: {res.stderr.decode(errors='replace').strip()}")
    return res.stdout


FLS_LINE = re.compile(r"^(\S+) (\* )?(\d+)(?:-(\d+)-(\d+))?(?:\(realloc\))?:\t(.*)$")
DATA_LINE = re.compile(r"^Type: \$DATA \(128-(\d+)\)\s+Name: (.*?)\s{2,}(.*?)\s+size: (\d+)")


def fls_entries(image):
    out = {}
    for line in run(["fls", "-r", "-p", image]).decode("utf-8", "replace").splitlines():
        m = FLS_LINE.match(line)
        if m:
            out.setdefault(m.group(6), []).append(
                {"deleted": bool(m.group(2)), "mft": int(m.group(3)),
                 "type": int(m.group(4) or 0), "id": int(m.group(5) or 0)})
    return out


def istat(image, mft):
    text = run(["istat", image, str(mft)]).decode("utf-8", "replace")
    info = {"seq": int(re.search(r"Sequence: (\d+)", text).group(1)),
            "allocated": re.search(r"^Allocated (File|Directory)", text, re.M) is not None, "data": {}}
    for line in text.splitlines():
        m = DATA_LINE.match(line)
        if m:
            name = None if m.group(2) == "N/A" else m.group(2)
            flags = m.group(3)
            info["data"][name] = {"id": int(m.group(1)), "size": int(m.group(4)),
                                  "resident": flags.startswith("Resident"),
                                  "compressed": "Compressed" in flags,
                                  "sparse": "Sparse" in flags}
    return info


def undelete_scan(image):
    out = {}
    res = subprocess.run(["ntfsundelete", "--scan", "--force", image], capture_output=True)
    text = res.stdout.decode("utf-8", "replace")
    if "Inode    Flags" not in text:
        raise OracleError(f"ntfsundelete --scan {image}: {res.stderr.decode(errors='replace').strip()}")
    for line in text.splitlines():
        m = re.match(r"^(\d+)\s+(\S+)\s+(\d+)%\s+\S+\s+\S+\s+(\d+)\s+(.*)$", line)
        if m:
            out[int(m.group(1))] = {"flags": m.group(2), "percent": int(m.group(3)),
                                    "size": int(m.group(4)), "name": m.group(5)}
    return out


def main():
    image, manifest_path = sys.argv[1], sys.argv[2]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    damaged = "pathology" in manifest
    limits = []
    try:
        listing = fls_entries(image)
    except OracleError as err:
        if not damaged:
            raise
        limits.append(str(err))
        listing = None
    try:
        scan = undelete_scan(image)
    except OracleError as err:
        if not damaged:
            raise
        limits.append(str(err))
        scan = None
    errors = []
    checked = 0

    for e in manifest["entries"]:
        where = e["path"]
        traits = e.get("traits", [])
        reused = e.get("clusters_reused", 0) > 0
        def fail(msg):
            errors.append(f"{where}: {msg}")

        try:
            st = istat(image, e["mft_record"])
        except OracleError as err:
            if not damaged:
                raise
            limits.append(f"{where}: {err}")
            continue
        # freeing a record bumps its sequence number
        want_seq = e["seq"] + 1 if e["deleted"] else e["seq"]
        if want_seq == 0x10000:
            want_seq = 1
        if st["seq"] != want_seq:
            fail(f"sequence {st['seq']}, expected {want_seq}")
        if "record_reused" in traits:
            continue  # its record now belongs to another file
        if st["allocated"] == e["deleted"]:
            fail(f"record allocated={st['allocated']}, manifest deleted={e['deleted']}")

        base = e["path"].replace("\\", "/")
        if "old_parent_mft" in e:
            base = "$OrphanFiles/" + base.rsplit("/", 1)[-1]
        fls_path = base
        hits = [h for h in (listing or {}).get(fls_path, []) if h["mft"] == e["mft_record"]]
        if listing is None:
            pass
        elif not hits:
            fail(f"not listed by fls as {fls_path!r} (record {e['mft_record']})")
        elif hits[0]["deleted"] != e["deleted"]:
            fail(f"fls deleted={hits[0]['deleted']}")

        if e["dir"]:
            checked += 1
            continue
        attr = st["data"].get(e.get("stream"))
        if attr is None:
            fail("no such $DATA stream in istat")
            continue
        for key in ("size", "resident", "compressed", "sparse"):
            if attr[key] != e[key]:
                fail(f"istat {key}={attr[key]}, manifest {e[key]}")
        if not reused:
            args = ["icat"] + (["-r"] if e["deleted"] else []) + \
                [image, f"{e['mft_record']}-128-{attr['id']}"]
            try:
                data = run(args)
            except OracleError as err:
                if not damaged:
                    raise
                limits.append(f"{where}: {err}")
                continue
            if hashlib.sha256(data).hexdigest() != e["sha256"] or len(data) != e["size"]:
                fail(f"icat gives {len(data)} bytes with another SHA-256")
        if e["deleted"] and "stream" not in e and scan is not None:
            u = scan.get(e["mft_record"])
            if u is None:
                fail("not found by ntfsundelete --scan")
            else:
                full = u["percent"] == 100
                want_full = not reused and not e["compressed"]
                if full != want_full:
                    fail(f"ntfsundelete says {u['percent']}% recoverable")
                if u["name"] != e["path"].rsplit("\\", 1)[-1]:
                    fail(f"ntfsundelete names it {u['name']!r}")
        checked += 1

    for msg in limits:
        print("ORACLE LIMIT", msg)
    for msg in errors:
        print("MISMATCH", msg)
    print(f"{manifest_path}: {checked} entries checked, {len(errors)} mismatches, "
          f"{len(limits)} oracle limits")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
