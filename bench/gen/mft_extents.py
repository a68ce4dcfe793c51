#!/usr/bin/env python3
"""Prints the byte extents of $MFT's data in an NTFS image, one 'offset length'
per line, so that a benchmark can time a raw read of exactly the MFT bytes.
Opens the image read-only."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntfslib import AT_DATA, CLUSTER, REC, Image  # noqa: E402

img = Image(sys.argv[1])
left = struct.unpack_from('<Q', Image.attr(img.rec0_attrs, AT_DATA), 0x30)[0]
for lcn, n in img.mft_runs:
    length = min(n * CLUSTER, left)
    if length > 0:
        print(lcn * CLUSTER, length)
    left -= length
assert REC == 1024
