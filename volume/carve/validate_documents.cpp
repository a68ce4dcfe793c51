// Validators of document and container formats: PDF, ZIP (and the office, OpenDocument and
// e-book formats built on it), OLE2 compound files, SQLite databases.
#include <algorithm>
#include <cstring>
#include <set>

#include "carve/byte_cursor.h"

namespace undelix::carve {

// Accepts bytes that start with "%PDF-" and a major version digit of 1 or 2, and sizes the file by
// its last %%EOF. The file is complete only when the startxref before that marker points at a
// cross-reference table or stream inside the file.
Verdict ValidatePdf(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "pdf";
    const uint8_t* p;
    if (!c.Get(0, 8, p) || std::memcmp(p, "%PDF-", 5) != 0 || p[5] < '1' || p[5] > '2') return Rejected("no PDF header");
    // The file ends at its last %%EOF (incremental updates append more); after one, a block of
    // zeros or the end of the bytes ends the search.
    uint64_t pos = 5, last_eof = 0;
    // Stops at the first %%EOF after which the bytes end or the next 512 bytes (or fewer) are all
    // zero. A nonzero byte there means more may follow, such as an incremental update.
    while (true) {
        uint64_t at = 0;
        if (!c.Find(pos, c.Bound(), "%%EOF", 5, at)) break;
        last_eof = at + 5;
        pos = last_eof;
        // End of line after it belongs to the file.
        uint8_t ch = 0;
        // At most two CR or LF bytes are taken, so "%%EOF\r\n" counts 7 bytes.
        for (int k = 0; k < 2 && c.U8(last_eof, ch) && (ch == '\r' || ch == '\n'); ++k) ++last_eof;
        // A probe of 0 means no bytes remain after the marker.
        const size_t probe = c.Available(last_eof, 512);
        if (probe == 0 || (c.Get(last_eof, probe, p) && std::all_of(p, p + probe, [](uint8_t b) { return b == 0; })))
            break;
    }
    // With no marker at all, the size is however far the bytes go, and the verdict is incomplete.
    if (last_eof == 0) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "no %%EOF");
    // startxref must point at a cross-reference table or stream inside the file.
    uint64_t sx = 0, from = last_eof > 1024 ? last_eof - 1024 : 0;
    bool found = false;
    // Only the 1024 bytes before the last %%EOF are searched, and the last startxref found there
    // is kept.
    for (uint64_t at; c.Find(from, last_eof, "startxref", 9, at); from = at + 9) sx = at, found = true;
    // From here on the size is fixed at last_eof, even when the later checks fail.
    v.size = last_eof;
    if (!found) return Stopped(v, c, last_eof, true, "no startxref before the last %%EOF");
    uint64_t xref = 0;
    uint64_t q = sx + 9;
    uint8_t ch = 0;
    while (c.U8(q, ch) && (ch == ' ' || ch == '\r' || ch == '\n')) ++q;
    // At most 19 digits are read, which keeps xref inside uint64_t; "startxref\n1234\n" gives
    // 1234.
    int digits = 0;
    while (c.U8(q, ch) && ch >= '0' && ch <= '9' && digits < 19) xref = xref * 10 + (ch - '0'), ++q, ++digits;
    // xref must lie before last_eof and have four readable bytes to compare.
    if (digits == 0 || xref >= last_eof || !c.Get(xref, 4, p)) return Stopped(v, c, last_eof, true, "startxref points outside");
    const bool table = std::memcmp(p, "xref", 4) == 0;
    // An xref stream begins with its object number, so any leading digit is accepted.
    const bool stream = p[0] >= '0' && p[0] <= '9';  // "n g obj" of an xref stream
    if (!table && !stream) return Stopped(v, c, last_eof, true, "startxref points at no cross-reference");
    v.complete = true;
    return v;
}

namespace {

struct ZipMembers {
    bool content_types = false, word = false, xl = false, ppt = false;
    std::string mimetype;
};

// Names the container by its members, checking in order: an exact EPUB mimetype, then an
// OpenDocument mimetype by its kind, then an OOXML part folder next to [Content_Types].xml (word
// before xl before ppt). Anything else stays zip.
std::string ExtByMembers(const ZipMembers& m) {
    if (m.mimetype == "application/epub+zip") return "epub";
    if (m.mimetype.rfind("application/vnd.oasis.opendocument.", 0) == 0) {
        // 35 is the length of the OpenDocument prefix, so
        // "application/vnd.oasis.opendocument.text" leaves "text". An unknown kind falls through
        // to the checks below.
        const std::string kind = m.mimetype.substr(35);
        if (kind == "text") return "odt";
        if (kind == "spreadsheet") return "ods";
        if (kind == "presentation") return "odp";
        if (kind == "graphics") return "odg";
    }
    if (m.content_types) {
        if (m.word) return "docx";
        if (m.xl) return "xlsx";
        if (m.ppt) return "pptx";
    }
    return "zip";
}

// Compression methods a writer may name (stored, the old PKWARE ones, deflate, deflate64,
// bzip2, LZMA, the IBM ones, zstd, MP3, xz, JPEG, WavPack, PPMd, AES).  Noise behind a "PK\3\4"
// almost never names one, and a member whose sizes follow its data would have the search for
// them read the rest of the region.
bool KnownMethod(uint16_t method) { return method <= 20 || (method >= 93 && method <= 99); }

}  // namespace

// Walks the local headers from byte 0, then the central directory and its end record. The size is
// the end of the end record's comment. The file is complete only when the directory lists the
// members in order at their offsets and the end record's counts and place agree.
Verdict ValidateZip(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "zip";
    const uint8_t* p;
    ZipMembers members;
    std::vector<uint64_t> locals;
    uint64_t pos = 0;
    // Local headers, each followed by its data (and a data descriptor when bit 3 is set).
    while (true) {
        // The walk ends at the first 30 bytes that are not a local header with a known method,
        // normally the first central-directory record.
        if (!c.Get(pos, 30, p)) break;
        if (std::memcmp(p, "PK\3\4", 4) != 0) break;
        const uint16_t flags = uint16_t(p[6] | p[7] << 8), method = uint16_t(p[8] | p[9] << 8);
        if (!KnownMethod(method)) break;
        uint32_t csize = 0;
        // csize stays 0 when it cannot be read.
        c.U32(pos + 18, csize, false);
        const uint16_t name_len = uint16_t(p[26] | p[27] << 8), extra_len = uint16_t(p[28] | p[29] << 8);
        // Data starts after the 30 fixed bytes, the name and the extra field.
        const uint64_t data = pos + 30 + name_len + extra_len;
        std::string name;
        if (c.Get(pos + 30, name_len, p)) name.assign(reinterpret_cast<const char*>(p), name_len);
        else break;
        // Names are looked at only for the first 4096 headers, but the walk goes on past them.
        if (locals.size() < 4096) {
            if (name == "[Content_Types].xml") members.content_types = true;
            if (name.rfind("word/", 0) == 0) members.word = true;
            if (name.rfind("xl/", 0) == 0) members.xl = true;
            if (name.rfind("ppt/", 0) == 0) members.ppt = true;
            // A mimetype is read only when it is the first member, stored, and under 128 bytes.
            if (locals.empty() && name == "mimetype" && method == 0 && csize < 128 && c.Get(data, csize, p))
                members.mimetype.assign(reinterpret_cast<const char*>(p), csize);
            // The title only from a stored part: the library has no inflater.
            if (name == "docProps/core.xml" && method == 0 && !(flags & 1) && csize > 0 && csize <= ByteCursor::kWindow &&
                c.Get(data, csize, p))
                v.title = CorePropertiesTitle(p, csize);
        }
        uint64_t next = 0;
        if (flags & 8) {
            // Sizes follow the data: find the descriptor whose compressed size fits the distance.
            uint64_t from = data;
            bool ok = false;
            // The search resumes one byte after a mismatch. A descriptor signature inside the data
            // is passed over when its size does not fit the distance.
            for (uint64_t at; c.Find(from, c.Bound(), "PK\7\10", 4, at); from = at + 1) {
                uint32_t dsize = 0;
                // The 32-bit descriptor is signature, CRC, compressed size and uncompressed size,
                // 16 bytes in all; the 64-bit form has 8-byte sizes and takes 24.
                if (c.U32(at + 8, dsize, false) && at - data == dsize) {
                    next = at + 16;
                    ok = true;
                    break;
                }
                uint64_t dsize64 = 0;
                if (c.U64(at + 8, dsize64, false) && at - data == dsize64) {
                    next = at + 24;
                    ok = true;
                    break;
                }
            }
            if (!ok) break;
        } else {
            next = data + csize;
        }
        // A member whose data would run past the bound ends the walk without being counted.
        if (next > c.Bound()) break;
        locals.push_back(pos);
        pos = next;
    }
    if (locals.empty()) return Rejected("no local header");
    v.ext = ExtByMembers(members);
    const uint64_t after_locals = pos;
    // The central directory: one record per local header, then the end record.
    uint64_t entries = 0;
    while (c.Get(pos, 46, p) && std::memcmp(p, "PK\1\2", 4) == 0) {
        // A central record is 46 fixed bytes plus its name, extra field and comment, whose lengths
        // sit at 28, 30 and 32.
        const uint64_t len = 46ull + uint16_t(p[28] | p[29] << 8) + uint16_t(p[30] | p[31] << 8) + uint16_t(p[32] | p[33] << 8);
        uint32_t local_at = 0;
        c.U32(pos + 42, local_at, false);
        // The n-th record must name the n-th local header's offset, unless that field is
        // 0xFFFFFFFF. Records beyond the walked members are counted but not compared.
        if (entries < locals.size() && local_at != 0xFFFFFFFF && local_at != locals[entries]) break;
        ++entries;
        pos += len;
    }
    const uint64_t cd_size = pos - after_locals;
    if (entries == 0) {
        // The size stops at the end of the members when those bytes are present, otherwise at
        // however far the bytes reach.
        const uint64_t there = c.Has(after_locals) ? after_locals : c.EndWithin(0, after_locals);
        return Stopped(v, c, std::min(there, after_locals), false, "no central directory after " + std::to_string(locals.size()) + " members");
    }
    // ZIP64 end records may stand in front of the classic one.
    if (c.Get(pos, 4, p) && std::memcmp(p, "PK\6\6", 4) == 0) {
        uint64_t rec = 0;
        // The record's size field excludes its own first 12 bytes (signature and size) and is
        // believed only under 1 MiB. The locator after it is 20 bytes.
        if (c.U64(pos + 4, rec, false) && rec < 1u << 20) pos += 12 + rec;
        if (c.Get(pos, 4, p) && std::memcmp(p, "PK\6\7", 4) == 0) pos += 20;
    }
    if (!c.Get(pos, 22, p) || std::memcmp(p, "PK\5\6", 4) != 0)
        return Stopped(v, c, c.Has(pos) ? pos : c.EndWithin(0, pos), !c.Has(pos) ? false : true, "no end of central directory");
    // Classic end record: entry total at 10, directory size at 12, directory offset at 16, comment
    // length at 20.
    const uint16_t total = uint16_t(p[10] | p[11] << 8), comment = uint16_t(p[20] | p[21] << 8);
    uint32_t size_field = 0, offset_field = 0;
    c.U32(pos + 12, size_field, false);
    c.U32(pos + 16, offset_field, false);
    const uint64_t end = pos + 22 + comment;
    if (c.EndWithin(0, end) < end) return Stopped(v, c, c.EndWithin(0, end), false, "ends in the comment");
    v.size = end;
    // The 0xFFFF and 0xFFFFFFFF values are accepted as matching. Offsets are measured from the
    // start of these bytes, so the file must begin at the region's start.
    const bool counts = entries == locals.size() && (total == 0xFFFF || total == entries);
    const bool place = (offset_field == 0xFFFFFFFF || offset_field == after_locals) &&
                       (size_field == 0xFFFFFFFF || size_field == cd_size);
    v.complete = counts && place;
    if (!v.complete) v.damaged = true, v.why = "central directory disagrees with the members";
    return v;
}

// Accepts a compound file by its header and gathers the FAT sector numbers from the header and the
// DIFAT chain. The size comes from the last FAT entry in use, and doc, xls or ppt is named from
// the first directory sector.
Verdict ValidateOle2(ByteSource& s, uint64_t bound) {
    static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "ole";
    const uint8_t* p;
    if (!c.Get(0, 512, p) || std::memcmp(p, sig, 8) != 0) return Rejected("no compound-file header");
    uint16_t major = 0, order = 0, shift = 0;
    uint32_t fat_sectors = 0, dir_start = 0, difat_start = 0, difat_count = 0;
    c.U16(26, major, false);
    c.U16(28, order, false);
    c.U16(30, shift, false);
    c.U32(44, fat_sectors, false);
    c.U32(48, dir_start, false);
    c.U32(68, difat_start, false);
    c.U32(72, difat_count, false);
    // Requires byte order 0xFFFE; version 3 goes with 512-byte sectors and version 4 with
    // 4096-byte ones. A FAT of more than 2^20 sectors is rejected.
    if (order != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) || fat_sectors == 0 ||
        fat_sectors > (1u << 20))
        return Rejected("implausible compound-file header");
    const uint64_t sector = uint64_t(1) << shift;
    // Sector n follows a header slot one sector long: with 512-byte sectors, sector 0 is at byte
    // 512 and sector 3 at byte 2048.
    auto at = [&](uint32_t n) { return (uint64_t(n) + 1) * sector; };
    // The FAT sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fat_list;
    for (uint32_t i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) {
        uint32_t n = 0;
        c.U32(76 + uint64_t(i) * 4, n, false);
        fat_list.push_back(n);
    }
    std::set<uint32_t> seen;
    // Follows DIFAT sectors until enough FAT sector numbers are known, the header's count runs
    // out, or a value of 0xFFFFFFFA or above ends the chain. `seen` catches a chain that returns
    // to a sector.
    for (uint32_t d = difat_start, k = 0; fat_list.size() < fat_sectors && k < difat_count && d < 0xFFFFFFFA; ++k) {
        if (!seen.insert(d).second) return Stopped(v, c, 512, true, "DIFAT loops");
        // Each DIFAT sector holds sector/4 - 1 numbers; its last four bytes name the next DIFAT
        // sector.
        const uint32_t per = uint32_t(sector / 4) - 1;
        for (uint32_t i = 0; i < per && fat_list.size() < fat_sectors; ++i) {
            uint32_t n = 0;
            if (!c.U32(at(d) + uint64_t(i) * 4, n, false)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in the DIFAT");
            fat_list.push_back(n);
        }
        if (!c.U32(at(d) + sector - 4, d, false)) return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends in the DIFAT");
    }
    if (fat_list.size() < fat_sectors) return Stopped(v, c, 512, true, "DIFAT shorter than the header says");
    // The last sector in use bounds the file.
    uint64_t last_used = 0;
    bool any = false;
    const uint32_t per = uint32_t(sector / 4);
    for (uint32_t i = 0; i < fat_list.size(); ++i) {
        const uint32_t fs = fat_list[i];
        // Every FAT sector must lie inside the bound before it is read.
        if (fs >= 0xFFFFFFFA || at(fs) + sector > bound) return Stopped(v, c, 512, true, "FAT sector outside the file");
        const uint8_t* f;
        if (!c.Get(at(fs), static_cast<size_t>(sector), f)) {
            v.declared = at(fs) + sector;
            return Stopped(v, c, c.EndWithin(0, c.Bound()), false, "ends before a FAT sector");
        }
        for (uint32_t k = 0; k < per; ++k) {
            const uint32_t e = uint32_t(f[k * 4]) | uint32_t(f[k * 4 + 1]) << 8 | uint32_t(f[k * 4 + 2]) << 16 |
                               uint32_t(f[k * 4 + 3]) << 24;
            // Any entry other than 0xFFFFFFFF counts as in use. With 512-byte sectors, entry 5 of
            // FAT sector 1 gives last_used 133 and a size of at(133) + 512 = 69120 bytes.
            if (e != 0xFFFFFFFF) last_used = uint64_t(i) * per + k, any = true;
        }
    }
    if (!any) return Rejected("empty FAT");
    // The clamp keeps the index inside uint32_t for at().
    const uint64_t size = at(static_cast<uint32_t>(std::min<uint64_t>(last_used, 0xFFFFFFF0))) + sector;
    v.declared = size;
    if (size > bound) return Rejected("larger than the bound");
    // The directory's root entry names the kind of document.
    const uint8_t* dir;
    if (dir_start >= 0xFFFFFFFA || !c.Get(at(dir_start), static_cast<size_t>(sector), dir))
        return Stopped(v, c, c.EndWithin(0, size), !c.Has(at(dir_start)) ? false : true, "directory unreadable");
    // The first directory entry must be the root storage: object type 5 at offset 66.
    if (dir[66] != 5) return Stopped(v, c, c.EndWithin(0, size), true, "no root entry");
    // Only entries in the first directory sector are named: four with 512-byte sectors, 32 with
    // 4096-byte ones.
    for (uint64_t e = 0; e + 128 <= sector; e += 128) {
        std::u16string name;
        const uint16_t bytes = uint16_t(dir[e + 64] | dir[e + 65] << 8);
        // Names are UTF-16LE with their byte length at 64, at most 64 bytes; zero characters are
        // dropped.
        for (uint16_t k = 0; k + 1 < std::min<uint16_t>(bytes, 64); k += 2)
            if (char16_t ch = char16_t(dir[e + k] | dir[e + k + 1] << 8)) name += ch;
        // WordDocument wins whatever came before. Workbook, Book and PowerPoint Document only
        // rename a still generic ole.
        if (name == u"WordDocument") v.ext = "doc";
        else if ((name == u"Workbook" || name == u"Book") && v.ext == "ole") v.ext = "xls";
        else if (name == u"PowerPoint Document" && v.ext == "ole") v.ext = "ppt";
    }
    const uint64_t there = c.EndWithin(0, size);
    if (there < size) return Stopped(v, c, there, false, "ends before the last sector in use");
    v.size = size;
    v.complete = true;
    return v;
}

// Accepts a database whose header gives a usable page size and a page count it vouches for, and
// sizes it as page size times page count. SQLite's header fields are big-endian; they are read
// here with the flag true, unlike the little-endian formats above.
Verdict ValidateSqlite(ByteSource& s, uint64_t bound) {
    ByteCursor c(s, bound);
    Verdict v;
    v.ext = "sqlite";
    const uint8_t* p;
    // 101 bytes: the 100-byte header plus the first byte of page 1's b-tree header.
    if (!c.Get(0, 101, p) || std::memcmp(p, "SQLite format 3", 16) != 0) return Rejected("no SQLite header");
    uint16_t raw_page = 0;
    uint32_t change = 0, pages = 0, valid_for = 0;
    c.U16(16, raw_page, true);
    c.U32(24, change, true);
    c.U32(28, pages, true);
    c.U32(92, valid_for, true);
    // A stored 1 stands for 65536, which does not fit the 16-bit field.
    const uint32_t page = raw_page == 1 ? 65536 : raw_page;
    if (page < 512 || (page & (page - 1)) != 0) return Rejected("bad page size");
    // The three payload fraction bytes must hold their fixed values 64, 32 and 32.
    if (p[21] != 64 || p[22] != 32 || p[23] != 32) return Rejected("bad payload fractions");
    // The page count is trusted only when written by a version that keeps it.
    if (pages == 0 || change != valid_for) return Rejected("page count not valid");
    const uint8_t kind = p[100];
    // Interior index, interior table, leaf index and leaf table pages.
    if (kind != 2 && kind != 5 && kind != 10 && kind != 13) return Rejected("page 1 is no b-tree page");
    // For example, 4096-byte pages and 25 pages give 102400 bytes.
    const uint64_t size = uint64_t(page) * pages;
    if (size > bound) return Rejected("larger than the bound");
    v.declared = size;
    const uint64_t there = c.EndWithin(0, size);
    if (there < size) return Stopped(v, c, there, false, "ends before the last page");
    v.size = size;
    v.complete = true;
    return v;
}

}  // namespace undelix::carve
