// Validators of picture formats: JPEG, PNG, GIF, BMP, and TIFF with the camera raw formats
// built on it.
#include <algorithm>
#include <cstring>
#include <set>

#include "carve/byte_cursor.h"

namespace undelix::carve {

namespace {

// The TIFF walk, shared with the EXIF block of a JPEG: the furthest byte the IFDs describe and
// the picture's date.
struct TiffWalk {
    uint64_t extent = 0;    // furthest byte described, relative to the TIFF header
    bool damaged = false;   // an IFD or a value lies outside the bytes there are
    bool has_image = false; // strips or tiles were found
    int64_t date = 0;       // DateTimeOriginal, else DateTime
    bool dng = false;
    std::string make;
};

// Gives the byte size of one value of a TIFF field type. Types 1, 2, 6 and 7 are 1 byte, 3 and 8
// are 2, 4, 9, 11 and 13 are 4, and 5, 10 and 12 are 8. Any other type gives 0, so its bytes count
// as 0, the value is taken as inline and it adds nothing to the extent.
uint32_t TiffTypeSize(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// Walks the IFD graph depth-first from first_ifd and accumulates into w. Offsets are relative to
// base. It uses a stack of pending IFDs and a seen set, so an IFD that is reachable twice or lies
// on a loop is walked only once.
void WalkTiff(ByteCursor& c, uint64_t base, bool big, uint32_t first_ifd, TiffWalk& w) {
    std::vector<uint32_t> pending{first_ifd};
    std::set<uint32_t> seen;
    int64_t original = 0, plain = 0;
    // Caps the walk at 512 distinct IFDs, so a corrupt chain of fresh offsets cannot run without
    // end.
    while (!pending.empty() && seen.size() < 512) {
        const uint32_t ifd = pending.back();
        pending.pop_back();
        // An offset of 0 ends a chain. A repeated offset is skipped without marking damage.
        if (ifd == 0 || !seen.insert(ifd).second) continue;
        uint16_t count = 0;
        // An IFD below 8 would overlap the 8-byte header. An unreadable or empty entry count marks
        // the walk damaged, but the walk goes on with the other pending IFDs.
        if (ifd < 8 || !c.U16(base + ifd, count, big) || count == 0) {
            w.damaged = true;
            continue;
        }
        // The IFD spans its 2-byte count, 12 bytes per entry and a 4-byte next pointer. For
        // example, an IFD at 8 with 10 entries ends at 8+2+120+4 = 134.
        const uint64_t end = uint64_t(ifd) + 2 + uint64_t(count) * 12 + 4;
        w.extent = std::max(w.extent, end);
        std::vector<uint32_t> strip_off, strip_len;
        for (uint16_t i = 0; i < count; ++i) {
            const uint64_t e = base + ifd + 2 + uint64_t(i) * 12;
            uint16_t tag = 0, type = 0;
            uint32_t n = 0, value = 0;
            if (!c.U16(e, tag, big) || !c.U16(e + 2, type, big) || !c.U32(e + 4, n, big) || !c.U32(e + 8, value, big)) {
                w.damaged = true;
                break;
            }
            // Values of up to 4 bytes sit in the entry's value field itself. Larger ones live at
            // the offset in that field, and their end raises the extent.
            const uint64_t bytes = uint64_t(TiffTypeSize(type)) * n;
            const bool inline_value = bytes <= 4;
            if (!inline_value) w.extent = std::max<uint64_t>(w.extent, uint64_t(value) + bytes);
            // One value (or the array) of a LONG/SHORT field.
            auto values = [&](std::vector<uint32_t>& out) {
                // Only SHORT or LONG arrays of at most 65536 values are read. A read that fails
                // partway marks damage and keeps the values read so far.
                const uint32_t size = TiffTypeSize(type);
                if ((size != 2 && size != 4) || n > 65536) return;
                const uint64_t at = inline_value ? e + 8 : base + value;
                for (uint32_t k = 0; k < n; ++k) {
                    uint32_t v = 0;
                    if (size == 2) {
                        uint16_t s = 0;
                        if (!c.U16(at + uint64_t(k) * 2, s, big)) return void(w.damaged = true);
                        v = s;
                    } else if (!c.U32(at + uint64_t(k) * 4, v, big)) {
                        return void(w.damaged = true);
                    }
                    out.push_back(v);
                }
            };
            // Only ASCII fields of 1 to 256 bytes are read. strnlen cuts the text at the first NUL
            // inside the n bytes.
            auto text = [&](std::string& out) {
                const uint8_t* p;
                if (type != 2 || n == 0 || n > 256) return;
                if (!c.Get(inline_value ? e + 8 : base + value, n, p)) return void(w.damaged = true);
                out.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
            };
            switch (tag) {
            case 273: case 324: values(strip_off); break;   // StripOffsets, TileOffsets
            case 279: case 325: values(strip_len); break;   // StripByteCounts, TileByteCounts
            case 330: case 34665: case 40965: {              // SubIFDs, EXIF IFD, interoperability
                std::vector<uint32_t> subs;
                values(subs);
                // Sub-IFD offsets join the stack. The next-IFD pointer is pushed after them, so it
                // is walked before them.
                pending.insert(pending.end(), subs.begin(), subs.end());
                break;
            }
            // A thumbnail offset/length pair replaces any strip list gathered so far in this IFD,
            // so the two lists still pair up.
            case 513: strip_off.clear(), values(strip_off); break;  // JPEG thumbnail offset
            case 514: strip_len.clear(), values(strip_len); break;
            case 271: text(w.make); break;
            case 50706: w.dng = true; break;
            // DateTime (306) and DateTimeOriginal (36867) are kept apart, so the original date can
            // win at the end whatever the entry order.
            case 306: case 36867: {
                std::string t;
                text(t);
                const int64_t ft = ExifTimeToFileTime(reinterpret_cast<const uint8_t*>(t.data()), t.size());
                (tag == 36867 ? original : plain) = ft;
                break;
            }
            default: break;
            }
        }
        // Only complete offset/length pairs count. Any strip or tile makes the walk report picture
        // data.
        for (size_t k = 0; k < std::min(strip_off.size(), strip_len.size()); ++k) {
            w.extent = std::max<uint64_t>(w.extent, uint64_t(strip_off[k]) + strip_len[k]);
            w.has_image = true;
        }
        uint32_t next = 0;
        // A failed read of the next pointer ends this chain quietly, without marking damage.
        if (c.U32(base + ifd + 2 + uint64_t(count) * 12, next, big) && next) pending.push_back(next);
    }
    // DateTimeOriginal is used when it is nonzero. Otherwise DateTime is used, and 0 if neither
    // was found.
    w.date = original ? original : plain;
}

}  // namespace

// Follows JPEG markers from SOI to EOI. Each segment is skipped by its length, and after SOS the
// entropy-coded data is scanned for the next real marker. A failure within the first marker after
// SOI rejects the candidate. A later failure yields a stopped verdict.
Verdict ValidateJpeg(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "jpg";
    const uint8_t* p;
    // Four bytes must be present, and they must open with SOI followed by the 0xFF of a marker.
    if (!c.Get(0, 4, p) || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return Rejected("no SOI");
    uint64_t pos = 2;
    bool frame = false, scan = false;
    int segments = 0;
    while (true) {
        uint8_t m = 0;
        if (!c.U8(pos, m)) return Stopped(v, c, c.Furthest(), false, "ends before EOI");
        if (m != 0xFF) {
            // If the very first marker after SOI is missing, the bytes are taken for no JPEG at
            // all, not for a damaged one.
            if (segments < 2) return Rejected("no marker after SOI");
            return Stopped(v, c, pos, true, "no marker at " + std::to_string(pos));
        }
        uint8_t marker = 0;
        // Extra 0xFF bytes before a marker code are fill bytes and are skipped.
        do {
            if (!c.U8(++pos, marker)) return Stopped(v, c, c.Furthest(), false, "ends before EOI");
        } while (marker == 0xFF);
        // pos now points past the marker code, at the segment's 2-byte length.
        ++pos;
        ++segments;
        if (marker == 0xD9) {
            // The size runs through the two bytes of EOI.
            v.size = pos;
            v.complete = frame && scan;
            if (!v.complete) v.damaged = true, v.why = "EOI without a frame and a scan";
            return v;
        }
        // RSTn and TEM markers carry no length field.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (marker == 0x00 || marker == 0xD8) {
            if (segments < 2) return Rejected("bad marker after SOI");
            // pos - 2 is the marker's 0xFF just before its code.
            return Stopped(v, c, pos - 2, true, "bad marker at " + std::to_string(pos - 2));
        }
        uint16_t len = 0;
        if (!c.U16(pos, len, true)) return Stopped(v, c, c.Furthest(), false, "ends in a segment header");
        // The length counts its own 2 bytes, so anything below 2 cannot be valid.
        if (len < 2) {
            if (segments < 2) return Rejected("bad segment length");
            return Stopped(v, c, pos - 2, true, "bad segment length");
        }
        // SOF0 to SOF15 mark a frame. C4, C8 and CC are the standard's DHT, JPG and DAC markers,
        // which are not frames.
        if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = true;
        if (marker == 0xE1 && len > 16 && c.Get(pos + 2, 6, p) && std::memcmp(p, "Exif\0\0", 6) == 0) {
            // The EXIF block is a TIFF inside this segment: its date is the picture's.
            const uint64_t base = pos + 8;
            const uint8_t* h;
            if (c.Get(base, 8, h) && (h[0] == 'I' || h[0] == 'M')) {
                const bool big = h[0] == 'M';
                uint32_t first = 0;
                // If this read fails, first stays 0 and WalkTiff ends at once.
                c.U32(base + 4, first, big);
                // The walk may not leave the segment: bound it by a cursor of its own.
                struct Slice final : ByteSource {
                    // Serves reads relative to the segment's TIFF header and refuses any offset
                    // past len, so the IFD offsets cannot reach bytes outside the APP1 segment.
                    ByteCursor& outer;
                    uint64_t from = 0, len = 0;
                    Slice(ByteCursor& o, uint64_t f, uint64_t l) : outer(o), from(f), len(l) {}
                    size_t Read(uint64_t off, void* buf, size_t n) override {
                        if (off >= len) return 0;
                        // One read is clipped to the request, to what is left of the slice, and to
                        // the cursor window.
                        n = static_cast<size_t>(std::min<uint64_t>({n, len - off, ByteCursor::kWindow}));
                        const size_t got = outer.Available(from + off, n);
                        return got && outer.Copy(from + off, got, buf) ? got : 0;
                    }
                } slice(c, base, len - 8);
                ByteCursor inner(slice, len - 8);
                TiffWalk w;
                // Only the date of the walk is used. Its damage and extent do not affect the JPEG
                // verdict.
                WalkTiff(inner, 0, big, first, w);
                v.time = w.date;
            }
        }
        // The length includes its own 2 bytes, so this lands on the next marker or on scan data.
        pos += len;
        if (marker == 0xDA) {
            scan = true;
            // Entropy-coded data: runs to the next marker other than a stuffed 0xFF00 or a restart.
            while (true) {
                uint64_t at = 0;
                const uint8_t ff = 0xFF;
                // If no 0xFF remains within the bound, the scan is cut off where the readable
                // bytes end.
                if (!c.Find(pos, c.Bound(), &ff, 1, at)) return Stopped(v, c, c.EndWithin(pos, c.Bound()), false, "ends in scan data");
                uint8_t next = 0;
                if (!c.U8(at + 1, next)) return Stopped(v, c, at + 1, false, "ends in scan data");
                // FF00 is a stuffed data byte and FFD0 to FFD7 are restarts, so all of these stay
                // inside the scan. After FFFF, the search resumes at the second FF, because it may
                // open a marker.
                if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                    pos = at + (next == 0xFF ? 1 : 2);
                    continue;
                }
                // The outer loop reads the 0xFF at pos as the next marker.
                pos = at;
                break;
            }
        }
    }
}

// Walks PNG chunks from the signature to IEND. It checks each chunk's type letters, its length and
// its CRC.
Verdict ValidatePng(ByteSource& s, uint64_t bound) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "png";
    const uint8_t* p;
    if (!c.Get(0, 8, p) || std::memcmp(p, sig, 8) != 0) return Rejected("no PNG signature");
    uint64_t pos = 8;
    bool first = true;
    while (true) {
        uint32_t len = 0;
        // A chunk is length (4), type (4), data (len) and CRC (4), and all fields are big-endian.
        if (!c.U32(pos, len, true) || !c.Get(pos + 4, 4, p)) return Stopped(v, c, c.EndWithin(pos, c.Bound()), false, "ends before IEND");
        char type[4];
        std::memcpy(type, p, 4);
        for (char ch : type)
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) {
                if (first) return Rejected("bad first chunk");
                return Stopped(v, c, pos, true, "bad chunk type at " + std::to_string(pos));
            }
        // PNG limits chunk lengths to 2^31-1, and the first chunk must be IHDR.
        if (len > 0x7FFFFFFF || (first && std::memcmp(type, "IHDR", 4) != 0)) {
            if (first) return Rejected("no IHDR");
            return Stopped(v, c, pos, true, "bad chunk length at " + std::to_string(pos));
        }
        first = false;
        // The CRC covers the type and the data but not the length. The data is fed in windows of
        // at most kWindow bytes.
        uint32_t crc = Crc32(0, reinterpret_cast<const uint8_t*>(type), 4);
        for (uint64_t done = 0; done < len;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(ByteCursor::kWindow, len - done));
            if (!c.Get(pos + 8 + done, n, p)) return Stopped(v, c, c.EndWithin(pos, c.Bound()), false, "ends inside a chunk");
            crc = Crc32(crc, p, n);
            done += n;
        }
        uint32_t stored = 0;
        if (!c.U32(pos + 8 + len, stored, true)) return Stopped(v, c, c.EndWithin(pos, c.Bound()), false, "ends before a CRC");
        // A CRC mismatch stops the file at the start of the bad chunk.
        if (stored != crc) return Stopped(v, c, pos, true, "CRC mismatch at " + std::to_string(pos));
        // For example, an IHDR with length 13 advances pos by 25.
        pos += 12 + uint64_t(len);
        if (std::memcmp(type, "IEND", 4) == 0) {
            v.size = pos;
            v.complete = true;
            return v;
        }
    }
}

// Walks GIF blocks after the 13-byte header and screen descriptor, up to the 0x3B trailer. The GIF
// is complete only if at least one image appeared.
Verdict ValidateGif(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "gif";
    const uint8_t* p;
    if (!c.Get(0, 13, p) || std::memcmp(p, "GIF8", 4) != 0 || (p[4] != '7' && p[4] != '9') || p[5] != 'a')
        return Rejected("no GIF header");
    uint64_t pos = 13;
    // When the global color table flag is set, the low 3 bits give 2^(n+1) entries of 3 bytes. For
    // example, n = 7 gives 256 entries, which is 768 bytes.
    if (p[10] & 0x80) pos += 3u * (2u << (p[10] & 7));
    // Skips data sub-blocks, each a length byte followed by that many bytes, up to the zero-length
    // terminator.
    auto skip_blocks = [&](uint64_t& at) -> int {  // 1 done, 0 ran out
        while (true) {
            uint8_t n = 0;
            if (!c.U8(at, n)) return 0;
            ++at;
            if (n == 0) return 1;
            at += n;
        }
    };
    int images = 0;
    while (true) {
        uint8_t intro = 0;
        if (!c.U8(pos, intro)) return Stopped(v, c, c.EndWithin(pos, c.Bound()), false, "ends before the trailer");
        if (intro == 0x3B) {
            v.size = pos + 1;
            v.complete = images > 0;
            if (!v.complete) v.damaged = true;
            return v;
        }
        if (intro == 0x21) {
            // Skips the 0x21 introducer and the label byte.
            pos += 2;
            if (!skip_blocks(pos)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in an extension");
        } else if (intro == 0x2C) {
            if (!c.Get(pos, 10, p)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in an image descriptor");
            pos += 10;
            // Byte 9 of the image descriptor carries the local color table flag and size, in the
            // same layout as the global one.
            if (p[9] & 0x80) pos += 3u * (2u << (p[9] & 7));
            uint8_t code_size = 0;
            if (!c.U8(pos, code_size)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in an image");
            // The LZW minimum code size byte must lie between 2 and 11 to be accepted.
            if (code_size < 2 || code_size > 11) return Stopped(v, c, pos, true, "bad LZW code size");
            ++pos;
            if (!skip_blocks(pos)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in image data");
            ++images;
        } else {
            // An unknown byte right after the header rejects the candidate. Elsewhere it stops the
            // file there.
            if (images == 0 && pos == 13) return Rejected("no block after the header");
            return Stopped(v, c, pos, true, "bad block at " + std::to_string(pos));
        }
    }
}

// Checks a BMP header for plausible values and trusts its size field for the length.
Verdict ValidateBmp(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "bmp";
    const uint8_t* p;
    if (!c.Get(0, 26, p) || p[0] != 'B' || p[1] != 'M') return Rejected("no BMP header");
    uint32_t size = 0, reserved = 0, data_at = 0, header = 0, compression = 0;
    uint16_t planes = 0, bpp = 0;
    int32_t width = 0, height = 0;
    c.U32(2, size, false);
    c.U32(6, reserved, false);
    c.U32(10, data_at, false);
    c.U32(14, header, false);
    // A 12-byte header has 16-bit width and height. Longer headers have 32-bit ones, plus a
    // compression field at byte 30.
    if (header == 12) {
        uint16_t w16 = 0, h16 = 0;
        c.U16(18, w16, false);
        c.U16(20, h16, false);
        c.U16(22, planes, false);
        c.U16(24, bpp, false);
        width = w16, height = h16;
    } else {
        uint32_t w32 = 0, h32 = 0;
        c.U32(18, w32, false);
        c.U32(22, h32, false);
        c.U16(26, planes, false);
        c.U16(28, bpp, false);
        width = static_cast<int32_t>(w32), height = static_cast<int32_t>(h32);
        // Failing to read the compression field is the one read here that rejects the candidate.
        // Earlier failed reads leave their fields at 0, and the checks below reject those values.
        if (!c.U32(30, compression, false)) return Rejected("too short");
    }
    const bool known_header = header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
                              header == 108 || header == 124;
    const bool known_bpp = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    // Pixel data must start after the 14-byte file header and the info header, and before the
    // declared end.
    if (reserved != 0 || !known_header || !known_bpp || planes != 1 || width <= 0 || height == 0 ||
        data_at < 14 + header || data_at >= size || size > bound)
        return Rejected("implausible BMP header");
    if (compression == 0 || compression == 3) {
        // Uncompressed rows pad to four bytes: the size field must hold them.
        const uint64_t row = (uint64_t(width) * bpp + 31) / 32 * 4;
        // A negative height marks top-down rows, so only its magnitude counts.
        const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
        if (uint64_t(data_at) + row * rows > size) return Rejected("pixels do not fit the size field");
    }
    v.declared = size;
    // Finds how much of the declared size is actually readable.
    const uint64_t there = c.EndWithin(0, size);
    if (there < size) return Stopped(v, c, there, false, "ends before the size field says");
    v.size = size;
    v.complete = true;
    return v;
}

// Accepts a classic TIFF and names raw variants by a CR marker, a tag 50706 or the Make prefix.
// The file length is the furthest byte any IFD, value or strip describes.
Verdict ValidateTiff(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "tif";
    const uint8_t* p;
    if (!c.Get(0, 16, p)) return Rejected("too short");
    // II is little-endian and MM is big-endian. The magic number 42 follows in the matching byte
    // order.
    const bool big = p[0] == 'M';
    if (!((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) || (big && p[1] == 'M' && p[2] == 0 && p[3] == 42)))
        return Rejected("no TIFF header");
    // Bytes 8 and 9 reading CR mark the file as cr2.
    const bool cr2 = p[8] == 'C' && p[9] == 'R';
    uint32_t first = 0;
    c.U32(4, first, big);
    // The first IFD must lie after the 8-byte header and within the bound.
    if (first < 8 || first >= bound) return Rejected("first IFD outside the file");
    TiffWalk w;
    WalkTiff(c, 0, big, first, w);
    // Without strips or tiles, a header match alone is not accepted.
    if (w.extent == 0 || !w.has_image) return Rejected("no picture data described");
    v.time = w.date;
    std::string make = w.make;
    std::transform(make.begin(), make.end(), make.begin(), ::toupper);
    // The choices are checked in order. For example, a DNG whose Make starts with NIKON is still
    // named dng. Make is compared in upper case.
    v.ext = cr2 ? "cr2" : w.dng ? "dng" : make.rfind("NIKON", 0) == 0 ? "nef" : make.rfind("SONY", 0) == 0 ? "arw" : "tif";
    v.declared = w.extent;
    // Offsets are relative to byte 0 here, so the extent equals the expected file length.
    const uint64_t there = c.EndWithin(0, w.extent);
    if (there < w.extent) return Stopped(v, c, there, w.damaged, "ends before the data the IFDs describe");
    v.size = w.extent;
    // The extent is present, but an IFD or value that could not be read leaves the file damaged.
    v.complete = !w.damaged;
    if (w.damaged) v.damaged = true, v.why = "an IFD could not be read";
    return v;
}

}  // namespace undelix::carve
