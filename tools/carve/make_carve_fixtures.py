#!/usr/bin/env python3
"""Builds the recovery-by-content fixtures: a FAT16, an NTFS and an exFAT volume filled with
files of every format the carver knows, then formatted again, so that no entry is left and only
the free clusters hold the files.  carve-exfat-deleted is an exFAT volume whose PNG was deleted
(entry set and bitmap bits cleared): its entry lists it, so the carver must leave it alone.

    make_carve_fixtures.py [carve-fat|carve-ntfs|carve-exfat|carve-exfat-deleted ...]

The manifest lists each file under the path the library gives a file found by content
("Found by content\\jpg\\f0000123.jpg"), with first_cluster, size and sha256 of the original.
Traits: `intact` (the bytes stand in one run from first_cluster after the format: must be
carved byte-exact with quality 100), `fragmented`, `truncated`, `no_central_directory` (must be
carved from first_cluster with a quality below 100), `not_carvable` (a text file: nothing may
be found at first_cluster).  Where a file landed is found by its bytes in the final image.

Needs mkfs.fat, mtools, mkntfs, ntfscp, mkfs.exfat, ghostscript, lame, zstd.
"""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "common"))
sys.path.insert(0, HERE)

import manifest  # noqa: E402
import samples  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "fixtures")
# Titles the content carries, which the library adds to the name.
TITLES = {"song.mp3": "Morning Tune", "minutes.docx": "Minutes & plans"}


def sample_set():
    """(host name, bytes, extension the carver should give, trait) in writing order."""
    jpeg_big = samples.jpeg(11, 400, 300)
    png_full = samples.png(5, 120, 120)
    zip_full = samples.zip_plain(4)
    cd_at = zip_full.find(b"PK\x01\x02")
    return [
        ("photo.jpg", samples.jpeg(1, date="2019:07:14 15:30:00"), "jpg", "intact"),
        ("image.png", samples.png(2), "png", "intact"),
        ("anim.gif", samples.gif(3), "gif", "intact"),
        ("pic.bmp", samples.bmp(4), "bmp", "intact"),
        ("scan.tif", samples.tiff(5), "tif", "intact"),
        ("camera.nef", samples.tiff(6, make="NIKON CORPORATION"), "nef", "intact"),
        ("paper.pdf", samples.pdf(7), "pdf", "intact"),
        ("archive.zip", samples.zip_plain(8), "zip", "intact"),
        ("report.docx", samples.docx(9), "docx", "intact"),
        ("budget.xlsx", samples.xlsx(10), "xlsx", "intact"),
        ("slides.pptx", samples.pptx(11), "pptx", "intact"),
        ("letter.odt", samples.odt(12), "odt", "intact"),
        ("book.epub", samples.epub(13), "epub", "intact"),
        ("old.doc", samples.ole2_doc(14), "doc", "intact"),
        ("song.mp3", samples.mp3(15, TITLES["song.mp3"]), "mp3", "intact"),
        ("voice.wav", samples.wav(16), "wav", "intact"),
        ("clip.avi", samples.avi(17), "avi", "intact"),
        ("movie.mp4", samples.mp4(18), "mp4", "intact"),
        ("notes.sqlite", samples.sqlite_db(19), "sqlite", "intact"),
        ("notes.txt", samples.text(20), "txt", "not_carvable"),
        ("cut.png", png_full[: len(png_full) * 3 // 5], "png", "truncated"),
        ("nocd.zip", zip_full[:cd_at], "zip", "no_central_directory"),
        # The fragmented picture last: its first piece goes into the gap left in front of
        # "after.png", the rest behind everything else.
        ("big.jpg", jpeg_big, "jpg", "fragmented"),
    ]


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def find_files(image_bytes, data_offset, first_cluster, cluster_size, files):
    """Where each file's first bytes stand at a cluster start, and whether all of it follows."""
    entries = []
    for name, data, ext, trait in files:
        head = data[:min(len(data), 256)]
        at = -1
        pos = data_offset
        while True:
            pos = image_bytes.find(head, pos)
            if pos < 0:
                break
            if (pos - data_offset) % cluster_size == 0:
                at = pos
                break
            pos += 1
        if at < 0:
            print(f"  {name}: overwritten by the format, left out")
            continue
        cluster = (at - data_offset) // cluster_size + first_cluster
        whole = image_bytes[at:at + len(data)] == data
        if trait == "intact" and not whole:
            print(f"  {name}: not in one piece after the format, left out")
            continue
        if trait == "fragmented" and whole:
            raise SystemExit(f"{name} is not fragmented; the allocation steering failed")
        title = f" ({TITLES[name]})" if name in TITLES else ""
        path = f"Found by content\\{ext}\\f{cluster:07d}{title}.{ext}"
        entries.append(manifest.entry(path, data=data, deleted=True, traits=[trait], first_cluster=cluster))
        print(f"  {name}: cluster {cluster} ({trait})")
    return entries


def build_fat(work):
    img = os.path.join(work, "carve-fat.img")
    if os.path.exists(img):
        os.remove(img)
    geometry = ["-F", "16", "-s", "1", "-S", "512", "-n", "CARVE", "-i", "0CA4BE01"]
    run("mkfs.fat", "-C", *geometry, img, "4096")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    files = sample_set()
    with tempfile.TemporaryDirectory() as tmp:
        def put(name, data):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            run("mcopy", "-i", img, path, "::" + name, env=env)

        # A first file takes the clusters the new root would not touch anyway.
        put("first.bin", samples.text(99)[:2048])
        for name, data, _, trait in files[:-1]:
            put(name, data)
        # The gap: two clusters, then a PNG after it; the gap is freed before the big picture.
        put("gap.bin", b"\0" * 1024)
        put("after.png", samples.png(31))
        run("mdel", "-i", img, "::gap.bin", env=env)
        put(files[-1][0], files[-1][1])
    files = files + [("after.png", samples.png(31), "png", "intact")]
    # Formatted again: new FATs and root, the data area as it was.
    run("mkfs.fat", *geometry, img)
    with open(img, "rb") as f:
        data = f.read()
    bps, spc, reserved, nfats, root_entries = struct.unpack_from("<HBHBH", data, 11)
    fat_sectors = struct.unpack_from("<H", data, 22)[0]
    first_data = (reserved + nfats * fat_sectors + (root_entries * 32 + bps - 1) // bps) * bps
    entries = find_files(data, first_data, 2, bps * spc, files)
    total = struct.unpack_from("<H", data, 19)[0] or struct.unpack_from("<I", data, 32)[0]
    return img, dict(fs="FAT16", image_size=len(data), bytes_per_sector=bps, cluster_size=bps * spc,
                     cluster_count=(total * bps - first_data) // (bps * spc), label="CARVE", serial=0x0CA4BE01,
                     entries=entries)


def build_ntfs(work):
    img = os.path.join(work, "carve-ntfs.img")
    if os.path.exists(img):
        os.remove(img)
    with open(img, "wb") as f:
        f.truncate(6 * 1024 * 1024)
    mk = ["mkntfs", "-F", "-Q", "-q", "-c", "4096", "-L", "CARVE", img]
    run(*mk)
    files = [f for f in sample_set() if f[3] != "fragmented"]
    with tempfile.TemporaryDirectory() as tmp:
        for name, data, _, _ in files:
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            run("ntfscp", "-f", img, path, name)
    run(*mk)
    with open(img, "rb") as f:
        data = f.read()
    bps = struct.unpack_from("<H", data, 11)[0]
    cluster = bps * data[13]
    entries = find_files(data, 0, 0, cluster, files)
    total = struct.unpack_from("<Q", data, 40)[0]
    return img, dict(fs="NTFS", image_size=len(data), bytes_per_sector=bps, cluster_size=cluster,
                     cluster_count=(total * bps) // cluster, label="CARVE", entries=entries)


def build_exfat(work):
    """Written by tools/exfat/exfatimg.py (4 KiB clusters), then formatted by mkfs.exfat."""
    sys.path.insert(0, os.path.join(ROOT, "tools", "exfat"))
    import exfatimg  # noqa: E402
    img = os.path.join(work, "carve-exfat.img")
    im = exfatimg.Image(512, 8, 8 * 1024 * 1024, "CARVE", 0x0CA4BE03)
    files = sample_set()
    # A document whose core properties are stored, not deflated: its title is shown.
    files.insert(-1, ("minutes.docx", samples.docx(21, TITLES["minutes.docx"], stored_core=True), "docx", "intact"))
    root = im.root
    root.add("first.bin", samples.text(99)[:2048])
    for name, data, _, _ in files[:-1]:
        root.add(name, data)
    # Two clusters freed in front of a PNG; the big picture starts there and goes on behind it.
    gap = root.add("gap.bin", b"\0" * (2 * im.bpc))
    root.add("after.png", samples.png(31))
    gap.delete()
    name, data = files[-1][0], files[-1][1]
    n = -(-len(data) // im.bpc)
    root.add(name, data, clusters=gap.clusters + list(range(im.next_free, im.next_free + n - 2)))
    with open(img, "wb") as f:
        f.write(im.finish())
    files = files + [("after.png", samples.png(31), "png", "intact")]
    # A 4 KiB boundary keeps the new heap on the old cluster grid (the default aligns it to 1 MiB,
    # where the new FAT would cover the files).
    run("mkfs.exfat", "-b", "4096", "-c", "4096", "-L", "CARVE", img)
    with open(img, "rb") as f:
        data = f.read()
    bps = 1 << data[108]
    cluster = bps << data[109]
    heap, count = struct.unpack_from("<II", data, 88)
    entries = find_files(data, heap * bps, 2, cluster, files)
    return img, dict(fs="exFAT", image_size=len(data), bytes_per_sector=bps, cluster_size=cluster,
                     cluster_count=count, label="CARVE", entries=entries)


def build_exfat_deleted(work):
    """exFAT whose PNG was deleted: the entry set stays (in-use bits cleared), the clusters are
    free in the bitmap, the bytes are still there."""
    sys.path.insert(0, os.path.join(ROOT, "tools", "exfat"))
    import exfatimg  # noqa: E402
    img = os.path.join(work, "carve-exfat-deleted.img")
    im = exfatimg.Image(512, 8, 1024 * 1024, "CARVE", 0x0CA4BE04)
    png = samples.png(41)
    jpg = samples.jpeg(42)
    loose = samples.jpeg(43)
    gone = im.root.add("gone.png", png)
    kept = im.root.add("kept.jpg", jpg)
    gone.delete()
    # A picture in free clusters with no entry at all: the pass must find it.
    at = im.next_free + 1
    im.write_clusters(list(range(at, at + -(-len(loose) // im.bpc))), loose)
    with open(img, "wb") as f:
        f.write(im.finish())
    entries = [manifest.entry("gone.png", data=png, deleted=True, first_cluster=gone.clusters[0]),
               manifest.entry("kept.jpg", data=jpg, first_cluster=kept.clusters[0]),
               # The third base entry and its type folder, as the library lists them.
               manifest.entry("Found by content", is_dir=True, deleted=True),
               manifest.entry("Found by content\\jpg", is_dir=True, deleted=True),
               manifest.entry(f"Found by content\\jpg\\f{at:07d}.jpg", data=loose, deleted=True, traits=["intact"],
                              first_cluster=at)]
    return img, dict(fs="exFAT", pathology="deleted", image_size=len(im.img), bytes_per_sector=512,
                     cluster_size=im.bpc, cluster_count=im.cluster_count, label="CARVE", entries=entries)


def publish(img, meta):
    name = os.path.basename(img)
    run("zstd", "-q", "-19", "-f", img, "-o", os.path.join(FIXTURES, name + ".zst"))
    meta.setdefault("pathology", "reformatted")
    manifest.write_manifest(os.path.join(FIXTURES, name[:-4] + ".json"), image=name, **meta)


def main(argv):
    builders = {"carve-fat": build_fat, "carve-ntfs": build_ntfs, "carve-exfat": build_exfat,
                "carve-exfat-deleted": build_exfat_deleted}
    wanted = argv or list(builders)
    with tempfile.TemporaryDirectory() as work:
        for name in wanted:
            print(name)
            img, meta = builders[name](work)
            publish(img, meta)


if __name__ == "__main__":
    main(sys.argv[1:])
