// Validators of audio and video formats: MP3 (an ID3 tag and MPEG audio frames), RIFF (WAV,
// AVI, WebP) and ISO base media (MP4, MOV, 3GP, HEIC).
#include <algorithm>
#include <cstring>

#include "carve/byte_cursor.h"

namespace undelix::carve {

namespace {

// Bytes of the MPEG audio frame whose header is `h`; 0 when it is no valid header.
uint32_t FrameLength(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    const int layer = (h[1] >> 1) & 3;    // 1 III, 2 II, 3 I
    const int rate_index = h[2] >> 4, freq_index = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 || freq_index == 3) return 0;
    static const uint16_t rates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const uint32_t freqs[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const uint32_t freq = freqs[freq_index] >> (v1 ? 0 : version == 2 ? 1 : 2);
    const uint32_t kbps = rates[v1 ? 0 : 1][3 - layer][rate_index];
    if (layer == 3) return (12 * kbps * 1000 / freq + pad) * 4;
    const uint32_t per = (layer == 1 && !v1) ? 72 : 144;
    return per * kbps * 1000 / freq + pad;
}

uint32_t SyncSafe(const uint8_t* p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// The text of an ID3 text frame (encoding byte first).
std::u16string Id3Text(const uint8_t* p, size_t n) {
    std::u16string out;
    if (n == 0) return out;
    const uint8_t enc = p[0];
    ++p, --n;
    if (enc == 0) {
        for (size_t i = 0; i < n && p[i]; ++i) out += char16_t(p[i]);
    } else if (enc == 3) {
        out = Utf8ToUtf16(p, n);
    } else {
        bool big = enc == 2;
        size_t i = 0;
        if (enc == 1 && n >= 2) {
            big = p[0] == 0xFE && p[1] == 0xFF;
            i = 2;
        }
        for (; i + 1 < n; i += 2) {
            const char16_t ch = big ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i + 1] << 8 | p[i]);
            if (!ch) break;
            out += ch;
        }
    }
    while (!out.empty() && (out.back() == u' ' || out.back() < 0x20)) out.pop_back();
    return out;
}

bool Printable4(const uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
    return true;
}

}  // namespace

Verdict ValidateMp3(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "mp3";
    const uint8_t* p;
    if (!c.Get(0, 10, p) || std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF ||
        ((p[6] | p[7] | p[8] | p[9]) & 0x80))
        return Rejected("no ID3v2 header");
    const uint8_t major = p[3];
    const uint64_t tag_end = 10 + uint64_t(SyncSafe(p + 6)) + ((p[5] & 0x10) ? 10 : 0);
    // The title frame (v2.3/2.4: TIT2; v2.2: TT2).
    for (uint64_t f = 10; f + 10 <= tag_end && f < 10 + 65536;) {
        const size_t head = major == 2 ? 6 : 10;
        if (!c.Get(f, head, p) || p[0] == 0) break;
        const uint32_t len = major == 2 ? uint32_t(p[3] << 16 | p[4] << 8 | p[5])
                             : major == 4 ? SyncSafe(p + 4)
                                          : uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        const bool title = major == 2 ? std::memcmp(p, "TT2", 3) == 0 : std::memcmp(p, "TIT2", 4) == 0;
        const uint8_t* t;
        if (title && len > 0 && len < 4096 && c.Get(f + head, len, t)) {
            v.title = Id3Text(t, len);
            break;
        }
        f += head + len;
    }
    // Frames follow the tag; a Xing/Info header in the first one counts them.
    uint64_t pos = tag_end, frames = 0, xing_frames = 0;
    while (true) {
        if (!c.Get(pos, 4, p)) {
            if (frames == 0) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends before the first frame");
            break;
        }
        const uint32_t len = FrameLength(p);
        if (len == 0) break;
        if (frames == 0) {
            // Xing/Info: after the side information of the first frame.
            for (uint64_t off : {uint64_t(36), uint64_t(21), uint64_t(13)}) {
                const uint8_t* x;
                if (off + 12 <= len && c.Get(pos + off, 12, x) &&
                    (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0) && (x[7] & 1)) {
                    xing_frames = uint32_t(x[8]) << 24 | uint32_t(x[9]) << 16 | uint32_t(x[10]) << 8 | x[11];
                    break;
                }
            }
        }
        if (pos + len > c.Bound()) break;
        if (c.EndWithin(pos, pos + len) < pos + len) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends inside a frame");
        pos += len;
        ++frames;
    }
    if (frames == 0) return Stopped(v, c, std::min(tag_end, c.EndWithin(0, tag_end)), true, "no frame after the tag");
    // An ID3v1 tag may close the file.
    if (c.Get(pos, 3, p) && std::memcmp(p, "TAG", 3) == 0 && c.EndWithin(pos, pos + 128) == pos + 128) pos += 128;
    v.size = pos;
    // The Xing count is the one structural check of the stream's length (the frame counts it
    // leaves out: the Xing frame itself).
    if (xing_frames) {
        v.complete = frames == xing_frames || frames == xing_frames + 1;
        if (!v.complete) v.why = "frame count differs from the Xing header";
    } else {
        // Without a count, the walk must have ended on bytes that are no frame, not at the end
        // of what is there.
        v.complete = c.Has(pos) && frames >= 2;
        if (!v.complete) v.why = "no frame count, and the frames run to the end of the bytes";
    }
    return v;
}

Verdict ValidateRiff(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    const uint8_t* p;
    if (!c.Get(0, 12, p) || std::memcmp(p, "RIFF", 4) != 0 || !Printable4(p + 8)) return Rejected("no RIFF header");
    uint32_t body = 0;
    c.U32(4, body, false);
    if (std::memcmp(p + 8, "WAVE", 4) == 0) v.ext = "wav";
    else if (std::memcmp(p + 8, "AVI ", 4) == 0) v.ext = "avi";
    else if (std::memcmp(p + 8, "WEBP", 4) == 0) v.ext = "webp";
    else return Rejected("RIFF form not known");
    const uint64_t size = 8 + uint64_t(body) + (body & 1);
    if (body < 4 || size > bound) return Rejected("implausible RIFF size");
    v.declared = size;
    // The chunks inside must fill the form exactly.
    uint64_t pos = 12;
    while (pos + 8 <= 8 + uint64_t(body)) {
        if (!c.Get(pos, 8, p)) return Stopped(v, c, c.EndWithin(0, size), false, "ends before the size field says");
        if (!Printable4(p)) return Stopped(v, c, c.EndWithin(0, std::min(pos, size)), true, "bad chunk id at " + std::to_string(pos));
        const uint32_t len = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
        pos += 8 + uint64_t(len) + (len & 1);
    }
    const uint64_t there = c.EndWithin(0, size);
    if (there < size) return Stopped(v, c, there, false, "ends before the size field says");
    v.size = size;
    v.complete = pos == 8 + uint64_t(body) || pos == size;
    if (!v.complete) v.damaged = true, v.why = "chunks do not fill the form";
    return v;
}

Verdict ValidateIsoBmff(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "mp4";
    const uint8_t* p;
    if (!c.Get(0, 16, p) || std::memcmp(p + 4, "ftyp", 4) != 0) return Rejected("no ftyp box");
    const uint32_t ftyp_len = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (ftyp_len < 16 || ftyp_len > 4096 || !Printable4(p + 8)) return Rejected("implausible ftyp box");
    const std::string brand(reinterpret_cast<const char*>(p + 8), 4);
    if (brand == "qt  ") v.ext = "mov";
    else if (brand.rfind("3g", 0) == 0) v.ext = "3gp";
    else if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") v.ext = "heic";
    else if (brand == "M4A ") v.ext = "m4a";
    bool movie = false, data = false, meta = false;
    uint64_t pos = 0;
    int boxes = 0;
    while (true) {
        if (!c.Get(pos, 8, p)) {
            if (c.Has(pos)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in a box header");
            break;  // the bytes end on a box boundary
        }
        uint64_t len = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const std::string type(reinterpret_cast<const char*>(p + 4), 4);
        if (!Printable4(p + 4)) break;  // the next bytes are no box: the file ended
        if (len == 1 && !c.U64(pos + 8, len, true)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in a box header");
        if (len == 0) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "last box runs to the end of the volume");
        if (len < 8) break;
        if (type == "moov") movie = true;
        if (type == "mdat") data = true;
        if (type == "meta") meta = true;
        if (pos + len > c.Bound()) return Stopped(v, c, c.EndWithin(0, c.Bound()), true, "box larger than the bound");
        const uint64_t there = c.EndWithin(pos, pos + len);
        if (there < pos + len) {
            v.declared = pos + len;
            return Stopped(v, c, there, false, "ends inside the " + type + " box");
        }
        pos += len;
        if (++boxes > 100000) break;
    }
    v.size = pos;
    // The walk ended on bytes that are no box, or where the bytes end (then nothing says the
    // file ended there).
    v.complete = (movie || meta) && (data || meta) && c.Has(pos);
    if (!v.complete) v.why = movie || meta ? "the boxes run to the end of the bytes" : "no moov box";
    return v;
}

}  // namespace undelix::carve
