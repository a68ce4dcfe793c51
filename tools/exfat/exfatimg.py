"""A small exFAT image writer: boot regions, FATs, bitmaps, up-case table and directory entry
sets written byte by byte, so each test case is exactly what it claims to be.

Deletion does what the drivers do: the in-use bit of every entry of the set is cleared and the
clusters are freed in the bitmap; the FAT chain stays unless a case asks for it to go.
"""

import struct

ATTR_DIR = 0x10
ATTR_ARCHIVE = 0x20


def boot_checksum(region):
    s = 0
    for i, b in enumerate(region):
        if i in (106, 107, 112):
            continue
        s = (((s >> 1) | ((s & 1) << 31)) + b) & 0xFFFFFFFF
    return s


def set_checksum(data):
    s = 0
    for i, b in enumerate(data):
        if i in (2, 3):
            continue
        s = (((s >> 1) | ((s & 1) << 15)) + b) & 0xFFFF
    return s


def table_checksum(data):
    s = 0
    for b in data:
        s = (((s >> 1) | ((s & 1) << 31)) + b) & 0xFFFFFFFF
    return s


def upcase_map():
    """Full 64K mapping from Python's simple upper-casing; compressed as the format allows."""
    m = []
    for c in range(0x10000):
        u = chr(c).upper() if not 0xD800 <= c <= 0xDFFF else chr(c)
        m.append(ord(u) if len(u) == 1 and ord(u) < 0x10000 else c)
    return m


def compress_upcase(m):
    out = bytearray()
    i = 0
    while i < len(m):
        j = i
        while j < len(m) and m[j] == j:
            j += 1
        if j - i >= 3:
            out += struct.pack("<HH", 0xFFFF, j - i)
            i = j
        else:
            out += struct.pack("<H", m[i])
            i += 1
    return bytes(out)


UPCASE = upcase_map()
UPCASE_TABLE = compress_upcase(UPCASE)


def name_hash(name16):
    h = 0
    for ch in name16:
        c = UPCASE[ch]
        for b in (c & 0xFF, c >> 8):
            h = (((h >> 1) | ((h & 1) << 15)) + b) & 0xFFFF
    return h


def utf16_units(name):
    raw = name.encode("utf-16-le")
    return list(struct.unpack(f"<{len(raw) // 2}H", raw))


def timestamp(year, month, day, hour, minute, sec):
    """(stamp, 10ms) for a local time; odd seconds go into the 10-ms field."""
    stamp = ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (sec // 2)
    return stamp, (sec % 2) * 100


def utc_offset_byte(minutes):
    q = minutes // 15
    return 0x80 | (q & 0x7F)


class Image:
    def __init__(self, bps, spc, total_bytes, label, serial, fats=1, active=0, root_clusters=2):
        self.bps, self.spc = bps, spc
        self.bpc = bps * spc
        self.total_sectors = total_bytes // bps
        self.fats, self.active = fats, active
        self.fat_offset = 24 if bps >= 4096 else 32
        est_clusters = self.total_sectors // spc
        self.fat_length = -(-(est_clusters + 2) * 4 // bps)
        heap = self.fat_offset + fats * self.fat_length
        self.heap_offset = -(-heap // spc) * spc
        self.cluster_count = (self.total_sectors - self.heap_offset) // spc
        self.img = bytearray(total_bytes)
        self.fat = [[0] * (self.cluster_count + 2) for _ in range(fats)]
        self.bitmap = [bytearray(-(-self.cluster_count // 8)) for _ in range(fats)]
        for f in self.fat:
            f[0], f[1] = 0xFFFFFFF8, 0xFFFFFFFF
        self.label, self.serial = label, serial
        self.next_free = 2
        # Fixed system objects: bitmap(s), up-case table, root folder.
        self.bitmap_clusters = []
        for i in range(fats):
            n = -(-len(self.bitmap[0]) // self.bpc)
            self.bitmap_clusters.append(self.alloc_chain(n))
        self.upcase_clusters = self.alloc_chain(-(-len(UPCASE_TABLE) // self.bpc))
        self.write_clusters(self.upcase_clusters, UPCASE_TABLE)
        self.root = Dir(self, self.alloc_chain(root_clusters), None)
        self.dirs = [self.root]

    # --- clusters ----------------------------------------------------------
    def off(self, c):
        return (self.heap_offset + (c - 2) * self.spc) * self.bps

    def mark(self, c, used, fat_index=None):
        for i in range(self.fats) if fat_index is None else (fat_index,):
            byte, bit = (c - 2) // 8, (c - 2) % 8
            if used:
                self.bitmap[i][byte] |= 1 << bit
            else:
                self.bitmap[i][byte] &= ~(1 << bit) & 0xFF

    def used(self, c, fat_index=None):
        i = self.active if fat_index is None else fat_index
        return bool(self.bitmap[i][(c - 2) // 8] >> ((c - 2) % 8) & 1)

    def take(self, n):
        """n consecutive free clusters from the allocation cursor."""
        c = self.next_free
        while any(self.used(c + k) for k in range(n)):
            c += 1
        self.next_free = c + n
        return list(range(c, c + n))

    def alloc_chain(self, n, clusters=None, chain=True, fat_index=None):
        cl = clusters if clusters is not None else self.take(n)
        for i, c in enumerate(cl):
            self.mark(c, True, fat_index)
            if chain:
                for f in range(self.fats) if fat_index is None else (fat_index,):
                    self.fat[f][c] = cl[i + 1] if i + 1 < len(cl) else 0xFFFFFFFF
        return cl

    def write_clusters(self, clusters, data):
        for i, c in enumerate(clusters):
            piece = data[i * self.bpc:(i + 1) * self.bpc]
            self.img[self.off(c):self.off(c) + len(piece)] = piece

    def read_clusters(self, clusters, n):
        return b"".join(bytes(self.img[self.off(c):self.off(c) + self.bpc]) for c in clusters)[:n]

    # --- finish -------------------------------------------------------------
    def finish(self, volume_flags=None):
        root_entries = bytearray()
        if self.label is not None:
            u = utf16_units(self.label)
            e = bytearray(32)
            e[0], e[1] = 0x83, len(u)
            struct.pack_into(f"<{len(u)}H", e, 2, *u)
            root_entries += e
        for i in range(self.fats):
            e = bytearray(32)
            e[0], e[1] = 0x81, i
            struct.pack_into("<IQ", e, 20, self.bitmap_clusters[i][0], len(self.bitmap[i]))
            root_entries += e
        e = bytearray(32)
        e[0] = 0x82
        struct.pack_into("<I", e, 4, table_checksum(UPCASE_TABLE))
        struct.pack_into("<IQ", e, 20, self.upcase_clusters[0], len(UPCASE_TABLE))
        root_entries += e
        self.root.prefix = bytes(root_entries)
        for d in self.dirs:
            d.flush()
        for i in range(self.fats):
            self.write_clusters(self.bitmap_clusters[i], bytes(self.bitmap[i]))
            base = (self.fat_offset + i * self.fat_length) * self.bps
            raw = struct.pack(f"<{len(self.fat[i])}I", *self.fat[i])
            self.img[base:base + len(raw)] = raw
        flags = (self.active & 1) if volume_flags is None else volume_flags
        used = sum(bin(b).count("1") for b in self.bitmap[self.active])
        s = bytearray(self.bps)
        s[0:3] = b"\xEB\x76\x90"
        s[3:11] = b"EXFAT   "
        struct.pack_into("<QQIIIIII", s, 64, 0, self.total_sectors, self.fat_offset, self.fat_length,
                         self.heap_offset, self.cluster_count, self.root.clusters[0], self.serial)
        struct.pack_into("<HHBBBBB", s, 104, 0x0100, flags, self.bps.bit_length() - 1,
                         self.spc.bit_length() - 1, self.fats, 0x80, used * 100 // self.cluster_count)
        s[510], s[511] = 0x55, 0xAA
        region = bytearray(12 * self.bps)
        region[0:self.bps] = s
        for k in range(1, 9):  # extended boot sectors carry only their signature
            struct.pack_into("<I", region, k * self.bps + self.bps - 4, 0xAA550000)
        csum = boot_checksum(region[:11 * self.bps])
        region[11 * self.bps:] = struct.pack("<I", csum) * (self.bps // 4)
        self.img[0:len(region)] = region
        self.img[len(region):2 * len(region)] = region
        return bytes(self.img)


class Dir:
    def __init__(self, image, clusters, parent):
        self.image, self.clusters, self.parent = image, clusters, parent
        self.sets = []  # [bytearray of the set]
        self.prefix = b""

    def add(self, name, data=b"", attrs=ATTR_ARCHIVE, clusters=None, no_fat_chain=False, valid=None,
            size=None, times=None, is_dir=False, first_cluster=None, fat_index=None):
        """Writes a file (or folder) and its entry set; returns a handle for later changes."""
        im = self.image
        bpc = im.bpc
        length = len(data) if size is None else size
        if is_dir:
            attrs = ATTR_DIR
        n = -(-length // bpc)
        if clusters is None and n:
            clusters = im.take(n)
        clusters = clusters or []
        if clusters:
            im.alloc_chain(n, clusters=clusters, chain=not no_fat_chain, fat_index=fat_index)
            im.write_clusters(clusters, data)
        first = first_cluster if first_cluster is not None else (clusters[0] if clusters else 0)
        units = utf16_units(name)
        names = -(-len(units) // 15)
        e = bytearray(32 * (2 + names))
        e[0], e[1] = 0x85, 1 + names
        struct.pack_into("<H", e, 4, attrs)
        t = times or {}
        c_stamp, c10 = t.get("created", timestamp(2023, 4, 1, 12, 0, 0))
        m_stamp, m10 = t.get("modified", timestamp(2023, 4, 1, 12, 0, 0))
        a_stamp, _ = t.get("accessed", timestamp(2023, 4, 1, 12, 0, 0))
        off = t.get("utc_offset", utc_offset_byte(0))
        struct.pack_into("<IIIBBBBB", e, 8, c_stamp, m_stamp, a_stamp, c10 + t.get("c10", 0), m10 + t.get("m10", 0),
                         off, off, off)
        s = 32
        e[s] = 0xC0
        e[s + 1] = 0x01 | (0x02 if no_fat_chain else 0)
        e[s + 3] = len(units)
        struct.pack_into("<H", e, s + 4, name_hash(units))
        struct.pack_into("<Q", e, s + 8, length if valid is None else valid)
        struct.pack_into("<IQ", e, s + 20, first, length)
        for k in range(names):
            p = 64 + 32 * k
            e[p] = 0xC1
            piece = units[k * 15:(k + 1) * 15]
            struct.pack_into(f"<{len(piece)}H", e, p + 2, *piece)
        struct.pack_into("<H", e, 2, set_checksum(e))
        self.sets.append(e)
        h = Handle(self, e, clusters, no_fat_chain)
        if is_dir:
            h.dir = Dir(im, clusters, self)
            im.dirs.append(h.dir)
        return h

    def flush(self):
        im = self.image
        body = bytearray(self.prefix)
        for e in self.sets:
            body += e
        cap = len(self.clusters) * im.bpc
        if len(body) > cap:
            raise ValueError("folder too small for its entries")
        body += bytes(cap - len(body))
        im.write_clusters(self.clusters, bytes(body))


class Handle:
    def __init__(self, parent, entry, clusters, no_fat_chain):
        self.parent, self.entry, self.clusters, self.no_fat_chain = parent, entry, clusters, no_fat_chain
        self.dir = None

    def delete(self, keep_chain=True, free=True):
        """Clears the in-use bits of the set and frees its clusters (the chain stays by default)."""
        e = self.entry
        for k in range(0, len(e), 32):
            e[k] &= 0x7F
        im = self.parent.image
        if free:
            for c in self.clusters:
                im.mark(c, False)
        if not keep_chain:
            for f in im.fat:
                for c in self.clusters:
                    f[c] = 0
