"""Whole-disk images with MBR or GPT partition tables.

Each file system is made in a file of its own (with the partition's start as
its hidden-sector count), filled, and spliced into the disk at its start.
NTFS partitions get live files only: ntfs-3g's tools cannot delete without
mounting. faketime pins the times ntfscp writes.
"""

import json
import os
import re
import subprocess

import fatimg
from manifest import content, entry
from standard import Builder

SECTOR = 512
BASIC_DATA = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
FIXED_TIME = "2023-11-14 22:13:20"


def seeded(name, size):
    return content("partition/" + name, size)


def fat_volume(path, work, start, sectors, bits, label, tag):
    """A small FAT volume with a folder, two live files and one deleted file."""
    spc = 1
    fatimg.mkfs(path, sectors * SECTOR // 1024, bits, label, spc=spc,
                extra=("-h", str(start)))
    b = Builder(path, work)
    b.mkdir("DOCS")
    b.put("DOCS\\Partition notes.txt", seeded(tag + "/notes", 1800))
    b.put("KEEP.BIN", seeded(tag + "/keep", 5000))
    b.put("GONE.BIN", seeded(tag + "/gone", 3000))
    b.delete("GONE.BIN")
    b.finish()
    return b.entries()


def ntfs_volume(path, work, start, sectors, label, tag):
    with open(path, "wb") as fh:
        fh.truncate(sectors * SECTOR)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-T", "-s", str(SECTOR), "-p", str(start),
                    "-H", "255", "-S", "63", "-L", label, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    entries = []
    for name, size in (("alpha.bin", 7000), ("Beta notes.txt", 900)):
        data = seeded(f"{tag}/{name}", size)
        host = os.path.join(work, name)
        with open(host, "wb") as fh:
            fh.write(data)
        subprocess.run(["faketime", "-f", FIXED_TIME, "ntfscp", "-q", path, host, name],
                       check=True, stdout=subprocess.DEVNULL)
        entries.append(entry(name, data=data))
    return entries


def partition_table(disk, script):
    subprocess.run(["sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk],
                   input=script.encode(), check=True, stdout=subprocess.DEVNULL,
                   env=fatimg.ENV)
    out = subprocess.run(["sfdisk", "-J", disk], check=True, capture_output=True).stdout
    return json.loads(out)["partitiontable"]["partitions"]


def splice(disk, vol, start):
    with open(vol, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(start * SECTOR)
        dst.write(src.read())


def _index(node):
    return int(re.search(r"(\d+)$", node).group(1))


def build(path, work, table, volumes, total_sectors):
    """volumes: {partition index: ("FAT16"|"FAT32"|"NTFS", label)}."""
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as fh:
        fh.truncate(total_sectors * SECTOR)
    parts = partition_table(path, table)
    out = []
    tag = os.path.basename(path)
    for p in parts:
        idx = _index(p["node"])
        fs, label = volumes.get(idx, ("none", None))
        start, size = p["start"], p["size"]
        vol = os.path.join(work, f"p{idx}.img")
        if fs.startswith("FAT"):
            entries = fat_volume(vol, work, start, size, int(fs[3:]), label, f"{tag}/{idx}")
        elif fs == "NTFS":
            entries = ntfs_volume(vol, work, start, size, label, f"{tag}/{idx}")
        else:
            entries = None
        if entries is not None:
            splice(path, vol, start)
        ptype = p["type"]
        rec = {"index": idx, "start": start * SECTOR, "size": size * SECTOR,
               "type": ptype.upper() if "-" in ptype else f"0x{int(ptype, 16):02x}",
               "fs": fs, "entries": entries or []}
        if label:
            rec["label"] = label
        out.append(rec)
    return out


MIB = 2048  # sectors

MBR = """label: dos
label-id: 0x12345678
unit: sectors
start=2048, size=81920, type=c
start=83968, size=32768, type=7
"""

MBR_EXT = """label: dos
label-id: 0x12345679
unit: sectors
start=2048, size=8192, type=6
start=10240, type=5
size=8192, type=6
size=8192, type=6
"""

GPT = f"""label: gpt
label-id: 5A1D3C2B-0F4E-4D6A-9B8C-7E6F5A4B3C2D
unit: sectors
start=2048, size=81920, type={BASIC_DATA}, uuid=1C0A2B3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D, name="FAT32"
start=83968, size=32768, type={BASIC_DATA}, uuid=2D1B3C4E-5F60-4B7C-9D8E-0F1A2B3C4D5E, name="NTFS"
"""


def part_mbr(path, work):
    return build(path, work, MBR, {1: ("FAT32", "PARTFAT32"), 2: ("NTFS", "PARTNTFS")},
                 83968 + 32768)


def part_mbr_ext(path, work):
    return build(path, work, MBR_EXT, {1: ("FAT16", "PRIMARY16"), 5: ("FAT16", "LOGICAL5"),
                                       6: ("FAT16", "LOGICAL6")}, 10240 + 2 * 8192 + 2 * MIB)


def part_gpt(path, work):
    return build(path, work, GPT, {1: ("FAT32", "GPTFAT32"), 2: ("NTFS", "GPTNTFS")},
                 83968 + 32768 + MIB)


MBR_EBR = """label: dos
label-id: 0x1234567a
unit: sectors
start=2048, size=4096, type=1
start=6144, size=4096, type=1
start=10240, size=4096, type=1
start=14336, type=5
size=4096, type=1
size=4096, type=1
size=4096, type=1
"""


def ebr_chain(disk, ext_lba):
    """Sectors of the extended boot records, in chain order (sfdisk's own layout)."""
    out = []
    with open(disk, "rb") as fh:
        ebr = ext_lba
        while ebr not in out:
            out.append(ebr)
            fh.seek(ebr * SECTOR + 446 + 16)
            link = fh.read(16)
            if link[4] not in (0x05, 0x0F, 0x85):
                break
            ebr = ext_lba + int.from_bytes(link[8:12], "little")
    return out


def shift_slots(disk, ebr):
    """Moves the data entry of an EBR to slot 1 and its link to slot 2, as some systems write them."""
    with open(disk, "r+b") as fh:
        fh.seek(ebr * SECTOR + 446)
        slots = fh.read(64)
        fh.seek(ebr * SECTOR + 446)
        fh.write(bytes(16) + slots[0:16] + slots[16:32] + bytes(16))


def part_mbr_ebr(path, work):
    """Six FAT partitions: three primary, three logical; the second and third extended boot
    records keep their data entry in slot 1 and the link in slot 2."""
    parts = build(path, work, MBR_EBR, {i: ("FAT12", f"PART{i}") for i in (1, 2, 3, 5, 6, 7)},
                  14336 + 3 * (2048 + 4096) + MIB)
    chain = ebr_chain(path, 14336)
    assert len(chain) == 3, chain
    for ebr in chain[1:]:
        shift_slots(path, ebr)
    return parts


MAKERS = {"part-mbr": part_mbr, "part-mbr-ext": part_mbr_ext, "part-gpt": part_gpt,
          "part-mbr-ebr": part_mbr_ebr}
