"""Little NTFS toolkit for the benchmark image generator.

Reads and rewrites the structures mkntfs leaves behind and builds records,
attributes, run lists and $I30 B-trees. Only what the generator needs:
4 KiB clusters, 1 KiB records, 4 KiB index blocks.
"""
import struct

REC = 1024
CLUSTER = 4096
IBLOCK = 4096
END = 0xFFFFFFFF

AT_SI, AT_FN, AT_DATA = 0x10, 0x30, 0x80
AT_IROOT, AT_IALLOC, AT_BITMAP = 0x90, 0xA0, 0xB0

NTFS_EPOCH_2023 = 133170048000000000  # 2023-01-01 in 100 ns units since 1601


def apply_fixup(buf):
    uo, uc = struct.unpack_from('<HH', buf, 4)
    for i in range(1, uc):
        buf[i * 512 - 2:i * 512] = buf[uo + 2 * i:uo + 2 * i + 2]
    return buf


def protect(buf, usa_ofs, usn=1):
    """Writes the update sequence array: the last two bytes of each sector
    move into the array and are replaced by the sequence number."""
    count = len(buf) // 512
    struct.pack_into('<H', buf, usa_ofs, usn)
    tag = struct.pack('<H', usn)
    for i in range(1, count + 1):
        end = i * 512
        buf[usa_ofs + 2 * i:usa_ofs + 2 * i + 2] = buf[end - 2:end]
        buf[end - 2:end] = tag
    return buf


def attributes(rec):
    """(type, name, raw attribute bytes) for each attribute of a fixed-up record."""
    off = struct.unpack_from('<H', rec, 0x14)[0]
    out = []
    while off + 8 <= len(rec):
        t, length = struct.unpack_from('<II', rec, off)
        if t == END or length == 0:
            break
        nl, no = rec[off + 9], struct.unpack_from('<H', rec, off + 10)[0]
        name = bytes(rec[off + no:off + no + 2 * nl]).decode('utf-16le')
        out.append((t, name, bytes(rec[off:off + length])))
        off += length
    return out


def resident_value(attr):
    vl, vo = struct.unpack_from('<IH', attr, 16)
    return attr[vo:vo + vl]


def decode_runs(attr):
    """[(lcn, length)] of a non-resident attribute (no sparse runs expected)."""
    pos = struct.unpack_from('<H', attr, 0x20)[0]
    runs, lcn = [], 0
    while attr[pos]:
        h = attr[pos]
        ls, os_ = h & 15, h >> 4
        length = int.from_bytes(attr[pos + 1:pos + 1 + ls], 'little')
        delta = int.from_bytes(attr[pos + 1 + ls:pos + 1 + ls + os_], 'little', signed=True)
        lcn += delta
        runs.append((lcn, length))
        pos += 1 + ls + os_
    return runs


def _signed_len(v):
    n = 1
    while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
        n += 1
    return n


def encode_runs(runs):
    out, prev = bytearray(), 0
    for lcn, length in runs:
        delta = lcn - prev
        ls, os_ = _signed_len(length), _signed_len(delta)
        out.append(os_ << 4 | ls)
        out += length.to_bytes(ls, 'little')
        out += delta.to_bytes(os_, 'little', signed=True)
        prev = lcn
    out.append(0)
    return bytes(out)


def _pad8(b):
    return b + b'\0' * (-len(b) % 8)


def resident(atype, value, attr_id, name='', indexed=False):
    nm = name.encode('utf-16le')
    voff = (24 + len(nm) + 7) & ~7
    body = bytearray(voff) + value
    body = bytearray(_pad8(bytes(body)))
    struct.pack_into('<IIBBHHHIHBB', body, 0, atype, len(body), 0, len(name), 24,
                     0, attr_id, len(value), voff, 1 if indexed else 0, 0)
    body[24:24 + len(nm)] = nm
    return bytes(body)


def nonresident(atype, runs, data_size, attr_id, name=''):
    nm = name.encode('utf-16le')
    clusters = sum(n for _, n in runs)
    roff = (64 + len(nm) + 7) & ~7
    rl = encode_runs(runs)
    body = bytearray(_pad8(bytes(roff) + rl))
    struct.pack_into('<IIBBHHH', body, 0, atype, len(body), 1, len(name), 64, 0, attr_id)
    struct.pack_into('<QQHH4xQQQ', body, 16, 0, max(clusters - 1, 0), roff, 0,
                     clusters * CLUSTER, data_size, data_size)
    body[64:64 + len(nm)] = nm
    return bytes(body)


def std_info(t, fattr, security_id):
    return struct.pack('<QQQQIIIIIIQQ', t, t, t, t, fattr, 0, 0, 0, 0, security_id, 0, 0)


def file_name(parent_ref, t, alloc, size, flags, name, namespace=1):
    nm = name.encode('utf-16le')
    return struct.pack('<QQQQQQQIIBB', parent_ref, t, t, t, t, alloc, size, flags, 0,
                       len(nm) // 2, namespace) + nm


def record(recno, seq, flags, attrs, links=1):
    """A protected 1 KiB FILE record; attrs are already-built attribute bytes."""
    buf = bytearray(REC)
    off = 0x38
    for a in attrs:
        buf[off:off + len(a)] = a
        off += len(a)
    struct.pack_into('<I', buf, off, END)
    used = off + 8
    if used > REC:
        raise ValueError('record %d overflows (%d bytes)' % (recno, used))
    struct.pack_into('<4sHHQHHHHIIQHHI', buf, 0, b'FILE', 0x30, 3, 0, seq, links, 0x38,
                     flags, used, REC, 0, len(attrs) + 1, 0, recno)
    return protect(buf, 0x30)


def index_entry(ref, key, child=None):
    """An $I30 entry: key is a FILE_NAME value; child is the VCN of the subnode."""
    body = _pad8(key)
    length = 16 + len(body) + (8 if child is not None else 0)
    e = struct.pack('<QHHHH', ref, length, len(key), 1 if child is not None else 0, 0) + body
    if child is not None:
        e += struct.pack('<Q', child)
    return e


def end_entry(child=None):
    if child is None:
        return struct.pack('<QHHHH', 0, 16, 0, 2, 0)
    return struct.pack('<QHHHHQ', 0, 24, 0, 3, 0, child)


def _node_bytes(items, end_child):
    return b''.join(index_entry(r, k, c) for _, r, k, c in items) + end_entry(end_child)


def build_index(items, root_room):
    """Bottom-up B-tree over items sorted by collation: (sortkey, ref, key, None).

    Returns (root entries bytes, root has children, [index block bodies]) where
    each block body is (entries bytes, has children). Separators move up one
    level, as in a real $I30 tree; block VCNs are positions in the list.
    """
    blocks = []
    level, level_end = items, None
    room = IBLOCK - 0x40
    while len(_node_bytes(level, level_end)) > root_room:
        ups, cur, size = [], [], 24
        i = 0
        while i < len(level):
            it = level[i]
            esz = len(index_entry(it[1], it[2], it[3]))
            # keep room for one more entry: the last item never becomes a separator
            if cur and size + esz + 24 > room - 600 and i < len(level) - 1:
                vcn = len(blocks)
                blocks.append((_node_bytes(cur, it[3]), level_end is not None or it[3] is not None))
                ups.append((it[0], it[1], it[2], vcn))
                cur, size = [], 24
                i += 1
                continue
            cur.append(it)
            size += esz
            i += 1
        vcn = len(blocks)
        blocks.append((_node_bytes(cur, level_end), any(c is not None for *_, c in cur) or level_end is not None))
        level, level_end = ups, vcn
    return _node_bytes(level, level_end), level_end is not None, blocks


def index_root(entries, large):
    hdr = struct.pack('<IIIB3x', AT_FN, 1, IBLOCK, IBLOCK // CLUSTER)
    ih = struct.pack('<IIIB3x', 16, 16 + len(entries), 16 + len(entries), 1 if large else 0)
    return hdr + ih + entries


def index_block(vcn, entries, has_children):
    buf = bytearray(IBLOCK)
    struct.pack_into('<4sHHQQ', buf, 0, b'INDX', 0x28, IBLOCK // 512 + 1, 0, vcn)
    struct.pack_into('<IIIB', buf, 0x18, 0x28, 0x28 + len(entries), IBLOCK - 0x18,
                     1 if has_children else 0)
    buf[0x40:0x40 + len(entries)] = entries
    return protect(buf, 0x28)


def parse_index_entries(buf, start, end):
    """(ref, key) of every non-end entry between start and end."""
    out = []
    while start + 16 <= end:
        ref, length, klen, flags = struct.unpack_from('<QHHH', buf, start)
        if flags & 2 or length == 0:
            break
        out.append((ref, bytes(buf[start + 16:start + 16 + klen])))
        start += length
    return out


class Image:
    def __init__(self, path, writable=False):
        self.f = open(path, 'r+b' if writable else 'rb')
        boot = self.pread(0, 512)
        bps, spc = struct.unpack_from('<HB', boot, 11)
        assert bps * spc == CLUSTER, 'generator expects 4 KiB clusters'
        self.total_clusters = struct.unpack_from('<Q', boot, 0x28)[0] // spc
        self.mft_lcn = struct.unpack_from('<Q', boot, 0x30)[0]
        self.mft_runs = [(self.mft_lcn, 1)]
        rec0 = self.read_record(0)
        self.rec0_attrs = attributes(rec0)
        self.mft_runs = decode_runs(self.attr(self.rec0_attrs, AT_DATA))

    def pread(self, off, n):
        self.f.seek(off)
        return self.f.read(n)

    def pwrite(self, off, data):
        self.f.seek(off)
        self.f.write(data)

    def read_runs(self, runs, size):
        out = b''.join(self.pread(l * CLUSTER, n * CLUSTER) for l, n in runs)
        return bytearray(out[:size])

    def write_runs(self, runs, data, start=0):
        """Writes data at byte start of the stream the runs describe."""
        pos = -start
        for lcn, n in runs:
            run_bytes = n * CLUSTER
            if pos + run_bytes > 0:
                skip = max(-pos, 0)
                chunk = data[max(pos, 0):max(pos, 0) + run_bytes - skip]
                if not chunk:
                    break
                self.pwrite(lcn * CLUSTER + skip, chunk)
            pos += run_bytes

    def record_offset(self, recno):
        vcn, within = divmod(recno * REC, CLUSTER)
        for lcn, n in self.mft_runs:
            if vcn < n:
                return (lcn + vcn) * CLUSTER + within
            vcn -= n
        raise IndexError(recno)

    def read_record(self, recno):
        return apply_fixup(bytearray(self.pread(self.record_offset(recno), REC)))

    @staticmethod
    def attr(attrs, atype, name=''):
        for t, n, raw in attrs:
            if t == atype and n == name:
                return raw
        raise KeyError(hex(atype))
