// The signature table, the format list and what all validators share.
#include "carve/carve_formats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "carve/byte_cursor.h"
#include "log.h"

namespace undelix::carve {

namespace {
// The table in data/, built into the library (carve_signatures.inc is generated from it).
constexpr std::string_view kSignatureTable =
#include "carve_signatures.inc"
    ;

// Unit for the per-format size caps in Formats.
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

// Reads forward from offset 0 in 4096-byte chunks and stops at the first short read or at `limit`;
// the bytes delivered are the end, because the source has no gaps. Example: a 10000-byte source
// with a 1 MiB limit reads 4096, 4096, then 1808 of 4096, and returns 10000. An empty source
// returns 0.
uint64_t ByteSource::EndWithin(uint64_t limit) {
    uint8_t scratch[4096];
    uint64_t pos = 0;
    while (pos < limit) {
        // Capping the last request at what is left of `limit` keeps `pos` from passing `limit`.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, limit - pos));
        const size_t got = Read(pos, scratch, want);
        pos += got;
        if (got < want) break;
    }
    return pos;
}

// An offset at or past the end yields 0; otherwise at most the bytes left are copied. Example:
// size 100, offset 90, len 20 copies 10.
size_t MemoryBytes::Read(uint64_t offset, void* buf, size_t len) {
    if (offset >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, size_ - offset));
    std::memcpy(buf, data_ + offset, n);
    return n;
}

// Example with declared 1000: size 300 gives 30. Size 5 gives 0, raised to 1. An incomplete walk
// with size 1000 takes 99, capped to 90, or to 50 when damaged. Without a declared size the rating
// is 50, or 25 when damaged.
int32_t QualityOf(const Verdict& v) {
    if (v.size == 0) return 0;
    if (v.complete) return 100;
    if (v.declared > 0) {
        const uint64_t share = v.size >= v.declared ? 99 : v.size * 100 / v.declared;
        return static_cast<int32_t>(std::clamp<uint64_t>(share, 1, v.damaged ? 50 : 90));
    }
    return v.damaged ? 25 : 50;
}

// Built once on first call. Entries live for the whole program, so the FormatInfo pointers that
// FindFormat and Signature hold stay valid.
const std::vector<FormatInfo>& Formats() {
    static const std::vector<FormatInfo> formats = {
        {Format::Jpeg, "jpeg", "jpg", 256 * kMiB},      {Format::Png, "png", "png", 256 * kMiB},
        {Format::Gif, "gif", "gif", 64 * kMiB},         {Format::Bmp, "bmp", "bmp", 256 * kMiB},
        {Format::Tiff, "tiff", "tif", 1024 * kMiB},     {Format::Pdf, "pdf", "pdf", 512 * kMiB},
        {Format::Zip, "zip", "zip", 2048 * kMiB},       {Format::Ole2, "ole2", "ole", 1024 * kMiB},
        {Format::Mp3, "mp3", "mp3", 512 * kMiB},        {Format::Riff, "riff", "riff", 4096 * kMiB},
        {Format::IsoBmff, "isobmff", "mp4", 8192 * kMiB}, {Format::Sqlite, "sqlite", "sqlite", 4096 * kMiB},
    };
    return formats;
}

// Exact, case-sensitive match on the name column; nullptr when no format has that name.
const FormatInfo* FindFormat(std::string_view name) {
    for (const auto& f : Formats())
        if (name == f.name) return &f;
    return nullptr;
}

// An enum value outside the listed cases leaves the switch and is rejected.
Verdict Validate(Format format, ByteSource& bytes, uint64_t bound) {
    switch (format) {
    case Format::Jpeg: return ValidateJpeg(bytes, bound);
    case Format::Png: return ValidatePng(bytes, bound);
    case Format::Gif: return ValidateGif(bytes, bound);
    case Format::Bmp: return ValidateBmp(bytes, bound);
    case Format::Tiff: return ValidateTiff(bytes, bound);
    case Format::Pdf: return ValidatePdf(bytes, bound);
    case Format::Zip: return ValidateZip(bytes, bound);
    case Format::Ole2: return ValidateOle2(bytes, bound);
    case Format::Mp3: return ValidateMp3(bytes, bound);
    case Format::Riff: return ValidateRiff(bytes, bound);
    case Format::IsoBmff: return ValidateIsoBmff(bytes, bound);
    case Format::Sqlite: return ValidateSqlite(bytes, bound);
    }
    return Rejected("unknown format");
}

// Each line is split on whitespace into words. Blank lines and lines whose first word starts with
// '#' are skipped silently. Anything else must have four columns: a format name, an offset of one
// or two decimal digits, an even number of hex digits, and yes or no. Example: "jpeg 4 A1b2 no"
// gives offset 4, bytes {0xA1, 0xB2}, cuts false.
std::vector<Signature> ParseSignatureTable(std::string_view text) {
    std::vector<Signature> out;
    size_t line_no = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without a trailing newline the rest is the last line; with one, `text` ends empty, so no
        // extra empty line is counted.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++line_no;
        std::vector<std::string_view> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            const size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        // `words[0]` is never empty, because a word is pushed only when at least one non-space
        // character was seen.
        if (words.empty() || words[0][0] == '#') continue;
        auto bad = [&](const char* why) {
            Log("carve: signature table line " + std::to_string(line_no) + " skipped: " + why);
        };
        if (words.size() != 4) {
            bad("four columns expected");
            continue;
        }
        Signature sig{};
        sig.format = FindFormat(words[0]);
        if (!sig.format) {
            bad("unknown format");
            continue;
        }
        // A non-digit clears `ok`, but the loop still folds it into `offset`; that value is never
        // used because the line is then skipped.
        uint32_t offset = 0;
        bool ok = !words[1].empty() && words[1].size() <= 2;
        for (char c : words[1]) ok = ok && std::isdigit(static_cast<unsigned char>(c)), offset = offset * 10 + uint32_t(c - '0');
        const std::string_view hex = words[2];
        // The bytes must fit inside the first kSignatureSpan bytes of a cluster. Offset 30 with
        // three bytes (33 > 32) is rejected. This also guarantees SignatureFirstBytes a first byte
        // and an index below kSignatureSpan.
        ok = ok && hex.size() % 2 == 0 && !hex.empty() && offset + hex.size() / 2 <= kSignatureSpan;
        for (size_t k = 0; ok && k < hex.size(); k += 2) {
            // Only called after both characters passed isxdigit; toupper lets lowercase hex
            // through.
            auto nib = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10; };
            ok = std::isxdigit(static_cast<unsigned char>(hex[k])) && std::isxdigit(static_cast<unsigned char>(hex[k + 1]));
            if (ok) sig.bytes.push_back(static_cast<uint8_t>(nib(hex[k]) * 16 + nib(hex[k + 1])));
        }
        if (!ok || (words[3] != "yes" && words[3] != "no")) {
            bad("offset, bytes or cuts column malformed");
            continue;
        }
        sig.offset = offset;
        sig.cuts = words[3] == "yes";
        out.push_back(std::move(sig));
    }
    return out;
}

// Parsed once on first use. The pointers MatchSignatures hands out point into this vector and stay
// valid.
const std::vector<Signature>& Signatures() {
    static const std::vector<Signature> table = ParseSignatureTable(kSignatureTable);
    return table;
}

namespace {

// The first byte of every signature, by its offset: most clusters fail here, so the pass
// compares whole signatures only where one could start.
struct FirstBytes {
    // `at[o][b]` is set when some signature at offset `o` begins with byte `b`; `offsets` holds
    // each distinct offset once.
    std::array<std::array<bool, 256>, kSignatureSpan> at{};
    std::vector<uint32_t> offsets;
    // False means no signature can match; true only means one might. Offsets at or past `len` are
    // skipped, since a signature there could not fit.
    bool Possible(const uint8_t* head, size_t len) const {
        for (uint32_t o : offsets)
            if (o < len && at[o][head[o]]) return true;
        return false;
    }
};

// Built once from Signatures() on first use.
const FirstBytes& SignatureFirstBytes() {
    static const FirstBytes table = [] {
        FirstBytes t;
        for (const Signature& s : Signatures()) {
            t.at[s.offset][s.bytes[0]] = true;
            if (std::find(t.offsets.begin(), t.offsets.end(), s.offset) == t.offsets.end()) t.offsets.push_back(s.offset);
        }
        return t;
    }();
    return table;
}

}  // namespace

// Clears `out` first, so an empty result is a clean no-match. Every table line whose bytes fit
// within `len` and compare equal is added, so two identical lines both appear.
void MatchSignatures(const uint8_t* head, size_t len, std::vector<const Signature*>& out) {
    out.clear();
    if (!SignatureFirstBytes().Possible(head, len)) return;
    for (const Signature& s : Signatures())
        if (s.offset + s.bytes.size() <= len && std::memcmp(head + s.offset, s.bytes.data(), s.bytes.size()) == 0)
            out.push_back(&s);
}

// Like MatchSignatures, but only lines marked `cuts` count, and the search stops at the first hit.
bool StartsAnotherFile(const uint8_t* head, size_t len) {
    if (!SignatureFirstBytes().Possible(head, len)) return false;
    for (const Signature& s : Signatures())
        if (s.cuts && s.offset + s.bytes.size() <= len && std::memcmp(head + s.offset, s.bytes.data(), s.bytes.size()) == 0)
            return true;
    return false;
}

// Out-of-range fields give 0, which Verdict reads as no date. Moving January and February to the
// end of the previous year puts any leap day last. Trace for 1970-01-01 00:00:00: y becomes 1969,
// era 4, yoe 369, doy 306, doe 135080, days 0. The result is the epoch offset alone.
int64_t CivilToFileTime(int y, int m, int d, int hh, int mm, int ss) {
    if (y < 1601 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
        ss < 0 || ss > 60)
        return 0;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;  // since 1970-01-01
    const int64_t secs = days * 86400 + hh * 3600 + mm * 60 + ss;
    // Seconds become 100-nanosecond ticks, shifted from the 1970 epoch to the 1601 FILETIME epoch.
    return secs * 10000000 + 116444736000000000LL;
}

// Reads six digit fields at fixed positions (0, 5, 8, 11, 14, 17) of the "YYYY:MM:DD HH:MM:SS"
// layout. The separator bytes are not looked at, and any non-digit inside a field gives 0.
int64_t ExifTimeToFileTime(const uint8_t* t, size_t len) {
    if (len < 19) return 0;
    auto num = [&](size_t at, size_t n, int& v) {
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
        return 0;
    return CivilToFileTime(y, mo, d, h, mi, s);
}

// Code points above 0xFFFF become a surrogate pair; 0x10000 gives D800 DC00. Zero, lone surrogates
// and values past 0x10FFFF are dropped.
void AppendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else if (cp != 0 && cp < 0x10000 && (cp < 0xD800 || cp > 0xDFFF)) {
        out += char16_t(cp);
    }
}

// Stops at `n` or at the first NUL. The lead byte sets how many following bytes add their low six
// bits. Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Bytes 0x80 to 0xBF standing alone pass
// through as their own value.
std::u16string Utf8ToUtf16(const uint8_t* p, size_t n) {
    std::u16string out;
    for (size_t i = 0; i < n && p[i];) {
        const uint8_t b = p[i];
        uint32_t cp = b, extra = 0;
        if (b >= 0xF0) cp = b & 7, extra = 3;
        else if (b >= 0xE0) cp = b & 15, extra = 2;
        else if (b >= 0xC0) cp = b & 31, extra = 1;
        ++i;
        for (uint32_t k = 0; k < extra && i < n; ++k, ++i) cp = cp << 6 | (p[i] & 0x3F);
        AppendCodePoint(out, cp);
    }
    return out;
}

// Takes the text of the first dc:title element, decodes the five predefined entities and decimal
// or hex character references, and trims whitespace. Any malformed or unknown reference makes the
// whole title empty.
std::u16string CorePropertiesTitle(const uint8_t* xml, size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(xml), n);
    size_t open = 0;
    // "<dc:title>" or "<dc:title xml:lang=...>", not "<dc:titles" or the empty "<dc:title/>".
    while ((open = text.find("<dc:title", open)) != std::string_view::npos) {
        // 9 is the length of "<dc:title".
        const size_t after = open + 9;
        if (after < n && (text[after] == '>' || text[after] == ' ')) break;
        open = after;
    }
    if (open == std::string_view::npos) return {};
    const size_t start = text.find('>', open);
    // A '/' just before the first '>' also catches a self-closing tag with attributes.
    if (start == std::string_view::npos || text[start - 1] == '/') return {};
    const size_t end = text.find("</dc:title>", start);
    if (end == std::string_view::npos) return {};
    std::u16string out;
    for (size_t i = start + 1; i < end;) {
        if (text[i] != '&') {
            // A run without '&' is copied as UTF-8 in one piece, up to the next reference or the
            // closing tag.
            const size_t amp = std::min(text.find('&', i), end);
            out += Utf8ToUtf16(xml + i, amp - i);
            i = amp;
            continue;
        }
        const size_t semi = text.find(';', i);
        // A reference longer than ten characters up to its ';' is refused, which bounds the
        // numeric loop below.
        if (semi == std::string_view::npos || semi > end || semi - i > 10) return {};  // not well-formed
        const std::string_view ref = text.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        if (ref == "amp") cp = '&';
        else if (ref == "lt") cp = '<';
        else if (ref == "gt") cp = '>';
        else if (ref == "quot") cp = '"';
        else if (ref == "apos") cp = '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            for (char ch : ref.substr(hex ? 2 : 1)) {
                const int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(ch)) ? std::tolower(ch) - 'a' + 10
                                                                                         : -1;
                // Accumulation stops once past 0x10FFFF, so the value stays well inside 32 bits; a
                // final value above that is dropped by AppendCodePoint.
                if (digit < 0 || cp > 0x10FFFF) return {};
                cp = cp * (hex ? 16 : 10) + uint32_t(digit);
            }
        } else {
            return {};
        }
        AppendCodePoint(out, cp);
        i = semi + 1;
    }
    auto blank = [](char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n'; };
    while (!out.empty() && blank(out.back())) out.pop_back();
    size_t lead = 0;
    while (lead < out.size() && blank(out[lead])) ++lead;
    return out.substr(lead);
}

// CRC-32 with the reflected 0xEDB88320 polynomial. Start with crc 0, and pass a previous result to
// continue over more data; the pre- and post-inversion make the pieces chain. `tables[k][i]` is
// the CRC step of byte i followed by k zero bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t len) {
    // Eight bytes a step (slicing by eight): PNG data is checked in full, so this is much of
    // what a pass over pictures costs.
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    crc = ~crc;
    while (len >= 8) {
        // The first four bytes are assembled little-endian, independent of host byte order, and
        // folded into the running CRC before the lookups.
        const uint32_t lo = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
        crc = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^ tables[4][lo >> 24] ^
              tables[3][data[4]] ^ tables[2][data[5]] ^ tables[1][data[6]] ^ tables[0][data[7]];
        data += 8;
        len -= 8;
    }
    // Fewer than eight trailing bytes go one at a time through the base table.
    for (size_t i = 0; i < len; ++i) crc = tables[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace undelix::carve
