#!/usr/bin/env python3
"""Sets numeric fields of the unnamed non-resident $DATA attribute of MFT records in a
sound NTFS image, the way a hostile or damaged volume would hold them, and writes the
result as a reproducer for the volume fuzz harness.

    set_field.py IMAGE OUT RECORD:OFFSET=VALUE [RECORD:OFFSET=VALUE ...]

OFFSET is the field's offset in the attribute header (0x18 last VCN, 0x28 allocated size,
0x30 real size, 0x38 initialized size); VALUE is a number or max63 (2^63 - 1). Only the
boot sector and the $MFT records up to the highest one named are kept; the rest of the
image is zeros, so the reproducer stays small (the harness zero-extends its input).
Fields are checked to lie outside the update-sequence slots.
"""
import struct
import sys

from damage import AT_DATA, Volume, attributes

KEEP_AFTER = 16  # records kept past the highest patched one (parents, neighbours)


def unnamed_nonresident_data(rec):
    for off, typ, _ in attributes(rec):
        if typ == AT_DATA and rec[off + 8] == 1 and rec[off + 9] == 0:
            return off
    raise SystemExit("record has no unnamed non-resident $DATA")


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)
    vol = Volume(open(argv[1], "rb").read())
    top = 0
    for assignment in argv[3:]:
        where, value = assignment.split("=")
        record, offset = (int(x, 0) for x in where.split(":"))
        value = (1 << 63) - 1 if value == "max63" else int(value, 0)
        rec = vol.read(record)
        at = unnamed_nonresident_data(rec) + offset
        if any((at + i) % 512 >= 510 for i in range(8)):
            raise SystemExit(f"{assignment}: field overlaps an update-sequence slot")
        struct.pack_into("<Q", rec, at, value)
        vol.write(record, rec)
        top = max(top, record)
    end = vol.offset(top + KEEP_AFTER)
    out = bytearray(len(vol.data))
    out[:512] = vol.data[:512]
    start = vol.offset(0)
    out[start:end] = vol.data[start:end]
    with open(argv[2], "wb") as f:
        f.write(bytes(out[:end]))


if __name__ == "__main__":
    main(sys.argv)
