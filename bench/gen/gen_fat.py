#!/usr/bin/env python3
"""Makes a large FAT32 image for the listing benchmarks.

mkfs.fat formats a sparse image (boot sector, FSInfo, backup boot sector);
this script then writes the folder tree, long-name entries, both FATs and
FSInfo directly: copying 100,000 files in one by one with mtools takes too
long. File data clusters are allocated in the FAT but never written (zeros,
sparse on disk). Deleted entries are marked 0xE5 (long-name slots too) and
their clusters are free in the FAT. Same arguments, same bytes.

    gen_fat.py OUT.img --entries 100000 [--seed 6]
"""
import array
import math
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import names  # noqa: E402

CLUSTER = 4096
EOC = 0x0FFFFFFF
SFN_OK = re.compile(r'^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$')


class Obj:
    __slots__ = ('is_dir', 'parent', 'name', 'deleted', 'size', 'runs', 'children',
                 'date', 'time', 'sfn')


def plan(n, rng):
    root = Obj()
    root.children, root.parent, root.deleted, root.is_dir = [], None, False, True
    dirs, taken, objs = [root], {id(root): set()}, []
    for i in range(n):
        o = Obj()
        o.is_dir = rng.random() < 0.08
        o.parent = dirs[rng.randrange(len(dirs))]
        o.name = names.unique((names.folder_name if o.is_dir else names.file_name)(rng, i),
                              taken[id(o.parent)], limit=90)
        o.deleted = o.parent.deleted or rng.random() < (0.01 if o.is_dir else 0.08)
        o.size = 0 if o.is_dir else min(int(math.exp(rng.gauss(8.5, 1.5))), 16 << 20)
        o.date = ((rng.randint(2005, 2026) - 1980) << 9) | (rng.randint(1, 12) << 5) | rng.randint(1, 28)
        o.time = (rng.randint(0, 23) << 11) | (rng.randint(0, 59) << 5) | rng.randint(0, 29)
        o.children, o.runs = [], []
        o.parent.children.append(o)
        if o.is_dir:
            dirs.append(o)
            taken[id(o)] = set()
        objs.append(o)
    return root, objs


def short_name(o, k):
    """8.3 alias: the name itself when it is a valid upper-case 8.3 name,
    else a numbered basis like Windows makes."""
    if SFN_OK.match(o.name):
        stem, _, ext = o.name.partition('.')
        return (stem.ljust(8) + ext.ljust(3)).encode('ascii'), False
    stem, dot, ext = o.name.rpartition('.')
    if not dot:
        stem, ext = o.name, ''
    clean = lambda s: re.sub(r'[^A-Z0-9_]', '', s.upper())  # noqa: E731
    suffix = '~%d' % k
    base = (clean(stem) or 'X')[:8 - len(suffix)] + suffix
    return (base.ljust(8) + clean(ext)[:3].ljust(3)).encode('ascii'), True


def checksum(sfn):
    s = 0
    for b in sfn:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def lfn_slots(name):
    return -(-len(name.encode('utf-16le')) // 26)


def entries_for(o, k):
    sfn, need_lfn = short_name(o, k)
    out = []
    if need_lfn:
        u = name_units = o.name.encode('utf-16le')
        n = lfn_slots(o.name)
        u = name_units + (b'\0\0' if len(name_units) < n * 26 else b'')
        u = u.ljust(n * 26, b'\xff')
        cs = checksum(sfn)
        for seq in range(n, 0, -1):
            chunk = u[(seq - 1) * 26:seq * 26]
            order = seq | (0x40 if seq == n else 0)
            out.append(struct.pack('<B10sBBB12sH4s', order, chunk[:10], 0x0F, 0, cs,
                                   chunk[10:22], 0, chunk[22:26]))
    first = o.runs[0][0] if o.runs else 0
    out.append(sfn_entry(sfn, 0x10 if o.is_dir else 0x20, first, o.size, o.date, o.time))
    if o.deleted:
        out = [b'\xe5' + e[1:] for e in out]
    return out


def sfn_entry(sfn, attr, cluster, size, date, time):
    return struct.pack('<11sBBBHHHHHHHI', sfn, attr, 0, 0, time, date, date,
                       cluster >> 16, time, date, cluster & 0xFFFF, size)


def main():
    args, rng = names.parse_args(__doc__, '--entries', 'files and folders in the tree')
    root, objs = plan(args.entries, rng)

    # Directory sizes in slots, then clusters for everything in creation order.
    def dir_clusters(d):
        slots = (0 if d is root else 2) + 1 + sum(
            (lfn_slots(c.name) if short_name(c, 1)[1] else 0) + 1 for c in d.children)
        return max(1, -(-slots * 32 // CLUSTER))
    need = sum(dir_clusters(o) for o in objs if o.is_dir) + dir_clusters(root) + \
        sum(-(-o.size // CLUSTER) + 2 for o in objs if not o.is_dir)
    total_bytes = max(512 << 20, int(math.ceil(need * CLUSTER * 1.1 / (64 << 20))) * (64 << 20))
    if os.path.exists(args.out):
        os.unlink(args.out)
    with open(args.out, 'wb') as f:
        f.truncate(total_bytes)
    subprocess.run(['mkfs.fat', '-F', '32', '-S', '512', '-s', str(CLUSTER // 512), '-n', 'BENCH',
                    '-i', '20260606', '--invariant', args.out], check=True, stdout=subprocess.DEVNULL)

    f = open(args.out, 'r+b')
    boot = f.read(512)
    bps, spc, reserved, nfats = struct.unpack_from('<HBHB', boot, 11)
    total_sectors = struct.unpack_from('<I', boot, 32)[0]
    fatsz, _, _, root_cluster, fsinfo = struct.unpack_from('<IHHIH', boot, 36)
    assert bps * spc == CLUSTER and root_cluster == 2
    data_start = (reserved + nfats * fatsz) * bps
    nclusters = (total_sectors - reserved - nfats * fatsz) // spc
    fat = array.array('I', [0]) * (nclusters + 2)
    f.seek(reserved * bps)
    fat[0], fat[1] = struct.unpack('<II', f.read(8))
    f.seek(data_start)
    label = f.read(32)

    nxt = [3]

    def alloc(n, used, fragment=False):
        runs = []
        pieces = rng.randint(2, min(5, n)) if fragment else 1
        cuts = sorted(rng.sample(range(1, n), pieces - 1)) if pieces > 1 else []
        for a, b in zip([0] + cuts, cuts + [n]):
            runs.append((nxt[0], b - a))
            nxt[0] += b - a
            if fragment:
                nxt[0] += rng.randint(1, 8)
        if used:
            chain = [c for s, m in runs for c in range(s, s + m)]
            for c, d in zip(chain, chain[1:]):
                fat[c] = d
            fat[chain[-1]] = EOC
        return runs

    root.runs = [(2, 1)]
    fat[2] = EOC
    extra = dir_clusters(root) - 1
    if extra:
        more = alloc(extra, True)
        fat[2] = more[0][0]
        root.runs += more
    stats = dict(files=0, dirs=0, deleted=0, fragmented=0)
    for o in objs:
        if o.is_dir:
            o.runs = alloc(dir_clusters(o), not o.deleted)
        elif o.size:
            c = -(-o.size // CLUSTER)
            o.runs = alloc(c, not o.deleted, fragment=c >= 4 and rng.random() < 0.05)
        stats['dirs' if o.is_dir else 'files'] += 1
        stats['deleted'] += o.deleted
        stats['fragmented'] += len(o.runs) > 1
    assert nxt[0] < nclusters + 2, 'image too small'

    def write_dir(d):
        slots = []
        if d is root:
            if label[11] == 0x08:
                slots.append(label)
        else:
            first = d.runs[0][0]
            up = d.parent.runs[0][0] if d.parent is not root else 0
            slots.append(sfn_entry(b'.          ', 0x10, first, 0, d.date, d.time))
            slots.append(sfn_entry(b'..         ', 0x10, up, 0, d.date, d.time))
        for k, c in enumerate(d.children, 1):
            slots += entries_for(c, k)
        data = b''.join(slots)
        pos = 0
        for s, m in d.runs:
            f.seek(data_start + (s - 2) * CLUSTER)
            f.write(data[pos:pos + m * CLUSTER].ljust(m * CLUSTER, b'\0'))
            pos += m * CLUSTER

    write_dir(root)
    for o in objs:
        if o.is_dir:
            write_dir(o)
    fat_bytes = fat.tobytes()
    for i in range(nfats):
        f.seek((reserved + i * fatsz) * bps)
        f.write(fat_bytes)
    free = sum(1 for c in range(2, nclusters + 2) if fat[c] == 0)
    f.seek(fsinfo * bps + 488)
    f.write(struct.pack('<II', free, nxt[0]))
    f.close()
    stats.update(entries=args.entries, image_bytes=total_bytes)
    print(' '.join('%s=%s' % kv for kv in stats.items()))


if __name__ == '__main__':
    main()
