"""FAT volumes written as other systems leave them, one fidelity fault per image.

fat-delfolder: folders deleted the way some systems do it (only the folder's own record
  gets 0xE5; the records inside keep their first byte, every chain is freed), two deleted
  folders in neighbouring clusters, short names with case bits, and a label that lives only
  in the root directory (the boot sector says NO NAME).
fat-interleave: deleted files written interleaved with each other and with live files.
fat-cut: an image that ends in the middle of its data area.
fat-small32: a FAT32 volume (16-bit FAT size 0) with fewer clusters than FAT16 would have.
fat-empty: empty files (first cluster 0, size 0), live, deleted and in a deleted folder tree.
fat-placement: two deleted files written interleaved (A on 2 and 4, B on 3, 5, 6 and 12 with
  7 to 11 in use), and a deleted file whose consecutive run crosses a deleted folder.
"""

import os

import fatimg
from craft import Crafter, Dir, short11, short_record, lfn_records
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


def deleted_below(c, *tops):
    """Everything under a deleted top folder is deleted, whatever its own record says."""
    for e in c.entries:
        if e["path"].split("\\")[0] in tops:
            e["deleted"] = True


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
    deleted_below(c, "ALBUM", "LEFT", "RIGHT")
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


def small32(path):
    # mkfs.fat makes a FAT32 volume this small when asked; fsck.fat and Linux accept it.
    fatimg.mkfs(path, 1024, 32, "SMALL32", spc=1)
    c = Crafter(path)
    C = c.g.cluster_size
    assert c.g.fat32_layout and c.g.cluster_count < 4085
    k = c.next
    # Deleted, its first cluster now the third of BIG.BIN (written over it): its bytes are gone.
    put(c, c.root, "ONTOP.TXT", seeded("ontop", C - 50), [k + 4], deleted=True,
        traits=["reused"])
    put(c, c.root, "BIG.BIN", seeded("big", 3 * C - 11), [k, k + 1, k + 4], traits=["fragmented"])
    put(c, c.root, "FREE.TXT", seeded("free", C - 40), [k + 2], deleted=True, traits=["intact"])
    c.close()
    return dict(entries=c.entries, pathology="small32",
                note="FAT32 with %d clusters. ONTOP.TXT is deleted; its first cluster is the third "
                "of the live BIG.BIN." % c.g.cluster_count)


def empty(path):
    fatimg.mkfs(path, 16384, 16, "EMPTIES", spc=4)
    c = Crafter(path)
    c.file(c.root, "EMPTY.TXT", b"", traits=["empty"])
    c.file(c.root, "GONE.TXT", b"", deleted=True, traits=["empty"])
    # Deleted, cluster 0 but a size: listed, nothing to read.
    c.file(c.root, "LOST.TXT", b"", size=100, deleted=True, record=False)
    c.entries.append(entry("LOST.TXT", size=100, deleted=True, traits=["no_data"], short_name="LOST.TXT",
                           first_cluster=0, clusters=0))
    # Live, cluster 0 but a size: not a file at all.
    c.file(c.root, "BAD.TXT", b"", size=100, record=False)
    c.file(c.root, "DATA.TXT", seeded("data", 700), traits=["multi_cluster"])
    many = c.mkdir(c.root, "MANY")
    for i in range(12):
        c.file(many, "E%02d.TXT" % i, b"", name="empty file %02d.txt" % i, traits=["empty", "long_name"])
    c.file(many, "LAST.TXT", seeded("last", 20))
    # A deleted folder that holds only empty files and a folder of them.
    old = c.mkdir(c.root, "OLD", deleted=True)
    c.file(old, "E1.TXT", b"", traits=["empty", "deleted_parent"])
    sub = c.mkdir(old, "SUB")
    free(c, [sub.cluster])
    c.file(sub, "E2.TXT", b"", traits=["empty", "deleted_parent"])
    c.close()
    deleted_below(c, "OLD")
    return dict(entries=c.entries, pathology="empty",
                note="Entries with first cluster 0 and size 0 are empty files. The deleted LOST.TXT has "
                "cluster 0 and size 100 (nothing to read); the live BAD.TXT has cluster 0 and size 100 "
                "and is no file (not in the manifest). OLD is deleted and holds only empty files.")


def placement(path):
    fatimg.mkfs(path, 4096, 16, "PLACEMENT", spc=1)
    c = Crafter(path)
    C = c.g.cluster_size
    assert c.next == 2
    c.next = 22
    put(c, c.root, "AAA.BIN", seeded("a", 2 * C - 10), [2, 4], deleted=True, traits=["fragmented"])
    put(c, c.root, "BBB.BIN", seeded("b", 4 * C - 3), [3, 5, 6, 12], deleted=True, traits=["fragmented"])
    put(c, c.root, "LLL.BIN", seeded("l", 5 * C), [7, 8, 9, 10, 11])
    # EEE.BIN: its consecutive run (14, 15, 16) crosses the deleted folder DF (records on 15, 16).
    put(c, c.root, "EEE.BIN", seeded("e", 3 * C - 1), [14, 17, 18], deleted=True, traits=["fragmented"])
    df = c.mkdir(c.root, "DF", deleted=True, at=15)
    free(c, [15])
    put(c, df, "Q.TXT", seeded("q", C - 5), [19], live_chain=False, traits=["deleted_parent", "intact"])
    more = Dir(c.g.cluster_offset(16), C // 32, 16, df.path)
    put(c, more, "R.TXT", seeded("r", 30), [20], live_chain=False, traits=["deleted_parent", "intact"])
    c.close()
    deleted_below(c, "DF")
    return dict(entries=c.entries, pathology="placement",
                note="AAA.BIN lies on clusters 2 and 4, BBB.BIN on 3, 5, 6 and 12, the live LLL.BIN on 7 to 11. "
                "EEE.BIN lies on 14, 17 and 18 around the deleted folder DF (clusters 15 and 16).")


MAKERS = {"fat-delfolder": delfolder, "fat-interleave": interleave, "fat-cut": cut,
          "fat-small32": small32, "fat-empty": empty, "fat-placement": placement}
