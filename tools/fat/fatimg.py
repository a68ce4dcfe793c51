"""Small FAT image toolkit for the fixture generators.

mtools does the ordinary writes; this module reads the geometry, walks
directories to learn where mtools put things, and patches what mtools cannot
do (steering the allocator, zeroing regions, crafting broken structures).
It trusts its input: it only ever sees images the generators just made.
"""

import mmap
import os
import struct
import subprocess

ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1",
           SOURCE_DATE_EPOCH="1700000000", TZ="UTC")
# mtools reads ~/.mtoolsrc and /etc/mtools.conf; keep both out of the way.
ENV["MTOOLSRC"] = "/dev/null"

BAD = 0x0FFFFFF7


def run(*args, **kw):
    subprocess.run(list(args), check=True, env=ENV, stdout=subprocess.DEVNULL, **kw)


def mkfs(path, kib, fat_bits, label, spc=None, serial="12345678", extra=()):
    if os.path.exists(path):
        os.remove(path)
    args = ["mkfs.fat", "--invariant", "-i", serial, "-n", label, "-F", str(fat_bits)]
    if spc:
        args += ["-s", str(spc)]
    args += list(extra) + ["-C", path, str(kib)]
    run(*args)


class Geometry:
    def __init__(self, boot):
        u16 = lambda o: struct.unpack_from("<H", boot, o)[0]
        u32 = lambda o: struct.unpack_from("<I", boot, o)[0]
        self.bps = u16(11)
        self.spc = boot[13]
        self.reserved = u16(14)
        self.nfats = boot[16]
        self.root_entries = u16(17)
        self.sectors = u16(19) or u32(32)
        self.fat_sectors = u16(22) or u32(36)
        self.fat32_layout = u16(22) == 0
        self.root_cluster = u32(44) if self.fat32_layout else 0
        self.fsinfo_sector = u16(48) if self.fat32_layout else 0
        self.root_sectors = (self.root_entries * 32 + self.bps - 1) // self.bps
        self.first_data = self.reserved + self.nfats * self.fat_sectors + self.root_sectors
        self.cluster_count = (self.sectors - self.first_data) // self.spc
        self.cluster_size = self.bps * self.spc
        # A 16-bit FAT size of 0 means FAT32 whatever the cluster count.
        if self.fat32_layout:
            self.bits = 32
        elif self.cluster_count < 4085:
            self.bits = 12
        else:
            self.bits = 16
        self.serial = u32(67 if self.fat32_layout else 39)
        self.label = boot[(71 if self.fat32_layout else 43):][:11].decode("ascii").rstrip()

    def cluster_offset(self, c):
        return ((c - 2) * self.spc + self.first_data) * self.bps

    def fat_offset(self, copy=0):
        return (self.reserved + copy * self.fat_sectors) * self.bps

    def root_offset(self):
        return (self.reserved + self.nfats * self.fat_sectors) * self.bps


class Image:
    """An image file mapped shared, so patches and mtools' writes meet in the page cache."""

    def __init__(self, path):
        self.path = path
        self._f = open(path, "r+b")
        self.data = mmap.mmap(self._f.fileno(), 0)
        self.g = Geometry(self.data[:512])

    def close(self):
        self.data.flush()
        self.data.close()
        self._f.close()

    # --- FAT ---------------------------------------------------------------
    def get(self, c, copy=0):
        g, base = self.g, self.g.fat_offset(copy)
        if g.bits == 12:
            v = struct.unpack_from("<H", self.data, base + c * 3 // 2)[0]
            return v >> 4 if c & 1 else v & 0xFFF
        if g.bits == 16:
            return struct.unpack_from("<H", self.data, base + c * 2)[0]
        return struct.unpack_from("<I", self.data, base + c * 4)[0] & 0x0FFFFFFF

    def set(self, c, v):
        g = self.g
        for copy in range(g.nfats):
            base = g.fat_offset(copy)
            if g.bits == 12:
                o = base + c * 3 // 2
                old = struct.unpack_from("<H", self.data, o)[0]
                v12 = v & 0xFFF
                new = (old & 0x000F) | (v12 << 4) if c & 1 else (old & 0xF000) | v12
                struct.pack_into("<H", self.data, o, new)
            elif g.bits == 16:
                struct.pack_into("<H", self.data, base + c * 2, v & 0xFFFF)
            else:
                o = base + c * 4
                old = struct.unpack_from("<I", self.data, o)[0]
                struct.pack_into("<I", self.data, o, (old & 0xF0000000) | (v & 0x0FFFFFFF))

    def is_eoc(self, v):
        return v >= {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.g.bits]

    def chain(self, first):
        out, c, seen = [], first, set()
        while 2 <= c < self.g.cluster_count + 2 and c not in seen:
            seen.add(c)
            out.append(c)
            v = self.get(c)
            if v == 0 or self.is_eoc(v):
                break
            c = v
        return out

    def free_clusters(self, lo, hi):
        return [c for c in range(lo, hi) if self.get(c) == 0]

    def set_fsinfo_hint(self, value=0xFFFFFFFF):
        """mtools on FAT32 allocates from the next-free hint; 'unknown' makes it first-fit."""
        if self.g.fat32_layout:
            struct.pack_into("<I", self.data, self.g.fsinfo_sector * self.g.bps + 0x1EC, value)

    def cluster(self, c):
        o = self.g.cluster_offset(c)
        return bytes(self.data[o:o + self.g.cluster_size])

    # --- directories -------------------------------------------------------
    def dir_bytes(self, first):
        if first == 0:
            if self.g.fat32_layout:
                first = self.g.root_cluster
            else:
                o = self.g.root_offset()
                return bytes(self.data[o:o + self.g.root_sectors * self.g.bps]), None
        return b"".join(self.cluster(c) for c in self.chain(first)), self.chain(first)

    def list_dir(self, first):
        """Yield dicts for every record (live and deleted) of one directory."""
        raw, _ = self.dir_bytes(first)
        lfn = []
        for off in range(0, len(raw), 32):
            r = raw[off:off + 32]
            if r[0] == 0:
                break
            attr = r[11]
            if attr == 0x0F:
                lfn.insert(0, r[1:11] + r[14:26] + r[28:32])
                continue
            name = None
            if lfn:
                u = b"".join(lfn).decode("utf-16-le", "replace")
                name = u.split("\x00")[0]
                lfn = []
            base, ext = r[0:8], r[8:11]
            deleted = r[0] == 0xE5
            short = base.rstrip(b" ").decode("cp850")
            if ext.strip(b" "):
                short += "." + ext.rstrip(b" ").decode("cp850")
            lower = r[12]
            shown = short
            if name is None and lower & 0x18:
                b, _, e = short.partition(".")
                b = b.lower() if lower & 0x08 else b
                e = e.lower() if lower & 0x10 else e
                shown = b + ("." + e if e else "")
            first_c = struct.unpack_from("<H", r, 26)[0] | (struct.unpack_from("<H", r, 20)[0] << 16)
            yield {"offset": off, "short": short, "long": name, "name": name or shown,
                   "attr": attr, "deleted": deleted, "first": first_c, "lower": lower,
                   "size": struct.unpack_from("<I", r, 28)[0]}

    def lookup(self, path):
        """Record of a live entry by backslash path from the root."""
        first, rec = 0, None
        for part in path.split("\\"):
            rec = next(e for e in self.list_dir(first)
                       if not e["deleted"] and e["attr"] != 0x0F and not e["attr"] & 0x08
                       and part.upper() in (e["name"].upper(), e["short"].upper()))
            first = rec["first"]
        return rec

    def read_file(self, rec):
        data = b"".join(self.cluster(c) for c in self.chain(rec["first"]))
        return data[:rec["size"]]

    def read_contiguous(self, first, size):
        o = self.g.cluster_offset(first)
        return bytes(self.data[o:o + size])
