"""Sample files of every format recovery by content knows, deterministic from run to run.

Python's standard library builds most of them byte by byte (PNG with zlib, ZIP with zipfile,
SQLite with sqlite3); JPEG comes from ghostscript and MP3 from lame, both in scripts/deps.sh.
"""

import io
import os
import sqlite3
import struct
import subprocess
import tempfile
import wave
import zipfile
import zlib
from xml.sax.saxutils import escape

FIXED_ZIP_TIME = (2021, 6, 1, 12, 0, 0)


def _gs_jpeg(width, height, seed):
    """A JPEG drawn by ghostscript: shapes whose colours depend on the seed."""
    ps = f"""%!PS
<< /PageSize [{width} {height}] >> setpagedevice
{seed % 7 / 7.0} 0.5 {seed % 3 / 3.0} setrgbcolor 0 0 {width} {height} rectfill
0 1 {width // 4} {{ dup 4 mul 0 moveto {height} lineto 0.{seed % 9 + 1} setgray 3 setlinewidth stroke }} for
1 0 0 setrgbcolor {width // 2} {height // 2} {min(width, height) // 3} 0 360 arc fill
showpage
"""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.ps")
        out = os.path.join(tmp, "out.jpg")
        with open(src, "w") as f:
            f.write(ps)
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeg", "-dJPEGQ=90",
                        "-r72", f"-sOutputFile={out}", src], check=True)
        with open(out, "rb") as f:
            return f.read()


def _exif_app1(date):
    """An APP1 EXIF segment with DateTimeOriginal in an EXIF sub-IFD, little-endian."""
    date_bytes = date.encode() + b"\0"  # 20 bytes
    # TIFF header, IFD0 with one entry (ExifIFD pointer), EXIF IFD with DateTimeOriginal.
    ifd0 = 8
    exif_ifd = ifd0 + 2 + 12 + 4
    value = exif_ifd + 2 + 12 + 4
    tiff = b"II*\0" + struct.pack("<I", ifd0)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 34665, 4, 1, exif_ifd) + struct.pack("<I", 0)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 36867, 2, len(date_bytes), value) + struct.pack("<I", 0)
    tiff += date_bytes
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def jpeg(seed, width=160, height=120, date=None):
    data = _gs_jpeg(width, height, seed)
    if date:
        data = data[:2] + _exif_app1(date) + data[2:]
    return data


def _png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(seed, width=96, height=96):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(((x * 3 + seed) & 0xFF, (y * 5 + seed * 7) & 0xFF, ((x ^ y) + seed) & 0xFF))
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _png_chunk(b"tEXt", b"Comment\0sample " + str(seed).encode())
            + _png_chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + _png_chunk(b"IEND", b""))


def gif(seed, width=64, height=48):
    """An 8-colour GIF; the LZW stream sends a clear code every few pixels so that codes stay 4 bits."""
    palette = b"".join(bytes(((i * 36 + seed) & 0xFF, (i * 70) & 0xFF, (255 - i * 30) & 0xFF)) for i in range(8))
    min_code = 3
    clear, end = 1 << min_code, (1 << min_code) + 1
    codes = []
    pixels = [((x // 8) + (y // 6) + seed) % 8 for y in range(height) for x in range(width)]
    for i, p in enumerate(pixels):
        if i % 6 == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 4
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        piece = out[i:i + 255]
        blocks += bytes([len(piece)]) + piece
    blocks += b"\0"
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF2, 0, 0) + palette
            + b"\x21\xf9\x04\x00\x00\x00\x00\x00"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([min_code]) + bytes(blocks) + b"\x3b")


def bmp(seed, width=70, height=50):
    row = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            line += bytes(((x + seed) & 0xFF, (y * 4) & 0xFF, (x * y + seed) & 0xFF))
        pixels += line + b"\0" * (row - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + header + bytes(pixels)


def tiff(seed, width=60, height=40, make=None):
    """An uncompressed RGB TIFF in two strips, little-endian; `make` fills the Make tag."""
    pixels = bytes(((x * 4 + seed) & 0xFF) if c == 0 else ((y * 6) & 0xFF) if c == 1 else (seed & 0xFF)
                   for y in range(height) for x in range(width) for c in range(3))
    half = (height // 2) * width * 3
    strips = [pixels[:half], pixels[half:]]
    entries = []
    extra = bytearray()
    base = 8
    # Layout: header, strips, extra values, IFD.
    strip_offsets = [base, base + len(strips[0])]
    extra_at = base + len(pixels)

    def add_extra(b):
        nonlocal extra
        at = extra_at + len(extra)
        extra += b
        if len(extra) % 2:
            extra += b"\0"
        return at

    bps_at = add_extra(struct.pack("<HHH", 8, 8, 8))
    so_at = add_extra(struct.pack("<II", *strip_offsets))
    sc_at = add_extra(struct.pack("<II", len(strips[0]), len(strips[1])))
    date = b"2020:02:29 10:20:30\0"
    date_at = add_extra(date)
    make_at = add_extra(make.encode() + b"\0") if make else None
    entries.append((256, 4, 1, width))
    entries.append((257, 4, 1, height))
    entries.append((258, 3, 3, bps_at))
    entries.append((259, 3, 1, 1))
    entries.append((262, 3, 1, 2))
    if make:
        entries.append((271, 2, len(make) + 1, make_at))
    entries.append((273, 4, 2, so_at))
    entries.append((277, 3, 1, 3))
    entries.append((278, 4, 1, height // 2))
    entries.append((279, 4, 2, sc_at))
    entries.append((306, 2, len(date), date_at))
    ifd_at = extra_at + len(extra)
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in sorted(entries):
        if typ == 3 and count == 1:
            ifd += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, typ, count, value)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_at) + pixels + bytes(extra) + ifd


def pdf(seed, pages=2):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(pages))
    objs.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode())
    for i in range(pages):
        content = f"BT /F1 24 Tf 72 {700 - i * 10} Td (Sample {seed} page {i + 1}) Tj ET\n".encode() * 20
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {4 + 2 * i} 0 R >>".encode())
        objs.append(b"<< /Length " + str(len(content)).encode() + b" >>\nstream\n" + content + b"endstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        out += f"{off:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def _zip(members, stored_first=False, stored=()):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for i, (name, data) in enumerate(members):
            info = zipfile.ZipInfo(name, FIXED_ZIP_TIME)
            keep = (stored_first and i == 0) or name in stored
            info.compress_type = zipfile.ZIP_STORED if keep else zipfile.ZIP_DEFLATED
            info.create_system = 0
            z.writestr(info, data)
    return buf.getvalue()


def _filler_text(seed, words=400):
    vocab = ["recovery", "cluster", "volume", "sector", "entry", "folder", "picture", "report", "quality"]
    return " ".join(vocab[(seed * 7 + i * 13) % len(vocab)] + str((i * seed) % 97) for i in range(words))


def zip_plain(seed):
    return _zip([("readme.txt", _filler_text(seed).encode()), ("data.bin", bytes((i * seed) & 0xFF for i in range(3000)))])


def _ooxml(kind, seed, title, stored_core=False):
    main = {"docx": "word/document.xml", "xlsx": "xl/workbook.xml", "pptx": "ppt/presentation.xml"}[kind]
    core = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><cp:coreProperties '
            'xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            f'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>{escape(title)}</dc:title></cp:coreProperties>')
    return _zip([
        ("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("_rels/.rels", '<?xml version="1.0"?><Relationships/>'),
        ("docProps/core.xml", core),
        (main, f"<root>{_filler_text(seed)}</root>"),
    ], stored=("docProps/core.xml",) if stored_core else ())


def docx(seed, title="Quarterly report", stored_core=False):
    """stored_core: docProps/core.xml kept uncompressed, as some writers do; the carver reads the
    title only from such a member."""
    return _ooxml("docx", seed, title, stored_core)


def xlsx(seed):
    return _ooxml("xlsx", seed, "Budget")


def pptx(seed):
    return _ooxml("pptx", seed, "Slides")


def odt(seed):
    return _zip([("mimetype", "application/vnd.oasis.opendocument.text"),
                 ("content.xml", f"<office:document-content>{_filler_text(seed)}</office:document-content>"),
                 ("META-INF/manifest.xml", "<manifest/>")], stored_first=True)


def epub(seed):
    return _zip([("mimetype", "application/epub+zip"),
                 ("META-INF/container.xml", "<container/>"),
                 ("OEBPS/chapter1.xhtml", f"<html><body>{_filler_text(seed)}</body></html>")], stored_first=True)


def ole2_doc(seed):
    """A compound file (version 3, 512-byte sectors) holding a WordDocument stream."""
    sector = 512
    stream = (_filler_text(seed, 300).encode() * 2)[:5000]
    stream_sectors = (len(stream) + sector - 1) // sector
    # Sectors: 0 = FAT, 1 = directory, 2.. = the stream.
    total = 2 + stream_sectors
    fat = [0xFFFFFFFD, 0xFFFFFFFE] + [3 + i for i in range(stream_sectors - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (sector // 4 - len(fat))
    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    struct.pack_into("<I", header, 76, 0)
    for i in range(1, 109):
        struct.pack_into("<I", header, 76 + i * 4, 0xFFFFFFFF)

    def dir_entry(name, kind, start, size, child=0xFFFFFFFF):
        e = bytearray(128)
        raw = name.encode("utf-16-le") + b"\0\0"
        e[0:len(raw)] = raw
        struct.pack_into("<HBB", e, 64, len(raw), kind, 1)
        struct.pack_into("<III", e, 68, 0xFFFFFFFF, 0xFFFFFFFF, child)
        struct.pack_into("<II", e, 116, start, size)
        return bytes(e)

    directory = (dir_entry("Root Entry", 5, 0xFFFFFFFE, 0, child=1) + dir_entry("WordDocument", 2, 2, len(stream))
                 + bytes(128) * 2)
    body = struct.pack(f"<{len(fat)}I", *fat) + directory + stream + b"\0" * (stream_sectors * sector - len(stream))
    assert len(body) == total * sector
    return bytes(header) + body


def _wav_bytes(seed, seconds=0.5, rate=8000):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(128 + int(60 * (((i * (seed + 3)) % 40) / 20 - 1)) for i in range(int(rate * seconds))))
    return buf.getvalue()


def wav(seed):
    return _wav_bytes(seed)


def mp3(seed, title):
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.mp3")
        with open(src, "wb") as f:
            f.write(_wav_bytes(seed, seconds=1.5, rate=22050))
        subprocess.run(["lame", "--quiet", "-b", "64", "--id3v2-only", "--tt", title, src, out], check=True)
        with open(out, "rb") as f:
            return f.read()


def avi(seed):
    def chunk(cid, body):
        return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

    def lst(kind, body):
        return chunk(b"LIST", kind + body)

    avih = struct.pack("<IIIIIIIIIIIIII", 40000, 0, 0, 0x10, 3, 0, 1, 0, 32, 24, 0, 0, 0, 0)
    strh = b"vids" + b"DIB " + struct.pack("<IHHIIIIIIIII", 0, 0, 0, 0, 1, 25, 0, 3, 0, 0xFFFFFFFF, 0, 0) + struct.pack("<hhhh", 0, 0, 32, 24)
    strf = struct.pack("<IiiHHIIiiII", 40, 32, 24, 1, 24, 0, 32 * 24 * 3, 0, 0, 0, 0)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    frames = b"".join(chunk(b"00db", bytes(((i + f * 9 + seed) & 0xFF) for i in range(32 * 24 * 3))) for f in range(3))
    movi = lst(b"movi", frames)
    body = b"AVI " + hdrl + movi
    return b"RIFF" + struct.pack("<I", len(body)) + body


def mp4(seed, brand=b"isom"):
    def box(kind, body):
        return struct.pack(">I", 8 + len(body)) + kind + body

    ftyp = box(b"ftyp", brand + struct.pack(">I", 512) + brand + b"mp41")
    mvhd = box(b"mvhd", struct.pack(">IIIII", 0, 3700000000, 3700000000, 1000, 2000) + bytes(80))
    moov = box(b"moov", mvhd + box(b"udta", b"sample" + bytes([seed & 0xFF])))
    mdat = box(b"mdat", bytes(((i * 31 + seed) & 0xFF) for i in range(9000)))
    return ftyp + moov + mdat


def sqlite_db(seed):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "s.db")
        con = sqlite3.connect(path)
        con.execute("PRAGMA page_size=1024")
        con.execute("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)")
        con.executemany("INSERT INTO notes(body) VALUES (?)", [(_filler_text(seed + i, 30),) for i in range(40)])
        con.commit()
        con.close()
        with open(path, "rb") as f:
            return f.read()


def text(seed):
    return (_filler_text(seed, 600) + "\n").encode()
