#!/usr/bin/env python3
"""Makes the damaged NTFS images: one pathology each, patched into a copy of
the small base image made from recipes/ntfs-damaged-base.recipe.

    damage.py BASE.img BASE.json OUTDIR

Writes OUTDIR/ntfs-<pathology>.img and .json. Each manifest is the base
manifest with "pathology", "damaged_records" (the patched records and what
was done to them) and "entries" cut down to what must still be listed with
its path and content. Entries that must be listed but whose folder chain is
broken carry the trait "unrooted". Records are found by number and checked by
the number stored in their header, so a changed base recipe fails loudly.
"""
import copy
import json
import os
import struct
import sys

AT_FILE_NAME = 0x30
AT_DATA = 0x80
AT_END = 0xFFFFFFFF
STRIDE = 512  # update sequence strides are 512 bytes whatever the sector size


class Volume:
    def __init__(self, data):
        self.data = bytearray(data)
        self.sector = struct.unpack_from("<H", data, 0x0B)[0]
        self.cluster = self.sector * data[0x0D]
        self.nr_clusters = struct.unpack_from("<q", data, 0x28)[0] * self.sector // self.cluster
        self.mft_lcn = struct.unpack_from("<q", data, 0x30)[0]
        per = struct.unpack_from("<b", data, 0x40)[0]
        self.rec_size = self.cluster * per if per > 0 else 1 << -per

    def offset(self, n):
        # small fresh images: $MFT is one contiguous run
        return self.mft_lcn * self.cluster + n * self.rec_size

    def read(self, n):
        """Record n with the update sequence undone (fixups applied)."""
        off = self.offset(n)
        rec = bytearray(self.data[off:off + self.rec_size])
        if rec[:4] != b"FILE":
            raise SystemExit(f"record {n} is not a FILE record")
        if struct.unpack_from("<I", rec, 0x2C)[0] != n:
            raise SystemExit(f"record {n} stores another number")
        usa, count = struct.unpack_from("<HH", rec, 4)
        usn = rec[usa:usa + 2]
        for i in range(1, count):
            end = i * STRIDE - 2
            if rec[end:end + 2] != usn:
                raise SystemExit(f"record {n}: base image fixup broken")
            rec[end:end + 2] = rec[usa + 2 * i:usa + 2 * i + 2]
        return rec

    def write(self, n, rec):
        """Stores record n, redoing the update sequence so it stays valid."""
        rec = bytearray(rec)
        usa, count = struct.unpack_from("<HH", rec, 4)
        usn = rec[usa:usa + 2]
        for i in range(1, count):
            end = i * STRIDE - 2
            rec[usa + 2 * i:usa + 2 * i + 2] = rec[end:end + 2]
            rec[end:end + 2] = usn
        off = self.offset(n)
        self.data[off:off + self.rec_size] = rec

    def write_raw(self, n, rec):
        off = self.offset(n)
        self.data[off:off + self.rec_size] = rec


def attributes(rec):
    """(offset, type, length) of each attribute in a fixed-up record."""
    out = []
    off = struct.unpack_from("<H", rec, 0x14)[0]
    while off + 8 <= len(rec):
        typ, length = struct.unpack_from("<II", rec, off)
        if typ == AT_END or length == 0:
            break
        out.append((off, typ, length))
        off += length
    return out


def find_attr(rec, typ, nth=0):
    found = [a for a in attributes(rec) if a[1] == typ]
    if len(found) <= nth:
        raise SystemExit(f"attribute 0x{typ:x} #{nth} missing")
    return found[nth]


def names(rec):
    """Names and parent numbers of the FILE_NAME attributes of a record."""
    out = []
    for off, typ, _ in attributes(rec):
        if typ == AT_FILE_NAME:
            v = off + struct.unpack_from("<H", rec, off + 0x14)[0]
            parent = struct.unpack_from("<Q", rec, v)[0] & 0xFFFFFFFFFFFF
            n = rec[v + 0x40]
            out.append((parent, rec[v + 0x42:v + 0x42 + 2 * n].decode("utf-16-le")))
    return out


def set_parent(rec, parent, seq):
    for off, typ, _ in attributes(rec):
        if typ == AT_FILE_NAME:
            v = off + struct.unpack_from("<H", rec, off + 0x14)[0]
            struct.pack_into("<Q", rec, v, parent | (seq << 48))


def by_path(manifest, path):
    for e in manifest["entries"]:
        if e["path"] == path and "stream" not in e:
            return e
    raise SystemExit(f"{path} not in base manifest")


ENTRY_ORDER = ("path", "name", "dir", "size", "sha256", "deleted", "traits", "first_cluster",
               "clusters", "clusters_reused", "mft_record", "stream", "resident", "sparse",
               "compressed", "mft", "seq", "old_parent_mft", "old_parent_seq")


def dumps(doc):
    """The shared manifest layout: top-level keys, then one entry a line."""
    doc = dict(doc)
    doc["entries"] = [{k: e[k] for k in ENTRY_ORDER if k in e} for e in doc["entries"]]
    keys = [k for k in doc if k != "entries"] + ["entries"]
    lines = []
    for k in keys:
        v = doc[k]
        if isinstance(v, list) and v and isinstance(v[0], dict):
            body = ",\n".join("   " + json.dumps(x, ensure_ascii=False) for x in v)
            lines.append(f" {json.dumps(k)}: [\n{body}\n ]")
        else:
            lines.append(f" {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def make(name, base_img, base_manifest, outdir, patch):
    vol = Volume(base_img)
    manifest = copy.deepcopy(base_manifest)
    manifest["image"] = f"ntfs-{name}.img"
    manifest["pathology"] = name
    damaged = patch(vol, manifest)
    manifest["damaged_records"] = damaged
    # a patched record's own entries go, unless kept as unrooted folders
    patched = {d["mft"] for d in damaged}
    manifest["entries"] = [e for e in manifest["entries"]
                           if not e.get("drop") and
                           (e["mft_record"] not in patched or "unrooted" in e.get("traits", []))]
    with open(os.path.join(outdir, manifest["image"]), "wb") as f:
        f.write(vol.data)
    with open(os.path.join(outdir, f"ntfs-{name}.json"), "w", encoding="utf-8") as f:
        f.write(dumps(manifest))


def unroot_below(manifest, folder):
    for e in manifest["entries"]:
        if e["path"] == folder or e["path"].startswith(folder + "\\"):
            e["traits"] = sorted(set(e.get("traits", [])) | {"unrooted"})


def badusa(vol, m):
    e = by_path(m, "A\\resident.txt")
    off = vol.offset(e["mft_record"])
    rec = vol.data[off:off + vol.rec_size]
    # the word closing the first stride no longer matches the sequence number
    end = STRIDE - 2
    rec[end] ^= 0x5A
    vol.write_raw(e["mft_record"], rec)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"],
             "what": f"update sequence word at record offset {end} differs from the USN"}]


def badusaoffset(vol, m):
    e = by_path(m, "A\\resident.txt")
    rec = vol.read(e["mft_record"])
    vol.write(e["mft_record"], rec)
    off = vol.offset(e["mft_record"])
    struct.pack_into("<H", vol.data, off + 4, 0x2C)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"],
             "what": "update sequence offset is 0x2C (only 0x2A and 0x30 are valid)"}]


def zeroattr(vol, m):
    e = by_path(m, "A\\Sub\\data.bin")
    rec = vol.read(e["mft_record"])
    off, _, _ = find_attr(rec, AT_DATA)
    struct.pack_into("<I", rec, off + 4, 0)
    vol.write(e["mft_record"], rec)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"], "still_listed": True,
             "what": f"$DATA attribute at record offset {off} has length 0; "
                     "the attributes before it (name) are intact"}]


def attrpast(vol, m):
    e = by_path(m, "B\\runs.bin")
    rec = vol.read(e["mft_record"])
    off, _, _ = find_attr(rec, AT_DATA)
    length = vol.rec_size - off + 0x100
    struct.pack_into("<I", rec, off + 4, length)
    vol.write(e["mft_record"], rec)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"],
             "what": f"$DATA attribute at record offset {off} claims length {length}, "
                     f"past the {vol.rec_size}-byte record"}]


def runpast(vol, m):
    e = by_path(m, "B\\other.bin")
    rec = vol.read(e["mft_record"])
    off, _, length = find_attr(rec, AT_DATA)
    runs = off + struct.unpack_from("<H", rec, off + 0x20)[0]
    # no terminating zero: one-cluster runs up to the attribute's end, the
    # last header announcing bytes that lie beyond it
    pos = runs
    while pos + 3 <= off + length - 1:
        rec[pos:pos + 3] = b"\x11\x01\x01"
        pos += 3
    while pos < off + length:
        rec[pos] = 0x33
        pos += 1
    vol.write(e["mft_record"], rec)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"], "still_listed": True,
             "what": f"run list at record offset {runs} has no end inside its attribute "
                     f"(attribute ends at {off + length}); last header 0x33 needs 6 more bytes"}]


def runsbeyond(vol, m):
    e = by_path(m, "B\\runs.bin")
    rec = vol.read(e["mft_record"])
    off, _, _ = find_attr(rec, AT_DATA)
    runs = off + struct.unpack_from("<H", rec, off + 0x20)[0]
    header = rec[runs]
    lsize, osize = header & 0xF, header >> 4
    if osize < 2:
        raise SystemExit("runsbeyond: first run offset field too small")
    lcn = vol.nr_clusters + 1000
    rec[runs + 1 + lsize:runs + 1 + lsize + osize] = lcn.to_bytes(osize, "little", signed=True)
    vol.write(e["mft_record"], rec)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"], "still_listed": True,
             "what": f"first data run starts at cluster {lcn}; the volume has "
                     f"{vol.nr_clusters} clusters"}]


def parentloop(vol, m):
    a, b = by_path(m, "A"), by_path(m, "B")
    ra, rb = vol.read(a["mft_record"]), vol.read(b["mft_record"])
    set_parent(ra, b["mft_record"], b["seq"])
    set_parent(rb, a["mft_record"], a["seq"])
    vol.write(a["mft_record"], ra)
    vol.write(b["mft_record"], rb)
    for folder in ("A", "B"):
        unroot_below(m, folder)
    return [{"mft": a["mft_record"], "seq": a["seq"], "path": "A", "still_listed": True,
             "what": f"parent is B (record {b['mft_record']})"},
            {"mft": b["mft_record"], "seq": b["seq"], "path": "B", "still_listed": True,
             "what": f"parent is A (record {a['mft_record']})"}]


def selfparent(vol, m):
    s = by_path(m, "A\\Sub")
    rec = vol.read(s["mft_record"])
    set_parent(rec, s["mft_record"], s["seq"])
    vol.write(s["mft_record"], rec)
    unroot_below(m, "A\\Sub")
    return [{"mft": s["mft_record"], "seq": s["seq"], "path": "A\\Sub", "still_listed": True,
             "what": "names itself as its parent"}]


def badext(vol, m):
    base = by_path(m, "B\\many-names.bin")
    exts = []
    for n in range(base["mft_record"] + 1, base["mft_record"] + 4):
        rec = vol.read(n)
        if struct.unpack_from("<Q", rec, 0x20)[0] & 0xFFFFFFFFFFFF == base["mft_record"]:
            exts.append(n)
    if len(exts) < 2:
        raise SystemExit(f"badext: expected two extension records of {base['mft_record']}, got {exts}")
    used = {e["mft_record"] for e in m["entries"]} | set(exts)
    missing = max(used) + 1
    while missing in used:
        missing += 1
    damaged = []
    for n, target, what in ((exts[0], missing, "never-used record"),
                            (exts[1], exts[0], "another extension record")):
        rec = vol.read(n)
        lost = {name for _, name in names(rec)}
        struct.pack_into("<Q", rec, 0x20, target | (1 << 48))
        vol.write(n, rec)
        for e in m["entries"]:
            if e["mft_record"] == base["mft_record"] and e["path"].rsplit("\\", 1)[-1] in lost:
                e["drop"] = True
        damaged.append({"mft": n, "seq": 1, "base_of": base["mft_record"], "still_listed": True,
                        "names": sorted(lost),
                        "what": f"extension record whose base reference is record {target} "
                                f"({what})"})
    return damaged


def hugemft(vol, m):
    rec = vol.read(0)
    off, _, _ = find_attr(rec, AT_DATA)
    huge = 1 << 40
    for field in (0x28, 0x30, 0x38):  # allocated, data and initialized size
        struct.pack_into("<q", rec, off + field, huge)
    vol.write(0, rec)
    return [{"mft": 0, "seq": 1, "path": "$MFT", "still_listed": True,
             "what": f"$MFT data, allocated and valid data length are {huge} bytes; "
                     f"the image has {len(vol.data)}"}]


def longname(vol, m):
    e = by_path(m, "A\\long-name-target.txt")
    rec = vol.read(e["mft_record"])
    name = ("../..\\evil:stream/x.." * 13)[:251] + ".txt"
    assert len(name) == 255
    attrs = attributes(rec)
    body = b""
    for off, typ, length in attrs:
        a = bytes(rec[off:off + length])
        if typ == AT_FILE_NAME:
            voff = struct.unpack_from("<H", a, 0x14)[0]
            value = bytearray(a[voff:voff + 0x42])
            value[0x40] = len(name)
            value += name.encode("utf-16-le")
            a = bytearray(a[:voff]) + value
            a += b"\0" * (-len(a) % 8)
            struct.pack_into("<I", a, 4, len(a))
            struct.pack_into("<I", a, 0x10, len(value))
            a = bytes(a)
        body += a
    first = struct.unpack_from("<H", rec, 0x14)[0]
    end = first + len(body)
    if end + 8 > vol.rec_size:
        raise SystemExit("longname: the record has no room for the long name")
    rec[first:end] = body
    rec[end:end + 8] = struct.pack("<II", AT_END, 0)
    rec[end + 8:] = b"\0" * (vol.rec_size - end - 8)
    struct.pack_into("<I", rec, 0x18, end + 8)  # bytes in use
    vol.write(e["mft_record"], rec)
    return [{"mft": e["mft_record"], "seq": e["seq"], "path": e["path"], "still_listed": True,
             "name": name,
             "size": e["size"], "sha256": e["sha256"],
             "what": "the file name in the record is 255 characters with '/', '\\\\', ':' "
                     "and '..' inside; the folder index still has the old name "
                     "long-name-target.txt"}]


PATHOLOGIES = [badusa, badusaoffset, zeroattr, attrpast, runpast, runsbeyond,
               parentloop, selfparent, badext, hugemft, longname]


def main():
    base_path, manifest_path, outdir = sys.argv[1:4]
    with open(base_path, "rb") as f:
        base = f.read()
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    for patch in PATHOLOGIES:
        make(patch.__name__, base, manifest, outdir, patch)
        print(f"ntfs-{patch.__name__}.img")


if __name__ == "__main__":
    main()
