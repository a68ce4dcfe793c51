#!/usr/bin/env python3
"""Makes a large NTFS image for the listing benchmarks.

mkntfs formats a sparse image (system files 0-26, $LogFile, $Secure, $UpCase
are the real thing); this script then extends $MFT and writes the user
records, the $I30 B-trees, $MFT's bitmap, $MFTMirr and $Bitmap directly,
because creating a million files through a file-system writer takes hours.
File data clusters are allocated but never written (they read as zeros and
stay sparse on disk). Same arguments, same bytes.

$MFT is written in slices as its records are made and index blocks as each
folder is built, so memory is the plan of objects (about 600 bytes a record)
plus a 64 MiB buffer: 10 million records peak at 5.9 GiB.

    gen_ntfs.py OUT.img --records 100000 [--seed 6]
"""
import gc
import math
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import names  # noqa: E402
from ntfslib import (AT_BITMAP, AT_DATA, AT_FN, AT_IALLOC, AT_IROOT, AT_SI, CLUSTER,  # noqa: E402
                     IBLOCK, NTFS_EPOCH_2023, REC, Image, attributes, build_index,
                     decode_runs, end_entry, file_name, index_block, index_root, nonresident,
                     parse_index_entries, record, resident, resident_value, std_info,
                     apply_fixup)

FIRST_USER = 64          # records 27..63 stay formatted and unused, as on a fresh volume
ROOT = 5
YEAR = 365 * 86400 * 10**7
MFT_SLICE = 64 << 20     # $MFT is built and written this many bytes at a time
NO_RUNS = ()


class Obj:
    # Ten million of these must fit in a few GiB: slots, and 'children' is
    # set on folders only; runs is a tuple, shared when empty.
    __slots__ = ('rec', 'seq', 'is_dir', 'parent', 'name', 'deleted', 'size', 'runs',
                 'resident', 'time', 'children')


def plan(n_records, rng):
    objs = []
    dirs = [None]                       # None stands for the root folder
    taken = {None: set()}
    for i in range(n_records - FIRST_USER):
        o = Obj()
        o.rec = FIRST_USER + i
        o.seq = rng.randint(1, 6)
        o.is_dir = rng.random() < 0.05
        o.parent = dirs[rng.randrange(len(dirs))]
        o.name = names.unique((names.folder_name if o.is_dir else names.file_name)(rng, i),
                              taken[o.parent])
        parent_deleted = o.parent is not None and o.parent.deleted
        o.deleted = parent_deleted or rng.random() < (0.01 if o.is_dir else 0.07)
        o.time = NTFS_EPOCH_2023 - 3 * YEAR + rng.randrange(3 * YEAR)
        o.runs = NO_RUNS
        o.resident = False
        o.size = 0
        if o.is_dir:
            o.children = []
            dirs.append(o)
            taken[o] = set()
        else:
            if rng.random() < 0.15:
                o.resident = True
                o.size = rng.randint(0, 400)
            else:
                o.size = min(int(math.exp(rng.gauss(9.0, 1.4))) + 700, 64 << 20)
        if not o.deleted and o.parent is not None:
            o.parent.children.append(o)
        objs.append(o)
    return objs


class Allocator:
    """Hands out free clusters in volume order from the $Bitmap mkntfs wrote."""

    def __init__(self, bitmap, total):
        self.bm = bitmap
        self.extents = [(m.start() * 8, (m.end() - m.start()) * 8)
                        for m in re.finditer(b'\0+', bytes(bitmap))]
        self.extents = [(s, min(n, total - s)) for s, n in self.extents if s < total]
        self.i = 0

    def mark(self, start, n):
        end = start + n
        while start < end and start % 8:
            self.bm[start // 8] |= 1 << (start % 8)
            start += 1
        while end > start and end % 8:
            end -= 1
            self.bm[end // 8] |= 1 << (end % 8)
        if end > start:
            self.bm[start // 8:end // 8] = b'\xff' * ((end - start) // 8)

    def skip(self, n):
        s, m = self.extents[self.i]
        n = min(n, m)
        self.extents[self.i] = (s + n, m - n)

    def alloc(self, n, used=True):
        runs = []
        while n:
            while self.extents[self.i][1] == 0:
                self.i += 1
            s, m = self.extents[self.i]
            take = min(n, m)
            runs.append((s, take))
            self.extents[self.i] = (s + take, m - take)
            if used:
                self.mark(s, take)
            n -= take
        return runs


def ref(o, root_seq):
    if o is None:
        return ROOT | root_seq << 48
    return o.rec | o.seq << 48


def fn_value(o, root_seq):
    alloc = 0 if o.resident or o.is_dir else sum(n for _, n in o.runs) * CLUSTER
    flags = 0x10000000 if o.is_dir else 0x20
    return file_name(ref(o.parent, root_seq), o.time, alloc, 0 if o.is_dir else o.size,
                     flags, o.name)


def build_dir(key_items, room, alloc, img):
    """Index attributes for a folder whose entries (sorted) are key_items; its
    index blocks are written at once. Returns (attributes, index blocks)."""
    entries, large, blocks = build_index(key_items, room)
    attrs = [resident(AT_IROOT, index_root(entries, large), 3, '$I30')]
    if blocks:
        runs = alloc.alloc(len(blocks))
        data = b''.join(index_block(v, e, c) for v, (e, c) in enumerate(blocks))
        img.write_runs(runs, data)
        bm = bytearray((len(blocks) + 63) // 64 * 8)
        for v in range(len(blocks)):
            bm[v // 8] |= 1 << (v % 8)
        attrs += [nonresident(AT_IALLOC, runs, len(data), 4, '$I30'),
                  resident(AT_BITMAP, bytes(bm), 5, '$I30')]
    return attrs, len(blocks)


class MftWriter:
    """Takes the records in order and writes them at their place in $MFT's
    runs, MFT_SLICE bytes at a time, so the whole table is never in memory."""

    def __init__(self, img, runs):
        self.img, self.runs = img, runs
        self.start = 0
        self.buf = bytearray()

    def add(self, rec):
        self.buf += rec
        if len(self.buf) >= MFT_SLICE:
            self.flush()

    def flush(self):
        self.img.write_runs(self.runs, self.buf, self.start)
        self.start += len(self.buf)
        self.buf = bytearray()


def sort_items(items):
    items.sort(key=lambda it: it[0])
    return items


def main():
    # Millions of long-lived objects and no garbage cycles to collect: the
    # collector's full passes would only cost time.
    gc.disable()
    args, rng = names.parse_args(__doc__, '--records', 'MFT records in the image')
    n = args.records
    objs = plan(n, rng)

    data_clusters = sum(-(-o.size // CLUSTER) for o in objs if not o.is_dir and not o.resident)
    # data, fragment gaps (at most 8 clusters each), $MFT, index blocks, system files
    est = data_clusters * 1.1 + n * 3 + n // 4 + n * 600 // CLUSTER + (512 << 20) // CLUSTER
    volume_bytes = int(math.ceil(est * CLUSTER / (1 << 30))) << 30
    if os.path.exists(args.out):
        os.unlink(args.out)
    with open(args.out, 'wb') as f:
        f.truncate(volume_bytes)
    subprocess.run(['mkntfs', '-F', '-Q', '-T', '-q', '-c', str(CLUSTER), '-s', '512',
                    '-L', 'bench', args.out], check=True, stderr=subprocess.DEVNULL)

    img = Image(args.out, writable=True)
    rec6 = img.read_record(6)
    vb_attr = Image.attr(attributes(rec6), AT_DATA)
    vb_runs = decode_runs(vb_attr)
    vb_size = struct.unpack_from('<Q', vb_attr, 0x30)[0]
    vbitmap = img.read_runs(vb_runs, vb_size)
    alloc = Allocator(vbitmap, img.total_clusters)

    # $MFT grows by a second run, its bitmap moves to a new, larger run.
    old_mft = img.mft_runs
    old_clusters = sum(c for _, c in old_mft)
    mft_clusters = -(-n * REC // CLUSTER)
    new_mft = old_mft + alloc.alloc(mft_clusters - old_clusters)
    mbm_size = (n + 63) // 64 * 8
    mbm_runs = alloc.alloc(-(-mbm_size // CLUSTER))
    rec0 = img.read_record(0)
    old_mbm_attr = Image.attr(img.rec0_attrs, AT_BITMAP)
    mft_bitmap = bytearray(mbm_size)
    mft_bitmap[:8] = img.read_runs(decode_runs(old_mbm_attr), 8)

    # File data: in record order, fragmented files leave free gaps between pieces.
    for o in objs:
        if o.is_dir or o.resident:
            continue
        clusters = -(-o.size // CLUSTER)
        if clusters >= 4 and rng.random() < 0.10:
            pieces = rng.randint(2, min(5, clusters))
            cuts = sorted(rng.sample(range(1, clusters), pieces - 1))
            runs = []
            for a, b in zip([0] + cuts, cuts + [clusters]):
                runs += alloc.alloc(b - a, used=not o.deleted)
                alloc.skip(rng.randint(1, 8))
            o.runs = tuple(runs)
        else:
            o.runs = tuple(alloc.alloc(clusters, used=not o.deleted))

    root_rec = img.read_record(ROOT)
    root_seq = struct.unpack_from('<H', root_rec, 0x10)[0]
    sec_id = struct.unpack_from('<I', resident_value(Image.attr(attributes(root_rec), AT_SI)), 0x34)[0] \
        if len(resident_value(Image.attr(attributes(root_rec), AT_SI))) >= 72 else 0x100

    # Everything mkntfs wrote that is kept is read before the first write:
    # the root folder's system entries, records 0-26 and $MFTMirr's place.
    rattrs = attributes(root_rec)
    sys_entries = parse_index_entries(resident_value(Image.attr(rattrs, AT_IROOT, '$I30')), 32,
                                      len(resident_value(Image.attr(rattrs, AT_IROOT, '$I30'))))
    ia = Image.attr(rattrs, AT_IALLOC, '$I30')
    blk = img.read_runs(decode_runs(ia), struct.unpack_from('<Q', ia, 0x30)[0])
    for b in range(0, len(blk), IBLOCK):
        ib = apply_fixup(bytearray(blk[b:b + IBLOCK]))
        eo, il = struct.unpack_from('<II', ib, 0x18)
        sys_entries += parse_index_entries(ib, 0x18 + eo, 0x18 + il)
    system_recs = [img.pread(img.record_offset(r), REC) for r in range(27)]
    mirr = decode_runs(Image.attr(attributes(img.read_record(1)), AT_DATA))

    # $MFT itself: new data run list and bitmap; the mirror follows records 0-3.
    keep0 = [raw for t, _, raw in img.rec0_attrs if t in (AT_SI, AT_FN)]
    ids = {t: struct.unpack_from('<H', raw, 14)[0] for t, _, raw in img.rec0_attrs}
    system_recs[0] = record(0, struct.unpack_from('<H', rec0, 0x10)[0], 1,
                            keep0 + [nonresident(AT_DATA, new_mft, n * REC, ids[AT_DATA]),
                                     nonresident(AT_BITMAP, mbm_runs, mbm_size, ids[AT_BITMAP])])
    img.mft_runs = new_mft
    mft = MftWriter(img, new_mft)
    # The root folder's record is rewritten once its index is known (last).
    for r in range(min(27, n)):
        mft.add(system_recs[r])
    for r in range(27, min(FIRST_USER, n)):
        mft.add(record(r, 0, 0, []))
    stats = dict(files=0, dirs=0, deleted=0, resident=0, fragmented=0, index_blocks=0)

    for o in objs:
        fn = fn_value(o, root_seq)
        si = resident(AT_SI, std_info(o.time, 0x20 if not o.is_dir else 0, sec_id), 0)
        fna = resident(AT_FN, fn, 2, indexed=True)
        attrs = [si, fna]
        if o.is_dir:
            room = REC - 0x38 - 8 - len(si) - len(fna) - 64 - 96 - 48
            items = sort_items([(c.name.upper(), ref(c, root_seq), fn_value(c, root_seq), None)
                                for c in o.children])
            dattrs, nblocks = build_dir(items, room, alloc, img) if not o.deleted else \
                ([resident(AT_IROOT, index_root(end_entry(), False), 3, '$I30')], 0)
            attrs += dattrs
            stats['index_blocks'] += nblocks
        elif o.resident:
            room = REC - 0x38 - 8 - len(si) - len(fna) - 24
            o.size = min(o.size, room - 8)
            body = (o.name.encode('utf-8') * (o.size // max(len(o.name), 1) + 1))[:o.size]
            attrs.append(resident(AT_DATA, body, 1))
        else:
            attrs.append(nonresident(AT_DATA, o.runs, o.size, 1))
        flags = (0 if o.deleted else 1) | (2 if o.is_dir else 0)
        mft.add(record(o.rec, o.seq + (1 if o.deleted else 0), flags, attrs))
        if not o.deleted:
            mft_bitmap[o.rec // 8] |= 1 << (o.rec % 8)
        stats['dirs' if o.is_dir else 'files'] += 1
        stats['deleted'] += o.deleted
        stats['resident'] += o.resident
        stats['fragmented'] += len(o.runs) > 1
    mft.flush()

    # Root folder: system entries mkntfs made, plus the top-level user objects.
    items = [(key[66:66 + 2 * key[64]].decode('utf-16le').upper(), r, key, None) for r, key in sys_entries]
    items += [(o.name.upper(), ref(o, root_seq), fn_value(o, root_seq), None)
              for o in objs if o.parent is None and not o.deleted]
    keep = [raw for t, _, raw in rattrs if t < AT_IROOT]
    room = REC - 0x38 - 8 - sum(map(len, keep)) - 64 - 96 - 48
    dattrs, _ = build_dir(sort_items(items), room, alloc, img)
    img.pwrite(img.record_offset(ROOT), record(ROOT, root_seq, 3, keep + dattrs,
                                                struct.unpack_from('<H', root_rec, 0x12)[0]))

    img.write_runs(mbm_runs, mft_bitmap)
    img.write_runs(mirr, b''.join(system_recs[:4]))
    img.write_runs(vb_runs, vbitmap)
    img.f.close()
    stats.update(records=n, volume_bytes=volume_bytes)
    print(' '.join('%s=%s' % kv for kv in stats.items()))


if __name__ == '__main__':
    main()
