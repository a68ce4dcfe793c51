#!/usr/bin/env python3
"""Raw seed inputs for the fuzz harnesses, cut from the decompressed fixture images.

usage: seeds.py FIXTURE_DIR OUT_DIR

Writes OUT_DIR/<harness>/<sha1>; run.sh merges them into fuzz/corpus with -merge=1, which keeps
only the inputs that add coverage.  Volume images are cut to the region where their metadata
lives and trailing zeros are dropped: the volume harnesses zero-extend every input.
"""
import hashlib
import os
import struct
import sys
from pathlib import Path

FIX = Path(sys.argv[1])
OUT = Path(sys.argv[2])


def put(harness, data):
    d = OUT / harness
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()).write_bytes(data)


def head(path, n):
    with open(path, "rb") as f:
        return f.read(n).rstrip(b"\0")


def images(prefix):
    return sorted(p for p in FIX.glob(prefix + "*.img"))


def mft_records(img):
    """(record bytes, total clusters) of every record with a FILE magic in the first 256 KiB."""
    boot = open(img, "rb").read(512)
    bps, spc = struct.unpack_from("<H", boot, 11)[0], boot[13]
    total = struct.unpack_from("<q", boot, 0x28)[0] // max(spc, 1)
    mft = struct.unpack_from("<q", boot, 0x30)[0] * bps * spc
    raw = struct.unpack_from("<b", boot, 0x40)[0]
    rec = raw * bps * spc if raw > 0 else 1 << -raw
    data = open(img, "rb").read()[mft:mft + 256 * 1024]
    for off in range(0, len(data) - rec + 1, rec):
        r = data[off:off + rec]
        if r[:4] == b"FILE":
            yield r, total


def attributes(rec):
    off = struct.unpack_from("<H", rec, 0x14)[0]
    while off + 16 <= len(rec):
        typ, ln = struct.unpack_from("<II", rec, off)
        if typ == 0xFFFFFFFF or ln < 16 or off + ln > len(rec):
            return
        yield rec[off:off + ln]
        off += ln


def lznt1(data):
    """A plain greedy LZNT1 compressor, enough to give the decoder real chunks."""
    out = bytearray()
    for c in range(0, len(data), 4096):
        chunk = data[c:c + 4096]
        body, pos = bytearray(), 0
        while pos < len(chunk):
            flags, group = 0, bytearray()
            for bit in range(8):
                if pos >= len(chunk):
                    break
                lbits = 12
                i = pos - 1
                while i >= 0x10:
                    lbits -= 1
                    i >>= 1
                maxlen = (1 << lbits) + 2
                best, boff = 0, 0
                for back in range(1, min(pos, 1 << (16 - lbits)) + 1):
                    n = 0
                    while n < maxlen and pos + n < len(chunk) and chunk[pos + n] == chunk[pos - back + n]:
                        n += 1
                    if n > best:
                        best, boff = n, back
                if best >= 3:
                    group += struct.pack("<H", ((boff - 1) << lbits) | (best - 3))
                    flags |= 1 << bit
                    pos += best
                else:
                    group.append(chunk[pos])
                    pos += 1
            body.append(flags)
            body += group
        out += struct.pack("<H", 0xB000 | (len(body) - 1)) + body
    return bytes(out)


def recycle_index_seeds():
    """A format byte (0 $I, 1 INFO2, 2 .trashinfo) and a small index file of each kind."""
    jan = 133500000000000000  # 2024-01-21 as FILETIME
    def u16z(text, units=None):
        b = text.encode("utf-16-le") + b"\0\0"
        return b if units is None else b.ljust(units * 2, b"\0")[:units * 2]
    put("recycle_index_fuzzer", b"\0" + struct.pack("<QQq", 1, 1234, jan) + u16z("C:\\Users\\ana\\doc.txt", 260))
    path = "D:\\Photos\\Holiday 2025\\beach.jpg"
    put("recycle_index_fuzzer", b"\0" + struct.pack("<QQqI", 2, 90000, jan, len(path) + 1) + u16z(path))
    for size in (800, 280):
        recs = b""
        for n, (ansi, wide, drive) in enumerate([("C:\\docs\\A.TXT", "C:\\docs\\a.txt", 2), ("C:\\old", "C:\\old", 3)]):
            r = ansi.encode("cp1252").ljust(260, b"\0") + struct.pack("<IIqI", n + 1, drive, jan, 4096)
            if size == 800:
                r += u16z(wide, 260)
            recs += r
        put("recycle_index_fuzzer", b"\1" + struct.pack("<IIIII", 5, 0, 0, size, 0) + recs)
    put("recycle_index_fuzzer", b"\2[Trash Info]\nPath=/media/stick/Photos/beach%20day.jpg\nDeletionDate=2024-01-15T13:00:00\n")
    put("recycle_index_fuzzer", b"\2[Trash Info]\nPath=docs/a.txt\nDeletionDate=2024-07-01T10:00:00\n")


def main():
    recycle_index_seeds()
    for img in images("ntfs"):
        put("ntfs_volume_fuzzer", head(img, 160 * 1024))
        put("boot_fixup_fuzzer", head(img, 24 * 1024))
        for rec, total in mft_records(img):
            put("mft_record_fuzzer", rec.rstrip(b"\0"))
            for a in attributes(rec):
                if a[8]:  # non-resident: the run list runs from its offset to the attribute's end
                    runs = a[struct.unpack_from("<H", a, 0x20)[0]:]
                    last_vcn = struct.unpack_from("<q", a, 0x18)[0]
                    put("runlist_fuzzer", struct.pack("<II", total & 0xFFFFFFFF, last_vcn & 0xFFFFFFFF) + runs)
    for img in images("exfat"):
        put("exfat_volume_fuzzer", head(img, 1024 * 1024))
        put("boot_fixup_fuzzer", head(img, 8 * 1024))
    for img in images("fat") + images("damaged"):
        put("fat_volume_fuzzer", head(img, 160 * 1024))
        put("boot_fixup_fuzzer", head(img, 8 * 1024))
        boot = open(img, "rb").read(512)
        bps, spc = struct.unpack_from("<H", boot, 11)[0], boot[13]
        if bps not in (512, 1024, 2048, 4096) or spc == 0:
            continue
        res, nfats, rootents = struct.unpack_from("<H", boot, 14)[0], boot[16], struct.unpack_from("<H", boot, 17)[0]
        spf = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
        raw = open(img, "rb").read()
        fat_off = res * bps
        root_off = fat_off + nfats * spf * bps
        data_off = root_off + ((rootents * 32 + bps - 1) // bps) * bps
        if rootents == 0:  # FAT32: the root lives in the data area
            root_off = data_off + (struct.unpack_from("<I", boot, 44)[0] - 2) * spc * bps
        if data_off + 16384 > len(raw) or root_off + 16384 > len(raw):
            continue
        root = raw[root_off:root_off + 16384].ljust(16384, b"\0")
        if boot[54:62] == b"FAT12   ":
            put("fat_dirent_fuzzer", (root + raw[fat_off:fat_off + 1536] + raw[data_off:data_off + 32 * 1024]).rstrip(b"\0"))
            continue
        # The harness's FAT is FAT12: repack the first links, values cut to 12 bits.
        width = 4 if rootents == 0 else 2
        links = [struct.unpack_from("<I" if width == 4 else "<H", raw, fat_off + i * width)[0] for i in range(1024)]
        links = [min(v & 0x0FFFFFFF, 0xFFF) if v < 0x0FFFFFF7 else 0xFFF for v in links]
        fat = bytearray()
        for i in range(0, 1024, 2):
            a, b = links[i], links[i + 1]
            fat += bytes([a & 0xFF, ((a >> 8) & 0x0F) | ((b & 0x0F) << 4), b >> 4])
        put("fat_dirent_fuzzer", (root + bytes(fat[:1536]) + raw[data_off:data_off + 32 * 1024]).rstrip(b"\0"))
    for img in images("part"):
        size = os.path.getsize(img)
        put("partition_fuzzer", head(img, 64 * 1024) + struct.pack("<I", size // 512))
        put("boot_fixup_fuzzer", head(img, 8 * 1024))
    text = b"".join(b"line %d of a compressible text, repeated again and again\n" % i for i in range(200))
    for sample in (text, bytes(range(256)) * 40, b"\0" * 8192, os.urandom(3000) + text[:6000]):
        put("lznt1_fuzzer", b"\x03" + lznt1(sample))


main()
