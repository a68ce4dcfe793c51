#!/usr/bin/env python3
"""Regenerate the exFAT test images and their manifests.

usage: make_exfat_fixtures.py [--out DIR] [--no-check] [NAME ...]

Writes DIR/NAME.img.zst and DIR/NAME.json (DIR defaults to tests/fixtures). The images are
written byte by byte by exfatimg.py (no mkfs, no mount), byte-identically from run to run; the
sound ones are then checked with fsck.exfat -n and The Sleuth Kit (fls) unless --no-check.
exfat-mkfs is made by the real mkfs.exfat and exfat-fuse over a loop device and needs root.
"""

import argparse
import calendar
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(ROOT, "tools", "common")]

import exfatimg as X  # noqa: E402
from manifest import content, entry, sha256_hex, write_manifest  # noqa: E402


def utc_ms(local, tenms, offset_minutes):
    """Manifest time: UTC milliseconds since 1970 of a local stamp at a UTC offset."""
    y, mo, d, h, mi, s = local
    return (calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) - offset_minutes * 60) * 1000 + tenms * 10


class Cases:
    """Builds one volume's files and the manifest entries that describe them."""

    def __init__(self, im):
        self.im = im
        self.entries = []
        self.skipped = []

    def add(self, d, path, data=b"", deleted=False, traits=(), when=None, **kw):
        # `local` has even seconds; `tenms` is the whole 10-ms field (0..199).
        local, tenms, offset = when or ((2023, 4, 1, 12, 0, 0), 0, 0)
        stamp, _ = X.timestamp(*local)
        times = {"modified": (stamp, 0), "m10": tenms, "utc_offset": X.utc_offset_byte(offset)}
        h = d.add(path.split("\\")[-1], data, times=times, **kw)
        is_dir = kw.get("is_dir", False)
        expect = data
        if "valid" in kw and kw["valid"] is not None:
            expect = data[:kw["valid"]] + bytes(len(data) - kw["valid"])
        e = entry(path, is_dir=is_dir, data=None if is_dir else expect, deleted=deleted, traits=traits,
                  first_cluster=h.clusters[0] if h.clusters else None,
                  clusters=len(h.clusters) if h.clusters else None)
        e["modified"] = utc_ms(local, tenms, offset)
        self.entries.append(e)
        h.manifest = e
        return h


def build_cases(im):
    c = Cases(im)
    bpc = im.bpc
    root = im.root
    c.add(root, "readme.txt", content("readme", 1000), when=((2024, 5, 17, 9, 30, 14), 137, 120))
    dcim = c.add(root, "DCIM", is_dir=True, size=2 * bpc, clusters=im.take(2))
    im.write_clusters(dcim.clusters, bytes(2 * bpc))
    c.add(dcim.dir, "DCIM\\IMG_0001.JPG", content("img1", 3 * bpc - 100), traits=["multi_cluster"])
    a = im.take(2)
    gap = c.add(root, "gap1.bin", content("gap1", bpc))
    b = im.take(2)
    c.add(dcim.dir, "DCIM\\IMG_0002.JPG", content("img2", 4 * bpc - 7), clusters=a + b, traits=["fragmented"])
    c.add(root, "video.mp4", content("video", 5 * bpc), no_fat_chain=True, traits=["nofatchain"])
    pre = content("prealloc", 3 * bpc)
    c.add(root, "prealloc.bin", pre, valid=bpc + bpc // 2, traits=["valid_length"])
    c.add(root, "Привет мир.txt", content("privet", 700), traits=["unicode"])
    c.add(root, "\U0001F4F7 Urlaub.jpg", content("camera", bpc + 1), traits=["unicode"])

    # Deleted files, one per kind of evidence.
    h = c.add(root, "IMG_0100.JPG", content("img100", 4 * bpc), deleted=True, traits=["intact"],
              when=((2024, 7, 2, 18, 4, 32), 191, -300))
    h.delete()
    a = im.take(2)
    c.add(root, "gap2.bin", content("gap2", bpc))
    b = im.take(2)
    h = c.add(root, "IMG_0101.JPG", content("img101", 4 * bpc - 1), clusters=a + b, deleted=True,
              traits=["intact", "fragmented"])
    h.delete()
    a = im.take(2)
    c.add(root, "gap3.bin", content("gap3", bpc))
    b = im.take(1)
    h = c.add(root, "IMG_0102.JPG", content("img102", 3 * bpc), clusters=a + b, deleted=True,
              traits=["fragmented", "guess"])
    h.delete(keep_chain=False)
    h = c.add(root, "clip.mov", content("clip", 3 * bpc - 5), no_fat_chain=True, deleted=True,
              traits=["intact", "nofatchain"])
    h.delete()
    part = content("partial", 2 * bpc)
    h = c.add(root, "partial.dat", part, valid=1000, deleted=True, traits=["intact", "valid_length"])
    h.delete()
    h = c.add(root, "Ärger über Straße.txt", content("aerger", 2500), deleted=True, traits=["intact", "unicode"])
    h.delete()
    h = c.add(root, "日本語のファイル名.txt", content("nihongo", 300), deleted=True, traits=["intact", "unicode"])
    h.delete()
    long_name = "A very long file name that needs many name entries " * 2 + "end.txt"
    h = c.add(root, long_name, content("long", 123), deleted=True, traits=["intact", "long_name"])
    h.delete()
    h = c.add(root, "empty.txt", b"", deleted=True, traits=["empty"])
    h.delete()
    # A deleted file one of whose clusters a later file took.
    old = c.add(root, "old.doc", content("olddoc", 2 * bpc), deleted=True, traits=["reused"])
    old.delete()
    c.add(root, "new.doc", content("newdoc", bpc), clusters=[old.clusters[1]])
    old.manifest["clusters_reused"] = 1

    # A deleted folder: its files, a sub-folder, and one set left live inside it.
    trip = c.add(root, "Trip", is_dir=True, size=bpc, clusters=im.take(1), deleted=True, traits=["intact"])
    im.write_clusters(trip.clusters, bytes(bpc))
    beach = c.add(trip.dir, "Trip\\beach.jpg", content("beach", 2 * bpc + 9), deleted=True,
                  traits=["intact", "deleted_parent"])
    notes = c.add(trip.dir, "Trip\\notes.txt", content("notes", 40), deleted=True, traits=["intact", "deleted_parent"])
    ghost = c.add(trip.dir, "Trip\\ghost.txt", content("ghost", 77), deleted=True, traits=["intact", "deleted_parent"])
    raw = c.add(trip.dir, "Trip\\raw", is_dir=True, size=bpc, clusters=im.take(1), deleted=True,
                traits=["intact", "deleted_parent"])
    im.write_clusters(raw.clusters, bytes(bpc))
    r1 = c.add(raw.dir, "Trip\\raw\\r1.dng", content("r1", bpc + 3), deleted=True, traits=["intact", "deleted_parent"])
    for x in (beach, notes, raw, r1, trip):
        x.delete()
    for cl in ghost.clusters:  # freed with its folder, its own set never rewritten
        im.mark(cl, False)

    # A deleted folder whose own set was overwritten: its files are found only by the deep
    # scan, as lost entries (paths without the folder).
    lost = root.add("Lost", is_dir=True, size=bpc, clusters=im.take(1))
    im.write_clusters(lost.clusters, bytes(bpc))
    x = c.add(lost.dir, "orphan.jpg", content("orphan", 2 * bpc + 5), deleted=True, traits=["intact", "lost"])
    x.delete()
    lost.delete()
    lost.entry[64 + 2] ^= 0x01
    c.skipped.append("Lost")

    # Damaged sets: never listed.
    h = c.add(root, "broken.jpg", content("broken", 100), deleted=True)
    h.delete()
    h.entry[64 + 2] ^= 0x01  # a name letter changed after deletion: the checksum fails
    c.entries.remove(h.manifest)
    c.skipped.append("broken.jpg")
    h = c.add(root, "overwritten.jpg", content("overw", 100), deleted=True)
    h.delete()
    h.entry[32] |= 0x80  # its stream entry now says in use: another set took that slot
    c.entries.remove(h.manifest)
    c.skipped.append("overwritten.jpg")
    return c


def make_sound(name, bps, spc, size, work, fats=1, active=0, tweak=None, label="UNDELIXXF"):
    im = X.Image(bps, spc, size, label, 0x1A2B3C4D, fats=fats, active=active)
    c = build_cases(im)
    extra = {}
    if tweak:
        extra = tweak(im, c) or {}
    data = bytearray(im.finish())
    if "post" in extra:
        extra.pop("post")(data, im)
    path = os.path.join(work, name + ".img")
    with open(path, "wb") as fh:
        fh.write(data)
    return path, im, c, extra


def texfat(im, c):
    """Two FATs, the second one active: a file exists only in FAT 2 and bitmap 2; a file deleted
    in FAT 2's world is still allocated in the stale first bitmap."""
    bpc = im.bpc
    cl = im.take(3)
    c.add(im.root, "only-in-active-fat.txt", content("texfat", 3 * bpc - 2), clusters=cl, fat_index=1,
          traits=["multi_cluster"])
    h = c.add(im.root, "freed-in-active.txt", content("freed", 2 * bpc), deleted=True, traits=["intact"])
    h.delete()
    for k in h.clusters:
        im.mark(k, True, fat_index=0)  # the stale copy still holds it
    return {"texfat": True}


def backup_boot(im, c):
    def post(data, im):
        data[0:im.bps] = bytes(im.bps)  # main boot sector wiped: the backup region opens
    return {"post": post, "boot": "backup"}


# --- hostile images -----------------------------------------------------------------------

def hostile(name, work):
    im = X.Image(512, 8, 2 * 1024 * 1024, "HOSTILE", 0x0BAD0BAD)
    bpc = im.bpc
    root = im.root
    keep = root.add("keep.txt", content("keep", 500))
    note = ""
    post = None
    if name == "exfat-shortbitmap":
        note = "The bitmap entry claims fewer bytes than the clusters need: every cluster counts as in use."
        h = root.add("gone.txt", content("gone", bpc))
        h.delete()

        def post(data, im):
            off = im.off(im.root.clusters[0]) + 32 * 1  # the bitmap entry after the label
            struct.pack_into("<Q", data, off + 24, 3)
    elif name == "exfat-badupcase":
        note = "The up-case table's checksum is wrong: names are hashed by the built-in rules."
        root.add("Ünïcödé.txt", content("uni", 10))

        def post(data, im):
            off = im.off(im.upcase_clusters[0])
            data[off + 200] ^= 0xFF
    elif name == "exfat-dirloop":
        note = "A folder whose first cluster is the root's, and a folder that is its own child."
        root.add("loop", is_dir=True, size=bpc, first_cluster=im.root.clusters[0])
        sub = root.add("self", is_dir=True, size=bpc, clusters=im.take(1))
        sub.dir.add("again", is_dir=True, size=bpc, first_cluster=sub.clusters[0])
        h = root.add("delloop", is_dir=True, size=bpc, first_cluster=im.root.clusters[0])
        h.delete(free=False)
    elif name == "exfat-255names":
        note = "Entry sets claiming 255 secondary entries, and 255 name characters in 2 name entries."

        def post(data, im):
            off = im.off(im.root.clusters[0])
            # After label, bitmap, up-case and keep.txt: a set claiming 255 secondaries.
            x = bytearray(32 * 3)
            x[0], x[1] = 0x85, 255
            x[32], x[32 + 3] = 0xC0, 8
            x[64] = 0xC1
            data[off + 32 * 6:off + 32 * 9] = x
            y = bytearray(32 * 3)
            y[0], y[1] = 0x05, 2
            y[32], y[32 + 3] = 0x40, 255
            y[64] = 0x41
            struct.pack_into("<H", y, 2, X.set_checksum(bytes(b | 0x80 if i % 32 == 0 else b for i, b in enumerate(y))))
            data[off + 32 * 9:off + 32 * 12] = y
    elif name == "exfat-chainloop":
        note = "A live file whose chain loops, one whose chain leaves the heap, a deleted one looping."
        a = im.take(2)
        h = root.add("loop.bin", content("loop", 4 * bpc), clusters=a + a)
        h2 = root.add("leaves.bin", content("leaves", 3 * bpc))
        im.fat[0][h2.clusters[1]] = im.cluster_count + 50
        h3 = root.add("delloop.bin", content("dl", 3 * bpc))
        h3.delete()
        im.fat[0][h3.clusters[2]] = h3.clusters[0]
    data = bytearray(im.finish())
    if post:
        post(data, im)
    path = os.path.join(work, name + ".img")
    with open(path, "wb") as fh:
        fh.write(data)
    entries = [entry("keep.txt", data=content("keep", 500))]
    return path, im, entries, note


HOSTILE = ("exfat-shortbitmap", "exfat-badupcase", "exfat-dirloop", "exfat-255names", "exfat-chainloop")


def make_mkfs(work):
    """The real mkfs.exfat and exfat-fuse: files written, some deleted, over a loop device."""
    path = os.path.join(work, "exfat-mkfs.img")
    with open(path, "wb") as fh:
        fh.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.exfat", "-L", "REALCARD", "-c", "4096", path], check=True, stdout=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(dir=work)
    loop = subprocess.run(["losetup", "-f", "--show", path], check=True, capture_output=True, text=True).stdout.strip()
    entries = []
    try:
        subprocess.run(["mount.exfat-fuse", loop, mnt], check=True, stdout=subprocess.DEVNULL)
        try:
            files = {"keep\\photo1.jpg": ("p1", 20000), "keep\\notes.txt": ("n", 900),
                     "gone1.jpg": ("g1", 30000), "gone2.txt": ("g2", 5000), "Ærø.txt": ("ae", 4100),
                     "old\\a.bin": ("oa", 9000), "old\\b.bin": ("ob", 100)}
            for p, (seed, size) in files.items():
                host = os.path.join(mnt, *p.split("\\"))
                os.makedirs(os.path.dirname(host), exist_ok=True)
                with open(host, "wb") as fh:
                    fh.write(content(seed, size))
            for p in ("gone1.jpg", "gone2.txt", "Ærø.txt"):
                os.remove(os.path.join(mnt, p))
            shutil.rmtree(os.path.join(mnt, "old"))
        finally:
            subprocess.run(["umount", mnt], check=True)
    finally:
        subprocess.run(["losetup", "-d", loop], check=True)
    os.rmdir(mnt)
    for p, (seed, size) in files.items():
        deleted = not p.startswith("keep")
        entries.append(entry(p, data=content(seed, size), deleted=deleted,
                             traits=["intact"] if deleted else []))
    entries.append(entry("keep", is_dir=True))
    entries.append(entry("old", is_dir=True, deleted=True))
    # The serial comes from the clock: pin it and redo both boot checksums.
    with open(path, "r+b") as fh:
        img = bytearray(fh.read())
        bps = 1 << img[108]
        for region in (0, 12 * bps):
            struct.pack_into("<I", img, region + 100, 0x600DCAFE)
            s = X.boot_checksum(img[region:region + 11 * bps])
            img[region + 11 * bps:region + 12 * bps] = struct.pack("<I", s) * (bps // 4)
        fh.seek(0)
        fh.write(img)
    return path, entries


def geometry(im):
    return dict(bytes_per_sector=im.bps, cluster_size=im.bpc, cluster_count=im.cluster_count,
                label=im.label, serial=im.serial)


def compress(path, out, name):
    subprocess.run(["zstd", "-19", "-q", "-f", "--no-progress", path, "-o", os.path.join(out, name + ".img.zst")],
                   check=True)


def check(path, entries, fsck=True):
    """fsck.exfat must find nothing wrong; TSK must list the live files we wrote."""
    r = subprocess.run(["fsck.exfat", "-n", path], capture_output=True, text=True) if fsck else None
    if r and r.returncode != 0:
        sys.exit(f"fsck.exfat -n {path}:\n{r.stdout}{r.stderr}")
    if shutil.which("fls"):
        out = subprocess.run(["fls", "-r", "-p", path], capture_output=True, text=True, check=True).stdout
        listed = {line.split("\t", 1)[1].replace("/", "\\") for line in out.splitlines() if "\t" in line}
        for e in entries:
            if not e["deleted"] and e["path"] not in listed:
                sys.exit(f"{path}: TSK does not list {e['path']}")


SOUND = {
    # name: (bytes per sector, sectors per cluster, size, tweak)
    "exfat-512": (512, 8, 4 * 1024 * 1024, None),
    "exfat-4k": (4096, 1, 8 * 1024 * 1024, None),
    "exfat-texfat": (512, 4, 4 * 1024 * 1024, texfat),
    "exfat-backup": (512, 8, 4 * 1024 * 1024, backup_boot),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "fixtures"))
    ap.add_argument("--no-check", action="store_true")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    names = a.names or list(SOUND) + list(HOSTILE) + ["exfat-mkfs"]
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            if name in SOUND:
                bps, spc, size, tweak = SOUND[name]
                path, im, c, extra = make_sound(name, bps, spc, size, work, fats=2 if tweak is texfat else 1,
                                                active=1 if tweak is texfat else 0, tweak=tweak)
                if not a.no_check and name != "exfat-backup":
                    # fsck.exfat knows no second FAT.
                    check(path, c.entries, fsck=tweak is not texfat)
                extra["skipped"] = c.skipped
                write_manifest(os.path.join(a.out, name + ".json"), image=name + ".img", fs="exFAT",
                               image_size=os.path.getsize(path), entries=c.entries, extra=extra, **geometry(im))
            elif name in HOSTILE:
                path, im, entries, note = hostile(name, work)
                write_manifest(os.path.join(a.out, name + ".json"), image=name + ".img", fs="exFAT",
                               image_size=os.path.getsize(path), entries=entries, pathology=name.split("-", 1)[1],
                               extra={"note": note}, **geometry(im))
            elif name == "exfat-mkfs":
                if os.geteuid() != 0:
                    print("exfat-mkfs needs root (loop device, FUSE mount); skipped", file=sys.stderr)
                    continue
                path, entries = make_mkfs(work)
                with open(path, "rb") as fh:
                    boot = fh.read(512)
                bps = 1 << boot[108]
                write_manifest(os.path.join(a.out, name + ".json"), image=name + ".img", fs="exFAT",
                               image_size=os.path.getsize(path), entries=entries, bytes_per_sector=bps,
                               cluster_size=bps << boot[109], cluster_count=struct.unpack_from("<I", boot, 92)[0],
                               label="REALCARD", serial=0x600DCAFE,
                               extra={"note": "Made by mkfs.exfat and written through exfat-fuse."})
            else:
                sys.exit(f"unknown fixture {name}")
            compress(path, a.out, name)
            print(name)


if __name__ == "__main__":
    main()
