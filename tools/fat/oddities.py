"""FAT pathologies, damaged boot sectors, a quick-formatted volume and exFAT.

One pathology per image. Each maker builds the image at `path` and returns
the manifest fields: entries plus any of fs, pathology, note, geometry
overrides. Sound volumes are built with craft.Crafter on a fresh mkfs.fat.
"""

import os
import struct
import subprocess

import fatimg
from craft import Crafter, short11, short_record, lfn_records
from manifest import content, entry

SMALL_KIB = 4096          # FAT16 with 512-byte clusters: about 8150 clusters
LABEL = "UNDELIXBAD"


def small_fat16(path, kib=SMALL_KIB, spc=1):
    fatimg.mkfs(path, kib, 16, LABEL, spc=spc)
    return Crafter(path)


def seeded(name, size):
    return content("oddities/" + name, size)


def sound_file(c):
    """One ordinary file beside the pathology, so a reader shows it survived."""
    c.file(c.root, "OK.TXT", seeded("ok", 700))


# --- pathologies ------------------------------------------------------------

def dirloop(path):
    c = small_fat16(path)
    sound_file(c)
    top = c.mkdir(c.root, "LOOPDIR")
    c.file(top, "FILE.TXT", seeded("loopfile", 300))
    sub = c.mkdir(top, "SUB")
    c.add_records(top, [short_record(short11("SELF"), 0x10, top.cluster, 0)])
    c.add_records(sub, [short_record(short11("UP"), 0x10, top.cluster, 0)])
    c.entries += [
        entry("LOOPDIR\\SELF", is_dir=True, traits=["loop"], short_name="SELF",
              first_cluster=top.cluster, clusters=1),
        entry("LOOPDIR\\SUB\\UP", is_dir=True, traits=["loop"], short_name="UP",
              first_cluster=top.cluster, clusters=1),
    ]
    c.close()
    return dict(entries=c.entries, note="LOOPDIR\\SELF points at LOOPDIR itself and "
                "LOOPDIR\\SUB\\UP at its ancestor LOOPDIR; both are listed here once, "
                "with no children of their own.")


def chainloop(path):
    c = small_fat16(path)
    sound_file(c)
    C = c.g.cluster_size
    data = seeded("chainloop", 4 * C - 10)
    chain, _ = c.file(c.root, "LOOP.BIN", data, traits=["chain_loop"])
    c.img.set(chain[1], chain[0])
    for k in chain[2:]:
        c.img.set(k, 0)
    c.close()
    return dict(entries=c.entries, note=f"LOOP.BIN: cluster {chain[0]} -> {chain[1]} -> "
                f"{chain[0]} ...; its 4 clusters were written contiguously from "
                f"{chain[0]} (sha256 is of those bytes); {chain[2]} and {chain[3]} are free.")


def crosslink(path):
    c = small_fat16(path)
    C = c.g.cluster_size
    a_data = seeded("cross-a", 4 * C)
    b_data = seeded("cross-b", 4 * C - 5)
    a, _ = c.file(c.root, "A.BIN", a_data, record=False)
    b, _ = c.file(c.root, "B.BIN", b_data, record=False)
    c.img.set(b[1], a[2])
    for k in b[2:]:
        c.img.set(k, 0)
    b_now = b_data[:2 * C] + a_data[2 * C:4 * C - 5]
    c.entries += [
        entry("A.BIN", data=a_data, traits=["crosslinked"], short_name="A.BIN",
              first_cluster=a[0], clusters=4),
        entry("B.BIN", data=b_now, traits=["crosslinked"], short_name="B.BIN",
              first_cluster=b[0], clusters=4),
    ]
    c.close()
    return dict(entries=c.entries, note=f"B.BIN's chain is {b[0]} -> {b[1]} -> {a[2]} -> "
                f"{a[3]}: its last two clusters are A.BIN's. B.BIN's sha256 is of the bytes "
                "its chain gives now; its own tail still lies in the free clusters "
                f"{b[2]}-{b[3]}.")


def hugesize(path):
    c = small_fat16(path)
    sound_file(c)
    C = c.g.cluster_size
    data = seeded("huge", 2 * C)
    chain, _ = c.file(c.root, "HUGE.BIN", data, size=0xFFFFFFFF, record=False)
    c.entries.append(entry("HUGE.BIN", data=data, traits=["huge_size"], short_name="HUGE.BIN",
                           first_cluster=chain[0], clusters=2))
    c.entries[-1]["size"] = 0xFFFFFFFF
    c.close()
    return dict(entries=c.entries, note="HUGE.BIN's size field is 4294967295 on a 4 MiB "
                "volume; its chain holds 2 clusters, and sha256 is of those 2 clusters.")


DEEP = 3000


def deepnest(path):
    c = small_fat16(path)
    d = c.mkdir(c.root, "D")
    for _ in range(DEEP - 1):
        d = c.mkdir(d, "D", record=False)
    c.file(d, "BOTTOM.TXT", seeded("bottom", 100))
    c.close()
    return dict(entries=c.entries, extra={"depth": DEEP},
                note=f"D\\D\\...\\D is {DEEP} folders deep, each one cluster holding '.', "
                "'..' and the next D; only the top folder and the file at the bottom are "
                "listed.")


def badnames(path):
    # 2 KiB clusters: 64 records per directory cluster, room for whole long chains.
    c = small_fat16(path, kib=16384, spc=4)
    d = c.mkdir(c.root, "BADNAMES")
    # Short-only bad names apart, so that ".." stands once in each folder.
    sd = c.mkdir(c.root, "SHORTBAD")
    n = [0]

    def f(short, name=None, traits=(), raw=None, shown=None):
        n[0] += 1
        data = seeded(f"bad{n[0]}", 100 + n[0])
        s11 = raw if raw is not None else short11(short)
        where = d if raw is None else sd
        c.file(where, s11, data, name=name, record=False)
        leaf = name if name is not None else shown
        e = entry(where.path + "\\" + leaf, data=data,
                  traits=["bad_name", *traits], short_name=Crafter._short_text(s11),
                  first_cluster=c.next - 1, clusters=1)
        if "\\" in leaf or leaf in (".", ".."):
            e["name"] = leaf
        c.entries.append(e)

    f("A_B.TXT", "a/b.txt", ["slash"])
    f("BACKSL~1.TXT", "back\\slash.txt", ["backslash"])
    f("DOTDOT.TXT", "..", ["dotdot"])
    f("DOT.TXT", ".", ["dot"])
    f("DOTS.TXT", "...", ["dots_only"])
    f("ESCAPE~1.TXT", "..\\..\\escape.txt", ["backslash", "dotdot"])
    f("CEVIL.TXT", "c:evil.txt", ["colon"])
    f("CTL.TXT", "ctl\x01\x07\x1f.txt", ["control"])
    f(None, raw=b"A/B     TXT", shown="A/B.TXT", traits=["slash", "short_only"])
    f(None, raw=b"A\\B     TXT", shown="A\\B.TXT", traits=["backslash", "short_only"])
    f(None, raw=b"X:Y     TXT", shown="X:Y.TXT", traits=["colon", "short_only"])
    f(None, raw=b"C\x01\x02     TXT", shown="C\x01\x02.TXT", traits=["control", "short_only"])
    f(None, raw=b"..         ", shown="..", traits=["dotdot", "short_only"])
    long260 = "".join(chr(ord("a") + i % 26) for i in range(256)) + ".txt"
    f("LONGNA~1.TXT", long260, ["too_long"])

    # A deleted entry preceded by a stale chain and its own: a reader that runs
    # back through deleted long-name records meets 260 + 117 characters.
    d2 = c.mkdir(c.root, "STALE")
    stale = "stale-" + "x" * 250 + ".old"   # 20 records
    own = "Deleted file whose name is preceded by a stale long name chain, " \
          "reaching far beyond two hundred and fifty-five.txt"
    c.add_records(d2, lfn_records(stale, short11("STALE~1.OLD"), deleted=True))
    data = seeded("stale-own", 300)
    c.file(d2, "DELETE~1.TXT", data, name=own, deleted=True, record=False)
    c.entries.append(entry("STALE\\" + own, data=data, deleted=True,
                           traits=["bad_name", "long_name", "stale_lfn", "intact"],
                           short_name="DELETE~1.TXT", first_cluster=c.next - 1, clusters=1))
    c.close()
    return dict(entries=c.entries, note="Names hold '/', '\\', ':', control characters, "
                "'.', '..' and 260 characters (long names in BADNAMES, bare 8.3 records in "
                "SHORTBAD); a 'name' key gives the leaf where the path "
                "is ambiguous. STALE holds a deleted file whose own 9-record long name "
                "is preceded by a deleted 20-record chain of another checksum.")


def absurdgeom(path):
    c = small_fat16(path)
    sound_file(c)
    c.close()
    with open(path, "r+b") as fh:
        fh.seek(14)
        fh.write(struct.pack("<H", 0xFFFF))       # reserved sectors
        fh.seek(22)
        fh.write(struct.pack("<H", 0xFFFF))       # sectors per FAT
    return dict(fs="none", entries=[], geometry=False,
                extra={"boot": {"bytes_per_sector": 512, "sectors_per_cluster": 1,
                                "reserved_sectors": 0xFFFF, "fats": 2,
                                "sectors_per_fat": 0xFFFF, "total_sectors": SMALL_KIB * 2}},
                note="Reserved sectors and sectors per FAT are 65535 each: the FATs and "
                "the data area begin far beyond the 8192-sector image, so the first data "
                "sector exceeds the sector count.")


def shortfat(path):
    fatimg.mkfs(path, SMALL_KIB, 16, LABEL, spc=1)
    g = fatimg.Image(path).g
    short_spf = 8
    with open(path, "r+b") as fh:
        fh.seek(22)
        fh.write(struct.pack("<H", short_spf))
        fh.seek(g.reserved * g.bps)
        fh.write(bytes((g.sectors - g.reserved) * g.bps))
    c = Crafter(path)
    for copy in range(c.g.nfats):
        o = c.g.fat_offset(copy)
        c.img.data[o:o + 4] = b"\xf8\xff\xff\xff"
    C = c.g.cluster_size
    cap = c.fat_capacity
    c.file(c.root, "LOW.BIN", seeded("low", 3 * C))
    c.file(c.root, "EDGE.BIN", seeded("edge", 4 * C - 1), at=cap - 2, traits=["beyond_fat"])
    c.file(c.root, "HIGHC.BIN", seeded("highc", C - 3), at=cap + 900, traits=["beyond_fat"])
    c.close()
    return dict(entries=c.entries, note=f"Sectors per FAT is {short_spf}: the FAT holds "
                f"{cap} entries for {c.g.cluster_count + 2} clusters. EDGE.BIN runs from "
                f"cluster {cap - 2} over the end of the FAT (its first two links exist); "
                f"HIGHC.BIN starts at {cap + 900}, which has no FAT entry. Their sha256 is "
                "of the bytes written contiguously from their first cluster.")


# --- damaged boot sectors and a truncated volume ---------------------------

def _damaged_base(path):
    c = small_fat16(path)
    sound_file(c)
    c.file(c.root, "SECOND.BIN", seeded("second", 3000))
    c.close()
    return c.entries


def truncated(path):
    entries = _damaged_base(path)
    g = fatimg.Image(path).g
    cut = (g.reserved + g.nfats * g.fat_sectors) * g.bps
    os.truncate(path, cut)
    return dict(entries=[], pathology="truncated", extra={"lost_entries": entries},
                note=f"Cut after the FATs at byte {cut}: the boot sector and both FATs are "
                "whole, the root directory and the data area are gone. lost_entries lists "
                "what the volume held.")


def _patch_boot(path, offset, fmt, value):
    with open(path, "r+b") as fh:
        fh.seek(offset)
        fh.write(struct.pack(fmt, value))


def zeroboot(path):
    entries = _damaged_base(path)
    _patch_boot(path, 0, "512s", bytes(512))
    return dict(fs="none", entries=[], geometry=False, extra={"lost_entries": entries},
                note="Sector 0 is zeroed (FAT16 has no backup boot sector); FATs, root and "
                "data are intact. lost_entries lists what the volume held.")


def bps0(path):
    entries = _damaged_base(path)
    _patch_boot(path, 11, "<H", 0)
    return dict(fs="none", entries=[], geometry=False, extra={"lost_entries": entries},
                note="Bytes per sector (offset 11) is 0; everything else is intact.")


def spc0(path):
    entries = _damaged_base(path)
    _patch_boot(path, 13, "B", 0)
    return dict(fs="none", entries=[], geometry=False, extra={"lost_entries": entries},
                note="Sectors per cluster (offset 13) is 0; everything else is intact.")


# --- quick format -------------------------------------------------------------

def quick(path):
    c = small_fat16(path, kib=8192)
    c.file(c.root, "ROOTFILE.TXT", seeded("rootfile", 900), deleted=False,
           traits=["formatted"])
    old = c.mkdir(c.root, "OLDDATA1", traits=["formatted"])
    c.file(old, "REPORT01.DOC", seeded("report01", 1500), traits=["formatted", "record_survives"])
    c.file(old, "PICTURE1.JPG", seeded("picture1", 2600), traits=["formatted", "record_survives"])
    c.file(old, "QUARTE~1.TXT", seeded("quarterly", 800), name="Quarterly summary.txt",
           traits=["formatted", "record_survives", "long_name"])
    arc = c.mkdir(old, "ARCHIVE1", traits=["formatted", "record_survives"])
    c.file(arc, "FILE0001.TXT", seeded("file0001", 400), traits=["formatted", "record_survives"])
    c.file(arc, "NOTES.TXT", seeded("notes", 600), lower=0x18,
           traits=["formatted", "record_survives", "lowercase_83"])
    g = c.g
    # What a quick format does: fresh FATs and an empty root; the boot sector stays.
    for copy in range(g.nfats):
        o = g.fat_offset(copy)
        c.img.data[o:o + g.fat_sectors * g.bps] = bytes(g.fat_sectors * g.bps)
        c.img.data[o:o + 4] = b"\xf8\xff\xff\xff"
    o = g.root_offset()
    c.img.data[o:o + g.root_sectors * g.bps] = bytes(g.root_sectors * g.bps)
    c.close()
    for e in c.entries:
        e["deleted"] = True
        if not e["dir"]:
            e["traits"] = sorted(set(e["traits"]) | {"intact"})
    return dict(entries=c.entries, pathology="quickformat",
                note="Quick-formatted: both FATs are fresh and the root region is zeroed, the "
                "boot sector is kept. OLDDATA1's cluster and ARCHIVE1's cluster still hold "
                "their records ('record_survives'); every file's data is intact and "
                "contiguous. All entries are unreachable from the root, hence deleted.")


# --- exFAT --------------------------------------------------------------------

def exfat(path):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as fh:
        fh.truncate(8 * 1024 * 1024)
    subprocess.run(["mkfs.exfat", "-L", "UNDELIXEX", path], check=True,
                   stdout=subprocess.DEVNULL, env=fatimg.ENV)
    with open(path, "r+b") as fh:
        img = bytearray(fh.read())
        # The serial comes from the clock; pin it and redo both boot checksums.
        for region in (0, 12 * 512):
            struct.pack_into("<I", img, region + 100, 0x12345678)
            s = 0
            for i, b in enumerate(img[region:region + 11 * 512]):
                if i in (106, 107, 112):
                    continue
                s = ((s >> 1) | ((s & 1) << 31)) + b & 0xFFFFFFFF
            img[region + 11 * 512:region + 12 * 512] = struct.pack("<I", s) * 128
        fh.seek(0)
        fh.write(img)
        bps = 1 << img[108]
        cluster = bps << img[109]
        count = struct.unpack_from("<I", img, 92)[0]
    return dict(fs="exFAT", entries=[], geometry=dict(bytes_per_sector=bps, cluster_size=cluster,
                cluster_count=count, label="UNDELIXEX", serial=0x12345678),
                note="An empty exFAT volume: not a FAT12/16/32 volume, not to be offered as one.")


MAKERS = {
    "fat-dirloop": dirloop, "fat-chainloop": chainloop, "fat-crosslink": crosslink,
    "fat-hugesize": hugesize, "fat-deepnest": deepnest, "fat-badnames": badnames,
    "fat-absurdgeom": absurdgeom, "fat-shortfat": shortfat,
    "damaged-truncated": truncated, "damaged-zeroboot": zeroboot,
    "damaged-fat-bps0": bps0, "damaged-fat-spc0": spc0,
    "fat-quick": quick, "exfat": exfat,
}
