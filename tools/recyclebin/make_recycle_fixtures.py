#!/usr/bin/env python3
"""Builds the recycle-bin fixture images and their manifests.

    make_recycle_fixtures.py [recycle-ntfs|recycle-info2|recycle-trash ...]

recycle-ntfs   NTFS with $Recycle.Bin\\S-1-5-21-...\\: $I/$R pairs of format 1 and 2, a
               recycled folder, a $I without its $R, and an emptied pair (both deleted)
recycle-info2  FAT16 with RECYCLER\\S-1-5-21-...\\INFO2 (800-byte records, UTF-16 paths)
               and RECYCLED\\INFO2 (280-byte records, Windows-1252 paths) with their Dc files
recycle-trash  FAT16 with the freedesktop trash .Trash-1000\\info + files
recycle-hostile FAT16 written record by record: bin items whose original names are "..",
               hold control characters or climb out with "../", and a recycled folder whose
               subfolder points back at it

Each manifest is the usual one (tools/README.md) plus "recycle": the items a reader of the
bins must find, in bin order, each with its original path, the data's path in the volume,
size, deletion time (FILETIME, UTC; for .trashinfo the wall-clock text), format version,
whether it was deleted, and for files the SHA-256 of the data; folders list their contents.

Needs mkntfs, gcc, ntfs-3g-dev, libssl-dev (for tools/ntfs/ntfsgen.c), mkfs.fat, mtools,
zstd.  The tests need only the committed results.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "common"))
sys.path.insert(0, os.path.join(ROOT, "tools", "fat"))
import fatimg  # noqa: E402
from manifest import content, entry, write_manifest  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "fixtures")
SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
EPOCH_1601 = 116444736000000000


def filetime(y, mo, d, h=0, mi=0, s=0):
    import calendar
    return EPOCH_1601 + calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) * 10000000


def dollar_i(version, size, ft, path):
    head = struct.pack("<QQq", version, size, ft)
    units = path.encode("utf-16-le")
    if version == 1:
        return head + units.ljust(520, b"\0")[:520]
    return head + struct.pack("<I", len(path) + 1) + units + b"\0\0"


def info2(record_size, records):
    """records: (ansi path, utf-16 path, number, drive, ft, size)"""
    out = bytearray(struct.pack("<IIIII", 5, 0, 0, record_size, 0))
    for ansi, wide, number, drive, ft, size in records:
        rec = bytearray(ansi.encode("cp1252").ljust(260, b"\0")[:260])
        rec += struct.pack("<IIqI", number, drive, ft, size)
        if record_size >= 800:
            rec += wide.encode("utf-16-le")
        out += rec.ljust(record_size, b"\0")[:record_size]
    return bytes(out)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def item(original, data_path, index_path, *, size, time, version=0, deleted=False, data=None,
         children=None, present=True):
    it = {"original": original, "data": data_path, "index": index_path, "dir": children is not None,
          "size": size, "time": time, "version": version, "deleted": deleted, "present": present}
    if data is not None:
        it["sha256"] = sha(data)
    if children is not None:
        it["children"] = children
    return it


def child(name, data=None, children=None):
    c = {"name": name, "dir": children is not None}
    if data is not None:
        c["sha256"] = sha(data)
        c["size"] = len(data)
    if children is not None:
        c["children"] = children
    return c


def add_recycle(manifest_path, items):
    """Adds the "recycle" key to a manifest, before "entries", one item a line."""
    with open(manifest_path, encoding="utf-8") as f:
        doc = json.load(f)
    entries = doc.pop("entries")
    lines = []
    for k, v in doc.items():
        lines.append(f" {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}")
    rec = ",\n".join("  " + json.dumps(i, ensure_ascii=False) for i in items)
    lines.append(f' "recycle": [\n{rec}\n ]')
    ent = ",\n".join("  " + json.dumps(e, ensure_ascii=False) for e in entries)
    lines.append(f' "entries": [\n{ent}\n ]')
    with open(manifest_path, "w", encoding="utf-8") as f:
        f.write("{\n" + ",\n".join(lines) + "\n}\n")


def publish(work, name):
    subprocess.run(["zstd", "-q", "-19", "-f", os.path.join(work, name + ".img"), "-o",
                    os.path.join(FIXTURES, name + ".img.zst")], check=True)
    with open(os.path.join(work, name + ".json"), encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(FIXTURES, name + ".json"), "w", encoding="utf-8") as f:
        f.write(text)


# --- NTFS ------------------------------------------------------------------------------------

def make_ntfs(work):
    name = "recycle-ntfs"
    gen = os.path.join(work, "ntfsgen")
    cflags = subprocess.run(["pkg-config", "--cflags", "--libs", "libntfs-3g"], check=True,
                            capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-O1", "-Wall", "-Wextra", "-o", gen,
                    os.path.join(ROOT, "tools", "ntfs", "ntfsgen.c"), *cflags, "-lcrypto"], check=True)
    img = os.path.join(work, name + ".img")
    if os.path.exists(img):
        os.remove(img)
    with open(img, "wb") as f:
        f.truncate(8 * 1024 * 1024)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-c", "4096", "-L", "RECYCLE", img], check=True,
                   stderr=subprocess.DEVNULL)

    bin_dir = "/$Recycle.Bin/" + SID
    vol_bin = "$Recycle.Bin\\" + SID + "\\"
    recipe = ["mkdir /$Recycle.Bin", "mkdir " + bin_dir, "mkdir /Users", "write /Users/keep.txt text 300 700"]
    host_n = [0]

    def put(path, data):
        host_n[0] += 1
        p = os.path.join(work, f"index{host_n[0]}.bin")
        with open(p, "wb") as f:
            f.write(data)
        recipe.append(f"put {bin_dir}/{path} {p}")

    items = []
    # Format 2 (Windows 10 and later), a file in summer time.
    report = content("recycle-report", 23456)
    put("$IA1B2C3.txt", dollar_i(2, len(report), filetime(2024, 7, 15, 10, 30), "C:\\Users\\anna\\Documents\\report.txt"))
    recipe.append(f"write {bin_dir}/$RA1B2C3.txt random 311 {len(report)}")
    # Format 1 (Vista to 8.1), a picture in winter time.
    photo = None
    put("$IV1OLD9.jpg", dollar_i(1, 15000, filetime(2024, 1, 10, 8, 0), "C:\\Photos\\holiday.jpg"))
    recipe.append(f"write {bin_dir}/$RV1OLD9.jpg jpeg 312 15000")
    # A recycled folder: $R... is the folder itself.
    put("$IFOLD01", dollar_i(2, 9000 + 1200, filetime(2024, 5, 1, 12, 0), "C:\\Users\\anna\\Projects"))
    recipe += [f"mkdir {bin_dir}/$RFOLD01", f"write {bin_dir}/$RFOLD01/plan.txt text 313 1200",
               f"mkdir {bin_dir}/$RFOLD01/sub", f"write {bin_dir}/$RFOLD01/sub/data.bin random 314 9000"]
    # An index file whose data is gone.
    put("$INODATA.doc", dollar_i(2, 4096, filetime(2024, 2, 2, 9, 15), "C:\\Users\\anna\\gone.doc"))
    # An emptied bin: both files deleted.
    put("$IEMPTY1.pdf", dollar_i(2, 6000, filetime(2023, 11, 20, 16, 45), "C:\\Users\\anna\\Desktop\\old-invoice.pdf"))
    recipe.append(f"write {bin_dir}/$REMPTY1.pdf random 315 6000")
    # Emptied, and the data's record is gone too: only the index file was deleted.
    put("$IEMPTY2.txt", dollar_i(2, 77, filetime(2023, 12, 1, 7, 0), "C:\\Users\\anna\\lost.txt"))
    recipe += [f"delete {bin_dir}/$IEMPTY1.pdf", f"delete {bin_dir}/$REMPTY1.pdf", f"delete {bin_dir}/$IEMPTY2.txt"]

    with open(os.path.join(work, name + ".recipe"), "w") as f:
        f.write("\n".join(recipe) + "\n")
    man = os.path.join(work, name + ".json")
    subprocess.run([gen, img, os.path.join(work, name + ".recipe"), man], check=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "ntfs", "check_manifest.py"), img, man], check=True)

    with open(man, encoding="utf-8") as f:
        listed = {e["path"]: e for e in json.load(f)["entries"]}

    def data_sha(path):
        return listed[vol_bin + path]["sha256"]

    def rec(original, r, i, **kw):
        return item(original, vol_bin + r if r else "", vol_bin + i, **kw)

    items.append(rec("C:\\Users\\anna\\Documents\\report.txt", "$RA1B2C3.txt", "$IA1B2C3.txt",
                     size=len(report), time=filetime(2024, 7, 15, 10, 30), version=2))
    items[-1]["sha256"] = data_sha("$RA1B2C3.txt")
    items.append(rec("C:\\Photos\\holiday.jpg", "$RV1OLD9.jpg", "$IV1OLD9.jpg",
                     size=15000, time=filetime(2024, 1, 10, 8, 0), version=1))
    items[-1]["sha256"] = data_sha("$RV1OLD9.jpg")
    folder = rec("C:\\Users\\anna\\Projects", "$RFOLD01\\", "$IFOLD01", size=10200,
                 time=filetime(2024, 5, 1, 12, 0), version=2, children=[])
    folder["children"] = [
        {"name": "plan.txt", "dir": False, "size": 1200, "sha256": data_sha("$RFOLD01\\plan.txt")},
        {"name": "sub", "dir": True, "children": [
            {"name": "data.bin", "dir": False, "size": 9000, "sha256": data_sha("$RFOLD01\\sub\\data.bin")}]}]
    items.append(folder)
    items.append(rec("C:\\Users\\anna\\gone.doc", "$RNODATA.doc", "$INODATA.doc", size=4096,
                     time=filetime(2024, 2, 2, 9, 15), version=2, present=False))
    items.append(rec("C:\\Users\\anna\\Desktop\\old-invoice.pdf", "$REMPTY1.pdf", "$IEMPTY1.pdf", size=6000,
                     time=filetime(2023, 11, 20, 16, 45), version=2, deleted=True))
    items[-1]["sha256"] = data_sha("$REMPTY1.pdf")
    items.append(rec("C:\\Users\\anna\\lost.txt", "$REMPTY2.txt", "$IEMPTY2.txt", size=77,
                     time=filetime(2023, 12, 1, 7, 0), version=2, deleted=True, present=False))
    add_recycle(man, items)
    del report, photo
    return name


# --- FAT -------------------------------------------------------------------------------------

class Fat:
    def __init__(self, work, name, label):
        self.work = work
        self.path = os.path.join(work, name + ".img")
        self.name = name
        fatimg.mkfs(self.path, 8192, 16, label, spc=2, serial="5EC1B1A5")
        self.entries = []
        self.n = 0

    def mkdir(self, path):
        fatimg.run("mmd", "-i", self.path, "::" + path.replace("\\", "/"))
        self.entries.append(entry(path, is_dir=True))

    def put(self, path, data):
        self.n += 1
        d = os.path.join(self.work, f"{self.name}-{self.n}")
        os.makedirs(d)
        host = os.path.join(d, path.rpartition("\\")[2])
        with open(host, "wb") as f:
            f.write(data)
        fatimg.run("mcopy", "-i", self.path, host, "::" + path.replace("\\", "/"))
        self.entries.append(entry(path, data=data))

    def finish(self, label, items):
        man = os.path.join(self.work, self.name + ".json")
        write_manifest(man, image=self.name + ".img", fs="FAT16", image_size=os.path.getsize(self.path),
                       label=label, serial=0x5EC1B1A5, entries=self.entries)
        add_recycle(man, items)


def make_info2(work):
    name = "recycle-info2"
    fat = Fat(work, name, "OLDBINS")
    xp = "RECYCLER\\" + SID
    fat.mkdir("RECYCLER")
    fat.mkdir(xp)
    letter = content("recycle-letter", 3000)
    song = content("recycle-song", 20000)
    inner = content("recycle-inner", 700)
    fat.put(xp + "\\Dc1.txt", letter)
    fat.put(xp + "\\Dc2.mp3", song)
    fat.mkdir(xp + "\\Dc4")
    fat.put(xp + "\\Dc4\\inner.bin", inner)
    xp_records = [
        ("C:\\Docs\\LETTER.TXT", "C:\\Docs\\Letter to Zoë.txt", 1, 2, filetime(2007, 8, 20, 14, 0), len(letter)),
        ("C:\\Music\\SONG.MP3", "C:\\Music\\Song ♫.mp3", 2, 2, filetime(2007, 1, 5, 9, 30), len(song)),
        # removed from the bin: the record stays, its file is gone
        ("C:\\TEMP\\OLD.TXT", "C:\\Temp\\old.txt", 3, 2, filetime(2007, 2, 1, 10, 0), 12),
        ("C:\\Docs\\ARCHIVE", "C:\\Docs\\Archive", 4, 2, filetime(2007, 3, 3, 3, 3), 700),
    ]
    fat.put(xp + "\\INFO2", info2(800, xp_records))

    old = content("recycle-greeting", 1500)
    fat.mkdir("RECYCLED")
    fat.put("RECYCLED\\Dc1.txt", old)
    w98_records = [("C:\\Briefe\\Grüße.txt", "", 1, 2, filetime(2001, 6, 30, 18, 0), len(old))]
    fat.put("RECYCLED\\INFO2", info2(280, w98_records))

    def rec(original, data_path, *, size, time, data=None, children=None):
        return item(original, data_path, "", size=size, time=time, data=data, children=children)

    items = [
        rec("C:\\Docs\\Letter to Zoë.txt", xp + "\\Dc1.txt", size=len(letter), time=xp_records[0][4], data=letter),
        rec("C:\\Music\\Song ♫.mp3", xp + "\\Dc2.mp3", size=len(song), time=xp_records[1][4], data=song),
        rec("C:\\Docs\\Archive\\", xp + "\\Dc4\\", size=700, time=xp_records[3][4],
            children=[child("inner.bin", inner)]),
        rec("C:\\Briefe\\Grüße.txt", "RECYCLED\\Dc1.txt", size=len(old), time=w98_records[0][4], data=old),
    ]
    fat.finish("OLDBINS", items)
    return name


def trashinfo(path, date):
    return f"[Trash Info]\nPath={path}\nDeletionDate={date}\n".encode()


def make_trash(work):
    name = "recycle-trash"
    fat = Fat(work, name, "STICK")
    t = ".Trash-1000"
    for d in ("docs", t, t + "\\info", t + "\\files"):
        fat.mkdir(d)
    notes = content("trash-notes", 2500)
    greet = content("trash-greet", 900)
    pic = content("trash-pic", 5000)
    fat.put("docs\\keep.txt", content("trash-keep", 100))
    fat.put(t + "\\info\\notes.txt.trashinfo", trashinfo("docs/notes.txt", "2024-03-05T14:22:10"))
    fat.put(t + "\\files\\notes.txt", notes)
    fat.put(t + "\\info\\Grüße final.txt.trashinfo", trashinfo("Gr%C3%BC%C3%9Fe%20final.txt", "2024-08-01T09:00:00"))
    fat.put(t + "\\files\\Grüße final.txt", greet)
    fat.put(t + "\\info\\Photos.trashinfo", trashinfo("/media/anna/STICK/Photos", "2024-02-10T20:05:00"))
    fat.mkdir(t + "\\files\\Photos")
    fat.put(t + "\\files\\Photos\\cat.png", pic)
    # the data was removed by hand: the index stays
    fat.put(t + "\\info\\gone.txt.trashinfo", trashinfo("gone.txt", "2024-01-01T00:00:01"))

    def rec(original, data_path, index, *, time, data=None, children=None, present=True):
        return item(original, data_path, t + "\\info\\" + index, size=len(data) if data else 0, time=time,
                    data=data, children=children, present=present)

    items = [
        rec("docs\\notes.txt", t + "\\files\\notes.txt", "notes.txt.trashinfo", time="2024-03-05T14:22:10", data=notes),
        rec("Grüße final.txt", t + "\\files\\Grüße final.txt", "Grüße final.txt.trashinfo", time="2024-08-01T09:00:00",
            data=greet),
        rec("\\media\\anna\\STICK\\Photos", t + "\\files\\Photos\\", "Photos.trashinfo", time="2024-02-10T20:05:00",
            children=[child("cat.png", pic)]),
        rec("gone.txt", t + "\\files\\gone.txt", "gone.txt.trashinfo", time="2024-01-01T00:00:01", present=False),
    ]
    fat.finish("STICK", items)
    return name


def make_hostile(work):
    from craft import Crafter, short11, short_record
    name = "recycle-hostile"
    path = os.path.join(work, name + ".img")
    fatimg.mkfs(path, 4096, 16, "HOSTILE", spc=1, serial="0BADB1A5")
    c = Crafter(path)
    recycled = c.mkdir(c.root, "RECYCLED")
    dots = content("hostile-dots", 300)
    esc = content("hostile-esc", 400)
    inner = content("hostile-inner", 500)
    c.file(recycled, "DC1", dots, name="Dc1")
    c.file(recycled, "DC2.TXT", esc, name="Dc2.txt")
    loop = c.mkdir(recycled, "DC3", name="Dc3")
    c.file(loop, "INNER.BIN", inner, name="inner.bin")
    c.add_records(loop, [short_record(short11("SELF"), 0x10, loop.cluster, 0)])
    ft = filetime(2006, 6, 6, 6, 6)
    records = [("", "C:\\..", 1, 2, ft, len(dots)),
               ("", "C:\\docs\\\x1b[2Jname\x9b.txt", 2, 2, ft, len(esc)),
               ("", "C:\\Loop", 3, 2, ft, len(inner))]
    c.file(recycled, "INFO2", info2(800, records))

    trash = c.mkdir(c.root, "TRASH-~1", name=".Trash-1000")
    info = c.mkdir(trash, "INFO", name="info")
    files = c.mkdir(trash, "FILES", name="files")
    up = content("hostile-up", 600)
    dd = content("hostile-dd", 700)
    ctl = content("hostile-ctl", 800)
    for short, long, target, data in (("UP~1.TRA", "up.trashinfo", "..%2F..%2Fescape.txt", up),
                                      ("DOTS~1.TRA", "dots.trashinfo", "%2E%2E%2F%2E%2E", dd),
                                      ("CTL~1.TRA", "ctl.trashinfo", "bell%07%C2%9B.txt", ctl)):
        c.file(info, short, trashinfo(target, "2024-05-05T05:05:05"), name=long)
        stem = long[: -len(".trashinfo")]
        c.file(files, stem.upper(), data, name=stem)
    entries = c.entries
    c.close()
    man = os.path.join(work, name + ".json")
    write_manifest(man, image=name + ".img", fs="FAT16", image_size=os.path.getsize(path), label="HOSTILE",
                   serial=0x0BADB1A5, pathology="hostile-names", entries=entries)

    def rec(original, data_path, index, *, time, data=None, children=None):
        return item(original, data_path, index, size=len(data) if data else (len(inner) if children else 0),
                    time=time, data=data, children=children)

    t = ".Trash-1000\\"
    add_recycle(man, [
        rec("C:\\..", "RECYCLED\\Dc1", "", time=ft, data=dots),
        rec("C:\\docs\\\x1b[2Jname\x9b.txt", "RECYCLED\\Dc2.txt", "", time=ft, data=esc),
        rec("C:\\Loop\\", "RECYCLED\\Dc3\\", "", time=ft,
            children=[child("inner.bin", inner), child("SELF", children=[])]),
        rec("..\\..\\escape.txt", t + "files\\up", t + "info\\up.trashinfo", time="2024-05-05T05:05:05", data=up),
        rec("..\\..", t + "files\\dots", t + "info\\dots.trashinfo", time="2024-05-05T05:05:05", data=dd),
        rec("bell\x07\x9b.txt", t + "files\\ctl", t + "info\\ctl.trashinfo", time="2024-05-05T05:05:05", data=ctl),
    ])
    return name


def main():
    wanted = sys.argv[1:] or ["recycle-ntfs", "recycle-info2", "recycle-trash", "recycle-hostile"]
    makers = {"recycle-ntfs": make_ntfs, "recycle-info2": make_info2, "recycle-trash": make_trash,
              "recycle-hostile": make_hostile}
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="recycle-fixtures-")
    os.makedirs(work, exist_ok=True)
    for w in wanted:
        if w not in makers:
            sys.exit(f"unknown fixture {w}; one of {', '.join(makers)}")
        publish(work, makers[w](work))
        print(f"{w}: done")
    print(f"work dir: {work}")


if __name__ == "__main__":
    main()
