"""Fixture manifests: one JSON file per test image, read by tests/support.

Every generator (FAT, NTFS, partitioned disks) builds a list of entry dicts
and hands it to write_manifest(), so all manifests share one shape and one
key order and regenerate byte-identically.
"""

import hashlib
import json
import os

FS_NAMES = ("FAT12", "FAT16", "FAT32", "NTFS", "exFAT", "none")

# Keys of an entry, in the order they are written. "name" is the last path
# component, given only where the path alone is ambiguous (a stored name that
# itself holds a backslash). Anything else is refused,
# so a typo in a generator fails loudly instead of vanishing from the tests.
ENTRY_KEYS = (
    "path", "name", "short_name", "dir", "size", "sha256", "deleted", "traits",
    "first_cluster", "clusters", "clusters_reused",
    # NTFS-side extras (optional): record number, stream name, flags.
    "mft_record", "stream", "resident", "sparse", "compressed",
    # Last-modified time, UTC milliseconds since 1970 (exFAT).
    "modified",
)
REQUIRED_ENTRY_KEYS = ("path", "dir", "size", "deleted")

PARTITION_KEYS = ("index", "start", "size", "type", "fs", "label", "entries")


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def content(seed, size):
    """Deterministic pseudo-random bytes: SHA-256 in counter mode over a seed.

    Language-independent on purpose, so any tool can recompute a file.
    """
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def entry(path, size=0, deleted=False, is_dir=False, data=None, traits=(), **extra):
    """Build one entry dict. `data` (bytes) fills size and sha256."""
    e = {"path": path, "dir": bool(is_dir), "size": int(size), "deleted": bool(deleted)}
    if data is not None:
        e["size"] = len(data)
        e["sha256"] = sha256_hex(data)
    elif not is_dir:
        e["sha256"] = sha256_hex(b"")  # size 0
    if traits:
        e["traits"] = sorted(set(traits))
    for k, v in extra.items():
        if v is not None:
            e[k] = v
    return e


def _check_entry(e):
    for k in REQUIRED_ENTRY_KEYS:
        if k not in e:
            raise ValueError(f"entry {e.get('path')!r} lacks {k!r}")
    unknown = set(e) - set(ENTRY_KEYS)
    if unknown:
        raise ValueError(f"entry {e['path']!r} has unknown keys {sorted(unknown)}")
    if not e["dir"] and "sha256" not in e:
        raise ValueError(f"file entry {e['path']!r} lacks sha256")
    return {k: e[k] for k in ENTRY_KEYS if k in e}


def _ordered_entries(entries):
    return [_check_entry(e) for e in entries]


def _dumps(doc):
    # One entry per line: diffs of a regenerated manifest stay readable.
    def one(v):
        return json.dumps(v, ensure_ascii=False)

    def entries_block(entries, indent):
        if not entries:
            return "[]"
        pad = " " * indent
        return "[\n" + ",\n".join(pad + "  " + one(e) for e in entries) + "\n" + pad + "]"

    lines = []
    for k, v in doc.items():
        if k == "entries":
            lines.append(f' "entries": {entries_block(v, 1)}')
        elif k == "partitions":
            parts = []
            for p in v:
                head = ", ".join(f"{one(pk)}: {one(pv)}" for pk, pv in p.items() if pk != "entries")
                parts.append(f'  {{{head},\n   "entries": {entries_block(p["entries"], 3)}}}')
            lines.append(' "partitions": [\n' + ",\n".join(parts) + "\n ]")
        else:
            lines.append(f" {one(k)}: {one(v)}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def write_manifest(path, *, image, fs, image_size, entries,
                   bytes_per_sector=None, cluster_size=None, cluster_count=None,
                   label=None, serial=None, pathology=None, partitions=None,
                   extra=None):
    """Write tests/fixtures/NAME.json for one image.

    entries: list of dicts (see entry()). partitions: list of dicts with
    PARTITION_KEYS, each with its own entries list. extra: further top-level
    keys (e.g. expected outcomes of a pathology) appended at the end.
    """
    if fs not in FS_NAMES:
        raise ValueError(f"fs {fs!r} not one of {FS_NAMES}")
    doc = {"image": image, "fs": fs, "image_size": int(image_size)}
    for k, v in (("bytes_per_sector", bytes_per_sector), ("cluster_size", cluster_size),
                 ("cluster_count", cluster_count), ("label", label), ("serial", serial),
                 ("pathology", pathology)):
        if v is not None:
            doc[k] = v
    if partitions is not None:
        parts = []
        for p in partitions:
            unknown = set(p) - set(PARTITION_KEYS)
            if unknown:
                raise ValueError(f"partition has unknown keys {sorted(unknown)}")
            q = {k: p[k] for k in PARTITION_KEYS if k in p and k != "entries"}
            q["entries"] = _ordered_entries(p.get("entries", []))
            parts.append(q)
        doc["partitions"] = parts
    if extra:
        for k, v in extra.items():
            if k in doc or k == "entries":
                raise ValueError(f"extra key {k!r} clashes")
            doc[k] = v
    doc["entries"] = _ordered_entries(entries)
    tmp = f"{path}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(_dumps(doc))
    os.replace(tmp, path)
    return doc
