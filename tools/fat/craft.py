"""Hand-built FAT directory structures, for what mtools refuses to write.

A Crafter lays files and one-cluster directories into a freshly formatted
image, first-fit, writing records byte by byte: bad names, loops and nesting
no tool would produce. It returns manifest entries as it goes.
"""

import struct

import fatimg
from manifest import entry


def short11(name):
    """'ABC.TXT' -> b'ABC     TXT'. An 11-byte bytes value is taken as stored."""
    if isinstance(name, bytes) and len(name) == 11:
        return name
    base, _, ext = name.rpartition(".") if "." in name else (name, "", "")
    base, ext = base.encode("cp850"), ext.encode("cp850")
    assert 0 < len(base) <= 8 and len(ext) <= 3, name
    return base.ljust(8, b" ") + ext.ljust(3, b" ")


def lfn_checksum(s11):
    c = 0
    for b in s11:
        c = (((c & 1) << 7) | (c >> 1)) + b & 0xFF
    return c


def lfn_records(name, s11, deleted=False):
    """The long-name records that precede a short entry, in stored order."""
    units = list(struct.unpack(f"<{len(name.encode('utf-16-le')) // 2}H", name.encode("utf-16-le")))
    if len(units) % 13:
        units.append(0)
    while len(units) % 13:
        units.append(0xFFFF)
    n = len(units) // 13
    csum = lfn_checksum(s11)
    recs = []
    for i in range(n):
        part = units[i * 13:(i + 1) * 13]
        r = bytearray(32)
        r[0] = (i + 1) | (0x40 if i == n - 1 else 0)
        struct.pack_into("<5H", r, 1, *part[0:5])
        r[11] = 0x0F
        r[13] = csum
        struct.pack_into("<6H", r, 14, *part[5:11])
        struct.pack_into("<2H", r, 28, *part[11:13])
        if deleted:
            r[0] = 0xE5
        recs.append(bytes(r))
    return recs[::-1]


def short_record(s11, attr, first, size, lower=0, deleted=False):
    r = bytearray(32)
    r[0:11] = s11
    if deleted:
        r[0] = 0xE5
    r[11] = attr
    r[12] = lower
    struct.pack_into("<H", r, 14, 0x6000)      # 12:00:00
    struct.pack_into("<H", r, 16, 0x5B8E)      # 2025-12-14
    struct.pack_into("<H", r, 18, 0x5B8E)
    struct.pack_into("<H", r, 20, first >> 16)
    struct.pack_into("<H", r, 22, 0x6000)
    struct.pack_into("<H", r, 24, 0x5B8E)
    struct.pack_into("<H", r, 26, first & 0xFFFF)
    struct.pack_into("<I", r, 28, size)
    return bytes(r)


class Dir:
    """Where a directory's records go: the fixed root region or one cluster."""

    def __init__(self, offset, capacity, cluster, path):
        self.offset, self.capacity, self.cluster, self.path = offset, capacity, cluster, path
        self.used = 0


class Crafter:
    def __init__(self, path):
        self.img = fatimg.Image(path)
        self.g = self.img.g
        self.next = 2
        self.entries = []
        g = self.g
        if g.fat32_layout:
            root_c = g.root_cluster
            self.root = Dir(g.cluster_offset(root_c), g.cluster_size // 32, root_c, "")
            self.next = root_c + 1
        else:
            self.root = Dir(g.root_offset(), g.root_entries, 0, "")
        if g.label and g.label != "NO NAME":
            self.add_records(self.root, [short_record(g.label.encode("ascii").ljust(11), 0x08, 0, 0)])
        # FAT entries the FAT region can hold; a short FAT is left short.
        self.fat_capacity = g.fat_sectors * g.bps * 8 // g.bits

    def close(self):
        self.img.close()

    def alloc(self, n, at=None):
        first = self.next if at is None else at
        chain = list(range(first, first + n))
        if at is None:
            self.next = first + n
        return chain

    def link(self, chain, loop_to=None):
        for a, b in zip(chain, chain[1:] + [None]):
            if a >= self.fat_capacity:
                continue
            self.img.set(a, (loop_to if loop_to is not None else 0x0FFFFFFF) if b is None else b)

    def write_chain(self, chain, data):
        C = self.g.cluster_size
        for i, c in enumerate(chain):
            piece = data[i * C:(i + 1) * C]
            o = self.g.cluster_offset(c)
            self.img.data[o:o + len(piece)] = piece

    def add_records(self, d, recs):
        if d.used + len(recs) > d.capacity:
            raise ValueError(f"directory {d.path!r} is full")
        o = d.offset + d.used * 32
        self.img.data[o:o + 32 * len(recs)] = b"".join(recs)
        d.used += len(recs)
        return o + 32 * (len(recs) - 1)

    def _records(self, d, name, s11, attr, first, size, lower, deleted):
        recs = [] if name is None else lfn_records(name, s11, deleted)
        return self.add_records(d, recs + [short_record(s11, attr, first, size, lower, deleted)])

    def file(self, d, short, data, name=None, at=None, size=None, lower=0, deleted=False,
             traits=(), path=None, record=True):
        """Write a file; returns (chain, offset of its short record)."""
        s11 = short11(short)
        n = -(-len(data) // self.g.cluster_size)
        chain = self.alloc(n, at) if n else []
        self.write_chain(chain, data)
        if not deleted:
            self.link(chain)
        off = self._records(d, name, s11, 0x20, chain[0] if chain else 0,
                            len(data) if size is None else size, lower, deleted)
        if record:
            shown = name if name is not None else self._shown(self._short_text(s11), lower)
            p = path or (d.path + "\\" + shown if d.path else shown)
            self.entries.append(entry(p, data=data, deleted=deleted, traits=traits,
                                      short_name=self._short_text(s11),
                                      first_cluster=chain[0] if chain else 0, clusters=n))
        return chain, off

    def mkdir(self, parent, short, name=None, deleted=False, traits=(), record=True, at=None):
        s11 = short11(short)
        (c,) = self.alloc(1, at)
        o = self.g.cluster_offset(c)
        self.img.data[o:o + self.g.cluster_size] = bytes(self.g.cluster_size)
        if not deleted:
            self.link([c])
        shown = name if name is not None else short
        path = parent.path + "\\" + shown if parent.path else shown
        d = Dir(o, self.g.cluster_size // 32, c, path)
        self.add_records(d, [short_record(b".          ", 0x10, c, 0),
                             short_record(b"..         ", 0x10, parent.cluster, 0)])
        self._records(parent, name, s11, 0x10, c, 0, 0, deleted)
        if record:
            self.entries.append(entry(path, is_dir=True, deleted=deleted, traits=traits,
                                      short_name=self._short_text(s11), first_cluster=c,
                                      clusters=1))
        return d

    @staticmethod
    def _short_text(s11):
        base, ext = s11[:8].rstrip(b" "), s11[8:].rstrip(b" ")
        return (base + (b"." + ext if ext else b"")).decode("cp850")

    @staticmethod
    def _shown(short, lower):
        base, _, ext = short.partition(".")
        base = base.lower() if lower & 0x08 else base
        ext = ext.lower() if lower & 0x10 else ext
        return base + ("." + ext if ext else "")
