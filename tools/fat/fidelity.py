"""FAT volumes written as other systems leave them, one fidelity fault per image.

fat-delfolder: folders deleted the way some systems do it (only the folder's own record
  gets 0xE5; the records inside keep their first byte, every chain is freed), two deleted
  folders in neighbouring clusters, short names with case bits, and a label that lives only
  in the root directory (the boot sector says NO NAME).
fat-interleave: deleted files written interleaved with each other and with live files.
fat-cut: an image that ends in the middle of its data area.
"""

import os

import fatimg
from craft import Crafter, short11, short_record, lfn_records
from manifest import content, entry


def seeded(name, size):
    return content("fidelity/" + name, size)


def put(c, d, short, data, chain, name=None, lower=0, deleted=False, live_chain=None,
        traits=(), path=None):
    """A file whose clusters are `chain` (any order); linked in the FAT when live_chain."""
    s11 = short11(short)
    c.write_chain(chain, data)
    if live_chain if live_chain is not None else not deleted:
        c.link(chain)
    recs = [] if name is None else lfn_records(name, s11, deleted)
    c.add_records(d, recs + [short_record(s11, 0x20, chain[0], len(data), lower, deleted)])
    shown = name or Crafter._shown(Crafter._short_text(s11), lower)
    p = path or (d.path + "\\" + shown if d.path else shown)
    c.entries.append(entry(p, data=data, deleted=deleted, traits=traits,
                           short_name=Crafter._short_text(s11), first_cluster=chain[0],
                           clusters=len(chain)))
    return chain


def free(c, clusters):
    for k in clusters:
        c.img.set(k, 0)


def delfolder(path):
    fatimg.mkfs(path, 4096, 16, "NO NAME", spc=1, serial="C0FECD11")
    c = Crafter(path)
    C = c.g.cluster_size
    c.add_records(c.root, [short_record(b"HOLIDAYS   ", 0x08, 0, 0)])
    put(c, c.root, "WINTER.TXT", seeded("winter", 300), c.alloc(1), lower=0x18, traits=["lowercase_83"])
    put(c, c.root, "NOTES.TXT", seeded("notes", 200), c.alloc(1), lower=0x08, traits=["lowercase_83"])
    put(c, c.root, "KEEP.BIN", seeded("keep", C + 5), c.alloc(2))

    # ALBUM: deleted, its records intact inside, a subfolder, a long name.
    album = c.mkdir(c.root, "ALBUM", deleted=True)
    a1 = put(c, album, "BEACH.JPG", seeded("beach", 3 * C - 20), c.alloc(3), live_chain=False,
             traits=["deleted_parent", "record_intact", "intact"])
    trip = c.mkdir(album, "TRIP")
    free(c, [trip.cluster])
    put(c, trip, "MAP~1.PNG", seeded("map", C + 100), c.alloc(2), name="Map of the coast.png",
        live_chain=False, traits=["deleted_parent", "record_intact", "intact", "long_name"])
    put(c, album, "SMALL.TXT", seeded("small", 10), c.alloc(1), lower=0x18, live_chain=False,
        traits=["deleted_parent", "record_intact", "intact", "lowercase_83"])

    # LEFT and RIGHT: deleted neighbours, RIGHT's cluster right after LEFT's, so a walk of
    # LEFT that goes on while it finds records runs into RIGHT's.
    left = c.mkdir(c.root, "LEFT", deleted=True)
    right = c.mkdir(c.root, "RIGHT", deleted=True)
    assert right.cluster == left.cluster + 1
    put(c, right, "R1.TXT", seeded("r1", 700), c.alloc(2), live_chain=False,
        traits=["deleted_parent", "record_intact", "intact"])
    rsub = c.mkdir(right, "RSUB")
    free(c, [rsub.cluster])
    put(c, rsub, "R2.TXT", seeded("r2", 100), c.alloc(1), live_chain=False,
        traits=["deleted_parent", "record_intact", "intact"])
    put(c, left, "L1.TXT", seeded("l1", 50), c.alloc(1), live_chain=False,
        traits=["deleted_parent", "record_intact", "intact"])
    c.close()
    for e in c.entries:
        if e["path"].split("\\")[0] in ("ALBUM", "LEFT", "RIGHT"):
            e["deleted"] = True
    return dict(entries=c.entries, pathology="delfolder",
                note="ALBUM, LEFT and RIGHT are deleted: only their own records start with 0xE5, "
                "the records inside keep their names, and every chain inside is freed. RIGHT's "
                "cluster follows LEFT's. The label HOLIDAYS is a root-directory record; the boot "
                "sector says NO NAME. WINTER.TXT and NOTES.TXT carry case bits (0x18, 0x08).",
                extra={"root_label": "HOLIDAYS"})


def interleave(path):
    fatimg.mkfs(path, 4096, 16, "INTERLEAVE", spc=1)
    c = Crafter(path)
    C = c.g.cluster_size
    c0 = c.next
    c.next = c0 + 12
    # How a system writing several files at once lays them out:
    #   c0 A  c0+1 B  c0+2 A  c0+3 A  c0+4 L  c0+5 A  c0+6 D  c0+7 D  c0+8 M  c0+9 D
    # A(LPHA), B(RAVO) and D(ELTA) are deleted, L(IMA) and M(IKE) live.
    put(c, c.root, "ALPHA.BIN", seeded("a", 4 * C - 7), [c0, c0 + 2, c0 + 3, c0 + 5], deleted=True,
        traits=["fragmented"])
    put(c, c.root, "BRAVO.BIN", seeded("b", C - 1), [c0 + 1], deleted=True, traits=["intact"])
    put(c, c.root, "LIMA.BIN", seeded("l", C), [c0 + 4])
    put(c, c.root, "DELTA.BIN", seeded("d", 2 * C + 9), [c0 + 6, c0 + 7, c0 + 9], deleted=True,
        traits=["fragmented"])
    put(c, c.root, "MIKE.BIN", seeded("m", C - 30), [c0 + 8])
    c.close()
    return dict(entries=c.entries, pathology="interleave",
                note="ALPHA and DELTA are deleted and fragmented around the deleted BRAVO and the live LIMA and MIKE; "
                "read as consecutive clusters they come back wrong.")


def cut(path):
    fatimg.mkfs(path, 16384, 16, "CUTSHORT", spc=4)
    c = Crafter(path)
    C = c.g.cluster_size
    put(c, c.root, "EARLY.TXT", seeded("early", 3 * C), c.alloc(3), traits=["intact"])
    put(c, c.root, "GONE1.TXT", seeded("gone1", C + 3), c.alloc(2), deleted=True, traits=["intact"])
    # The cut: everything from the middle of DELSPAN.BIN on is missing.  SPANS.BIN is live and
    # its chain jumps past the cut; DELSPAN.BIN is deleted and its consecutive run crosses it.
    k = c.alloc(12)[0]
    cut_at = c.g.cluster_offset(k + 4)
    put(c, c.root, "SPANS.BIN", seeded("spans", 4 * C), [k, k + 1, k + 10, k + 11], traits=["past_end"])
    put(c, c.root, "DELSPAN.BIN", seeded("delspan", 4 * C - 1), [k + 2, k + 3, k + 4, k + 5], deleted=True,
        traits=["past_end"])
    put(c, c.root, "GONE2.TXT", seeded("gone2", 2 * C), [k + 6, k + 7], deleted=True, traits=["past_end"])
    put(c, c.root, "LATE.TXT", seeded("late", 100), [k + 8], traits=["past_end"])
    c.close()
    with open(path, "r+b") as fh:
        fh.truncate(cut_at)
    return dict(entries=c.entries, pathology="truncated",
                note="The image ends at byte %d, inside DELSPAN.BIN; the boot sector describes the "
                "whole 16 MiB volume. 'past_end' entries have data beyond the end." % cut_at,
                extra={"source_ends_at": cut_at})


MAKERS = {"fat-delfolder": delfolder, "fat-interleave": interleave, "fat-cut": cut}
