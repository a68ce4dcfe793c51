#!/usr/bin/env python3
"""Writes a sparse synthetic NTFS image with a large MFT, for measuring the reader's open and
list-all-deleted time and memory per record.  Not a full file system: boot sector, $MFT (one
run), $Bitmap, the root, 1000 folders and N files (every second one deleted), each file with
standard information, a Win32 name and one non-resident data run.

    make_synthetic_mft.py IMAGE [RECORDS]
"""
import struct
import sys

CLUSTER = 4096
REC = 1024
TOTAL_CLUSTERS = 1 << 21  # 8 GiB apparent size, sparse
MFT_LCN = 16
FOLDERS = 1000
FIRST_FOLDER = 24


def fixup(rec):
    # USA at 0x30, count 3, USN 1; the protected words are zero in the record image.
    struct.pack_into("<HHH", rec, 0x30, 1, rec[510] | rec[511] << 8, rec[1022] | rec[1023] << 8)
    struct.pack_into("<H", rec, 510, 1)
    struct.pack_into("<H", rec, 1022, 1)


def header(rec, seq, flags):
    rec[0:4] = b"FILE"
    struct.pack_into("<HH", rec, 4, 0x30, 3)
    struct.pack_into("<H", rec, 0x10, seq)
    struct.pack_into("<H", rec, 0x12, 1)
    struct.pack_into("<H", rec, 0x14, 0x38)
    struct.pack_into("<H", rec, 0x16, flags)
    struct.pack_into("<I", rec, 0x1C, REC)


def attr_si(rec, at):
    struct.pack_into("<IIBBHHH", rec, at, 0x10, 0x60, 0, 0, 0, 0, 0)
    struct.pack_into("<IH", rec, at + 0x10, 0x48, 0x18)
    struct.pack_into("<QQQQI", rec, at + 0x18, 132000000000000000, 132000000000000000, 0, 132000000000000000, 0x20)
    return at + 0x60


def attr_fn(rec, at, parent, parent_seq, name, flags=0x20):
    n = name.encode("utf-16-le")
    vlen = 0x42 + len(n)
    alen = (0x18 + vlen + 7) & ~7
    struct.pack_into("<IIBBHHH", rec, at, 0x30, alen, 0, 0, 0, 0, 1)
    struct.pack_into("<IH", rec, at + 0x10, vlen, 0x18)
    v = at + 0x18
    struct.pack_into("<Q", rec, v, parent | (parent_seq << 48))
    struct.pack_into("<I", rec, v + 0x38, flags)
    rec[v + 0x40] = len(name)
    rec[v + 0x41] = 1
    rec[v + 0x42:v + 0x42 + len(n)] = n
    return at + alen


def attr_data_nonres(rec, at, lcn, clusters, size):
    runs = bytes([0x41, clusters & 0xFF]) + struct.pack("<I", lcn) + b"\0\0"
    alen = 0x40 + 8
    struct.pack_into("<IIBBHHH", rec, at, 0x80, alen, 1, 0, 0x40, 0, 2)
    struct.pack_into("<QQH", rec, at + 0x10, 0, clusters - 1, 0x40)
    struct.pack_into("<QQQ", rec, at + 0x28, clusters * CLUSTER, size, size)
    rec[at + 0x40:at + 0x48] = runs
    return at + alen


def end(rec, at):
    struct.pack_into("<I", rec, at, 0xFFFFFFFF)
    struct.pack_into("<I", rec, 0x18, at + 8)


def main():
    path = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    total_records = FIRST_FOLDER + FOLDERS + n
    mft_clusters = (total_records * REC + CLUSTER - 1) // CLUSTER
    bitmap_lcn = MFT_LCN + mft_clusters
    bitmap_bytes = TOTAL_CLUSTERS // 8
    bitmap_clusters = bitmap_bytes // CLUSTER
    data_lcn = bitmap_lcn + bitmap_clusters
    with open(path, "wb") as f:
        f.truncate(TOTAL_CLUSTERS * CLUSTER)
        boot = bytearray(512)
        boot[3:11] = b"NTFS    "
        struct.pack_into("<HB", boot, 0x0B, 512, CLUSTER // 512)
        struct.pack_into("<QQQ", boot, 0x28, TOTAL_CLUSTERS * (CLUSTER // 512) - 1, MFT_LCN, 2)
        struct.pack_into("<bxxxb", boot, 0x40, -10, 1)
        boot[510:512] = b"\x55\xAA"
        f.seek(0)
        f.write(boot)
        # bitmap: everything up to the data area is in use; file clusters of live files too
        bm = bytearray(bitmap_bytes)
        for c in range(data_lcn):
            bm[c >> 3] |= 1 << (c & 7)
        f.seek(MFT_LCN * CLUSTER)
        buf = bytearray()
        for i in range(total_records):
            rec = bytearray(REC)
            if i == 0:
                header(rec, 1, 1)
                at = attr_si(rec, 0x38)
                at = attr_fn(rec, at, 5, 5, "$MFT", 6)
                runs = bytes([0x44]) + struct.pack("<I", mft_clusters) + struct.pack("<I", MFT_LCN) + b"\0\0\0"
                alen = 0x40 + 16
                struct.pack_into("<IIBBHHH", rec, at, 0x80, alen, 1, 0, 0x40, 0, 2)
                struct.pack_into("<QQH", rec, at + 0x10, 0, mft_clusters - 1, 0x40)
                struct.pack_into("<QQQ", rec, at + 0x28, mft_clusters * CLUSTER, total_records * REC, total_records * REC)
                rec[at + 0x40:at + 0x40 + len(runs)] = runs
                end(rec, at + alen)
            elif i == 5:
                header(rec, 5, 3)
                at = attr_si(rec, 0x38)
                at = attr_fn(rec, at, 5, 5, ".", 0x10000006)
                end(rec, at)
            elif i == 6:
                header(rec, 6, 1)
                at = attr_si(rec, 0x38)
                at = attr_fn(rec, at, 5, 5, "$Bitmap", 6)
                runs = bytes([0x42]) + struct.pack("<H", bitmap_clusters) + struct.pack("<I", bitmap_lcn) + b"\0"
                alen = 0x40 + 8
                struct.pack_into("<IIBBHHH", rec, at, 0x80, alen, 1, 0, 0x40, 0, 2)
                struct.pack_into("<QQH", rec, at + 0x10, 0, bitmap_clusters - 1, 0x40)
                struct.pack_into("<QQQ", rec, at + 0x28, bitmap_bytes, bitmap_bytes, bitmap_bytes)
                rec[at + 0x40:at + 0x48] = runs
                end(rec, at + alen)
            elif i < FIRST_FOLDER:
                header(rec, i, 1)
                end(rec, 0x38)
            elif i < FIRST_FOLDER + FOLDERS:
                header(rec, 1, 3)
                at = attr_si(rec, 0x38)
                at = attr_fn(rec, at, 5, 5, "folder_%04d" % (i - FIRST_FOLDER), 0x10000000)
                end(rec, at)
            else:
                k = i - FIRST_FOLDER - FOLDERS
                deleted = k % 2 == 1
                header(rec, 2 if deleted else 1, 0 if deleted else 1)
                at = attr_si(rec, 0x38)
                at = attr_fn(rec, at, FIRST_FOLDER + k % FOLDERS, 1, "file_%07d.dat" % k)
                lcn = data_lcn + k
                at = attr_data_nonres(rec, at, lcn, 1, 3000)
                end(rec, at)
                if not deleted or k % 4 == 1:
                    bm[lcn >> 3] |= 1 << (lcn & 7)
            fixup(rec)
            buf += rec
            if len(buf) >= 8 << 20:
                f.write(buf)
                buf = bytearray()
        f.write(buf)
        f.seek(bitmap_lcn * CLUSTER)
        f.write(bm)


if __name__ == "__main__":
    main()
