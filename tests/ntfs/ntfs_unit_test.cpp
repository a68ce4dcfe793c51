// Unit tests of the NTFS parsers on bytes built in memory: data runs, LZNT1, update sequence,
// record and attribute walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "ntfs/ntfs_types.h"
#include "ntfs/ntfs_volume.h"

using namespace undelix;

namespace {

// Each int is cut to its low 8 bits, so negative or large values wrap instead of failing.
std::vector<std::byte> B(std::initializer_list<int> v) {
    std::vector<std::byte> out;
    for (int x : v) out.push_back(std::byte(uint8_t(x)));
    return out;
}

// Writes little-endian, low byte first: 0x1234 at off gives 0x34 at off and 0x12 at off+1. No size
// check is made, so the caller must pass an offset inside the buffer.
void Put16(std::vector<std::byte>& b, size_t off, uint16_t v) {
    b[off] = std::byte(v & 0xFF);
    b[off + 1] = std::byte(v >> 8);
}
void Put32(std::vector<std::byte>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = std::byte((v >> (8 * i)) & 0xFF);
}
void Put64(std::vector<std::byte>& b, size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[off + i] = std::byte((v >> (8 * i)) & 0xFF);
}

// A record of `size` bytes with a header and room for attributes from 0x38.
struct RecordBuilder {
    // The vector constructor zero-fills this buffer, so every field and value byte that the
    // builder does not write reads as 0.
    std::vector<std::byte> rec;
    // This is where the next attribute is written. It starts at 0x38 to agree with the
    // first-attribute offset that the constructor stores at 0x14.
    size_t at = 0x38;
    // Stores the update sequence offset 0x30 and count size/512+1, so 1024 gives 3 and 4096 gives
    // 9: one sequence number plus one entry per 512-byte block. It also stores the sequence number
    // at 0x10, the first-attribute offset at 0x14 and flags at 0x16. The default flags value 1 is
    // what the record test treats as in use.
    explicit RecordBuilder(size_t size = 1024, uint16_t flags = 1, uint16_t seq = 7) : rec(size) {
        std::memcpy(rec.data(), "FILE", 4);
        Put16(rec, 4, 0x30);
        Put16(rec, 6, uint16_t(size / 512 + 1));
        Put16(rec, 0x10, seq);
        Put16(rec, 0x14, 0x38);
        Put16(rec, 0x16, flags);
    }
    // Appends a resident 0x30 attribute: parent reference at 0, name length at 0x40, namespace at
    // 0x41, UTF-16 name at 0x42. The length is rounded up to 8, so "kept.txt" gives vlen
    // 0x42+16=82 and len (24+82+7)&~7=112. The default parent is record 5 with 5 in the top 16
    // bits.
    void FileName(const std::u16string& name, uint8_t ns, uint64_t parent = 5 | (uint64_t(5) << 48)) {
        const size_t vlen = 0x42 + name.size() * 2;
        const size_t len = (0x18 + vlen + 7) & ~size_t(7);
        Put32(rec, at, 0x30);
        Put32(rec, at + 4, uint32_t(len));
        Put32(rec, at + 0x10, uint32_t(vlen));
        Put16(rec, at + 0x14, 0x18);
        const size_t v = at + 0x18;
        Put64(rec, v, parent);
        rec[v + 0x40] = std::byte(name.size());
        rec[v + 0x41] = std::byte(ns);
        for (size_t i = 0; i < name.size(); ++i) Put16(rec, v + 0x42 + 2 * i, name[i]);
        at += len;
    }
    // Writes only the header of an unnamed resident 0x80 attribute, and its value bytes stay zero.
    // For example, vlen 10 gives len (24+10+7)&~7=40.
    void ResidentData(size_t vlen) {
        const size_t len = (0x18 + vlen + 7) & ~size_t(7);
        Put32(rec, at, 0x80);
        Put32(rec, at + 4, uint32_t(len));
        Put32(rec, at + 0x10, uint32_t(vlen));
        Put16(rec, at + 0x14, 0x18);
        at += len;
    }
    // The advance is clamped to 16 when len is below 16 or 256 and over, so the next attribute
    // still lands inside the buffer. This holds even when the stored length is 0, 8 or 4096.
    void RawAttr(uint32_t type, uint32_t len) {
        Put32(rec, at, type);
        Put32(rec, at + 4, len);
        at += (len >= 16 && len < 256) ? len : 16;
    }
    void End() { Put32(rec, at, 0xFFFFFFFF); }
};

}  // namespace

// Runs are decoded as header nibbles: the low nibble gives the length bytes, the high one the
// offset bytes. The offset is signed and relative to the previous run: 0x11 0x04 0xF0 is 4
// clusters at 4096-16=4080. 0x01 has no offset bytes, so the run is sparse (Kind 1) and keeps the
// previous cluster. The fourth case adds 0x010000 to reach 69632 (Kind 2); then 0xFF0000,
// sign-extended to -65536, brings the next run back to 4096.
TEST(NtfsRuns, DecodesTheDocumentedExamples) {
    struct Case {
        const char* what;
        std::vector<std::byte> runs;
        std::vector<DataRun> want;  // FirstCluster, Length, -, Kind
    } cases[] = {
        {"one run of 16 clusters at 4096", B({0x31, 0x10, 0x00, 0x10, 0x00}), {{4096, 16, 0, 0}}},
        {"negative offset: 16 clusters before the first", B({0x31, 0x10, 0x00, 0x10, 0x00, 0x11, 0x04, 0xF0, 0x00}),
         {{4096, 16, 0, 0}, {4080, 4, 0, 0}}},
        {"sparse run", B({0x31, 0x10, 0x00, 0x10, 0x00, 0x01, 0x08, 0x00}), {{4096, 16, 0, 0}, {4096, 8, 0, 1}}},
        {"run past the volume is dropped, later ones keep their clusters",
         B({0x31, 0x10, 0x00, 0x10, 0x00, 0x32, 0x04, 0x00, 0x00, 0x00, 0x01, 0x31, 0x02, 0x00, 0x00, 0xFF, 0x00}),
         {{4096, 16, 0, 0}, {69632, 4, 0, 2}, {4096, 2, 0, 0}}},
        {"run ending on the last cluster is kept", B({0x21, 0x10, 0xF0, 0x3F, 0x00}), {{0x3FF0, 16, 0, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<DataRun> runs;
        // The 0x4000 is the bound the last two cases probe: 0x3FF0+16 ends exactly on it and is
        // kept, while 69632 lies far beyond it.
        DecodeDataRuns(c.runs, 0x4000, 0, 100, runs);
        ASSERT_EQ(runs.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(runs[i].FirstCluster, c.want[i].FirstCluster) << c.what << " run " << i;
            EXPECT_EQ(runs[i].Length, c.want[i].Length) << c.what << " run " << i;
            EXPECT_EQ(runs[i].Kind, c.want[i].Kind) << c.what << " run " << i;
        }
    }
}

TEST(NtfsRuns, NeverReadsPastItsAttribute) {
    // Header promises 3 offset bytes, only 1 is there: the run is not taken.
    const auto runs = B({0x11, 0x04, 0x10, 0x31, 0x10, 0x00});
    std::vector<DataRun> out;
    // False marks the cut-off list, while the run decoded before the bad header stays in out.
    EXPECT_FALSE(DecodeDataRuns(runs, 0x4000, 0, 100, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].FirstCluster, 16);
}

// The chunk header 0xB005 has bit 15 set for compressed and a low-12-bit size of 5+3=8 bytes:
// header, flag byte, three literals and one token. The token 0x2003 gives (0x2003>>12)+1=3 for the
// offset and (0x2003&0xFFF)+3=6 for the length.
TEST(NtfsLznt1, LiteralsAndABackReference) {
    // flags 0x08: three literals then a reference (offset 3, length 6) -> "abcabcabc".
    const auto in = B({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20, 0x00, 0x00});
    // The buffer is prefilled with 0x55 so that the check below proves the bytes past the decoded
    // 9 are set to zero rather than left alone.
    std::vector<std::byte> out(16, std::byte{0x55});
    Lznt1Decompress(in, out);
    EXPECT_EQ(std::memcmp(out.data(), "abcabcabc", 9), 0);
    for (size_t i = 9; i < out.size(); ++i) EXPECT_EQ(out[i], std::byte{0}) << i;
}

TEST(NtfsLznt1, HostileInputStaysInside) {
    // A reference before the start of the chunk and a size running past the input.
    const auto in = B({0xFF, 0xBF, 0x01, 0xFF, 0xFF});
    std::vector<std::byte> out(4096);
    // The chunk header 0xBFFF claims 0xFFF+3 bytes from a 5-byte input, and the first token 0xFFFF
    // points before any output. The returned count must still fit the 4096-byte buffer.
    EXPECT_LE(Lznt1Decompress(in, out), out.size());
}

TEST(NtfsFixup, StrideIsRecordSizeOverCountMinusOne) {
    NtfsVolume v;
    for (size_t size : {size_t(1024), size_t(4096)}) {
        RecordBuilder r(size);
        // Word i of the array holds the real last two bytes of block i, and each block's tail
        // holds the sequence number 0x1234.
        const uint16_t count = uint16_t(size / 512 + 1);
        Put16(r.rec, 0x30, 0x1234);
        for (size_t i = 1; i < count; ++i) {
            Put16(r.rec, 0x30 + 2 * i, uint16_t(0xA000 + i));
            Put16(r.rec, i * 512 - 2, 0x1234);
        }
        auto good = r.rec;
        // Each case works on its own copy of the sealed record. DoFixUp puts 0xA002 back at 1020,
        // which leaves low byte 0x02 at 1022.
        ASSERT_TRUE(v.DoFixUp(good)) << size;
        EXPECT_EQ(std::to_integer<int>(good[1022]), 0x02);  // block 2 repaired
        auto bad = r.rec;
        Put16(bad, 1022, 0x9999);
        EXPECT_FALSE(v.DoFixUp(bad)) << size;
        auto badOffset = r.rec;
        Put16(badOffset, 4, 0x2C);
        EXPECT_FALSE(v.DoFixUp(badOffset)) << "offset 0x2C is not a valid update sequence offset";
    }
}

TEST(NtfsRecord, FlagsSequenceAndNames) {
    struct Case {
        uint16_t flags, seq;
        bool deleted, dir;
        uint16_t wantSeq;
    } cases[] = {{0x0000, 7, true, false, 6}, {0x0002, 1, true, true, 0xFFFF}, {0x0003, 7, false, true, 7}};
    for (const auto& c : cases) {
        RecordBuilder r(1024, c.flags, c.seq);
        // The DOS-namespace (2) name comes first and the Win32 (1) name second, followed by two
        // unnamed data attributes of 10 and 20 bytes.
        r.FileName(u"LONGNA~1.TXT", 2);
        r.FileName(u"long name.txt", 1);
        r.ResidentData(10);
        r.ResidentData(20);
        r.End();
        NtfsMftRecord rec(nullptr, r.rec.data(), r.rec.size(), 40, false);
        EXPECT_EQ(rec.Deleted(), c.deleted);
        EXPECT_EQ(rec.isDirectory(), c.dir);
        EXPECT_EQ(rec.SeqNr(), c.wantSeq);
        ASSERT_EQ(rec.FileNameCount(), 1) << "the DOS name is dropped";
        EXPECT_EQ(rec.FileName(0)->Filename(), u"long name.txt");
        EXPECT_EQ(rec.CountAttributesOfType(0x80), 2);
        EXPECT_EQ(rec.DefaultDataAttribute()->DataLen(), 20) << "the later unnamed data attribute is the default";
    }
}

TEST(NtfsRecord, DamagedAttributesEndTheWalk) {
    struct Case {
        const char* what;
        uint32_t len;
    } cases[] = {{"length 0", 0}, {"length past the record", 4096}, {"length below a header", 8}};
    for (const auto& c : cases) {
        RecordBuilder r;
        r.FileName(u"kept.txt", 1);
        r.RawAttr(0x80, c.len);
        r.FileName(u"never.txt", 1);
        r.End();
        NtfsMftRecord rec(nullptr, r.rec.data(), r.rec.size(), 40, false);
        EXPECT_EQ(rec.FileNameCount(), 1) << c.what;
        EXPECT_EQ(rec.CountAttributesOfType(0x80), 0) << c.what;
    }
    RecordBuilder high;
    // A first-attribute offset of 0x400 equals the 1024-byte record size, so there is no room for
    // any attribute.
    Put16(high.rec, 0x14, 0x400);
    NtfsMftRecord rec(nullptr, high.rec.data(), high.rec.size(), 40, false);
    EXPECT_EQ(rec.AttributeCount(), 0u) << "first attribute offset at the record's end";
}

namespace {

// Writes the update sequence of a 1024-byte record (USA at 0x30, USN 1).
void Seal(std::vector<std::byte>& img, size_t at) {
    // This must run after all content is written: it saves each block's final tail, at 510 and
    // 1022, into the array and then overwrites the tail with sequence number 1.
    Put16(img, at + 4, 0x30);
    Put16(img, at + 6, 3);
    Put16(img, at + 0x30, 1);
    for (int i = 1; i <= 2; ++i) {
        const size_t w = at + size_t(i) * 512 - 2;
        img[at + 0x30 + 2 * i] = img[w];
        img[at + 0x30 + 2 * i + 1] = img[w + 1];
        Put16(img, w, 1);
    }
}

// Writes the signature, sequence 1, first-attribute offset 0x38, flags, allocated size 1024 and
// base reference, and returns 0x38 past the record. The update sequence fields are left to Seal.
size_t Header(std::vector<std::byte>& img, size_t at, uint16_t flags, uint64_t base = 0) {
    std::memcpy(img.data() + at, "FILE", 4);
    Put16(img, at + 0x10, 1);
    Put16(img, at + 0x14, 0x38);
    Put16(img, at + 0x16, flags);
    Put32(img, at + 0x1C, 1024);
    Put64(img, at + 0x20, base);
    return at + 0x38;
}

// Builds a 0x48-byte non-resident 0x80 attribute: VCN range at 0x10/0x18, run list at 0x40, and
// all three size fields set to size. The single run 0x11 len lcn is followed by a zero byte that
// ends the list. For example, (0,3,4,4) is 4 clusters at LCN 4.
size_t NonResidentData(std::vector<std::byte>& img, size_t at, uint64_t vcn0, uint64_t vcn1, uint8_t lcn, uint8_t len,
                       uint64_t size) {
    Put32(img, at, 0x80);
    Put32(img, at + 4, 0x48);
    img[at + 8] = std::byte{1};
    Put16(img, at + 0x20, 0x40);
    Put64(img, at + 0x10, vcn0);
    Put64(img, at + 0x18, vcn1);
    Put64(img, at + 0x28, size);
    Put64(img, at + 0x30, size);
    Put64(img, at + 0x38, size);
    img[at + 0x40] = std::byte{0x11};
    img[at + 0x41] = std::byte{len};
    img[at + 0x42] = std::byte{lcn};
    return at + 0x48;
}

size_t Resident(std::vector<std::byte>& img, size_t at, uint32_t type, const std::vector<std::byte>& value) {
    const size_t len = (0x18 + value.size() + 7) & ~size_t(7);
    Put32(img, at, type);
    Put32(img, at + 4, uint32_t(len));
    Put32(img, at + 0x10, uint32_t(value.size()));
    Put16(img, at + 0x14, 0x18);
    std::copy(value.begin(), value.end(), img.begin() + long(at + 0x18));
    return at + len;
}

std::vector<std::byte> FileNameValue(const std::u16string& name, uint64_t parent) {
    std::vector<std::byte> v(0x42 + name.size() * 2);
    Put64(v, 0, parent);
    v[0x40] = std::byte(name.size());
    v[0x41] = std::byte{1};
    for (size_t i = 0; i < name.size(); ++i) Put16(v, 0x42 + 2 * i, name[i]);
    return v;
}

// Besides the end marker, stores the used size at 0x18 as the marker's offset from the record
// start plus its 8 bytes.
void End(std::vector<std::byte>& img, size_t at, size_t rec) {
    Put32(img, at, 0xFFFFFFFF);
    Put32(img, rec + 0x18, uint32_t(at + 8 - rec));
}

// 4096 matches the 512 bytes per sector times 8 sectors per cluster that the boot sector below
// declares.
constexpr size_t C = 4096;
// Records 0-15 lie in clusters 4-7 and records 16-31 from cluster 20. For example, RecAt(30) =
// 20*4096 + 14*1024 = 96256.
size_t RecAt(size_t n) { return n < 16 ? 4 * C + n * 1024 : 20 * C + (n - 16) * 1024; }

std::vector<std::byte> FragmentedMftImage() {
    std::vector<std::byte> img(64 * C);
    // These are standard NTFS boot sector fields: 64*8 sectors, MFT at LCN 4, mirror at LCN 2.
    // 0xF6 is a signed -10, meaning 2^10 = 1024-byte records. The last two bytes are the 0x55AA
    // signature.
    std::memcpy(img.data() + 3, "NTFS    ", 8);
    Put16(img, 0x0B, 512);
    img[0x0D] = std::byte{8};
    Put64(img, 0x28, 64 * 8);
    Put64(img, 0x30, 4);
    Put64(img, 0x38, 2);
    img[0x40] = std::byte{0xF6};
    img[0x44] = std::byte{1};
    img[510] = std::byte{0x55};
    img[511] = std::byte{0xAA};
    // MFT VCN 0-3 at LCN 4 (records 0-15), VCN 4-7 at LCN 20 (records 16-31).
    const uint64_t mftSize = 32 * 1024;
    {
        // Record 0 gets a 0x20 attribute list of two 32-byte entries: type 0x80 at 0, length at 4,
        // starting VCN at 8, record reference at 16. The entries point at VCN 0 in record 0 and
        // VCN 4 in record 15. Record 0's own data covers VCN 0-3 at LCN 4.
        const size_t r = RecAt(0);
        size_t at = Header(img, r, 1);
        std::vector<std::byte> list(64);
        for (int e = 0; e < 2; ++e) {
            Put32(list, e * 32, 0x80);
            Put16(list, e * 32 + 4, 32);
            Put64(list, e * 32 + 8, e == 0 ? 0 : 4);
            Put64(list, e * 32 + 16, e == 0 ? 0 : 15);
        }
        at = Resident(img, at, 0x20, list);
        at = NonResidentData(img, at, 0, 3, 4, 4, mftSize);
        End(img, at, r);
    }
    {
        const size_t r = RecAt(15);
        // The base reference is record 0 with sequence 1 in the top 16 bits. The extent's size
        // fields are 0, and it maps VCN 4-7 to LCN 20.
        size_t at = Header(img, r, 1, uint64_t(1) << 48);
        at = NonResidentData(img, at, 4, 7, 20, 4, 0);
        End(img, at, r);
    }
    {
        const size_t r = RecAt(5);
        size_t at = Header(img, r, 3);
        at = Resident(img, at, 0x30, FileNameValue(u".", 5 | (uint64_t(1) << 48)));
        End(img, at, r);
    }
    {
        // Record 30 lies in the second extent, so it can be read only after record 15's extent has
        // been gathered.
        const size_t r = RecAt(30);
        size_t at = Header(img, r, 1);
        at = Resident(img, at, 0x30, FileNameValue(u"beyond.txt", 5 | (uint64_t(1) << 48)));
        at = Resident(img, at, 0x80, B({'h', 'e', 'l', 'l', 'o'}));
        End(img, at, r);
    }
    // Sealing comes last so that the saved block tails are the final bytes.
    for (size_t n : {0, 5, 15, 30}) Seal(img, RecAt(n));
    return img;
}

}  // namespace

// $MFT in two extents; the second is described only in extension record 15, named by record 0's
// attribute list.  Every extent must be gathered before the records are read.
TEST(NtfsVolumeOpen, MftExtentsFromItsAttributeList) {
    const std::vector<std::byte> img = FragmentedMftImage();
    auto src = MemorySource(img);
    const char16_t d = MapDrive(src);
    ASSERT_NE(d, 0);
    NtfsVolume v;
    EXPECT_EQ(v.OpenVolume(d, false, true), 0) << "no record of the fragmented MFT is lost";
    NtfsMftRecord* r = v.FindRecord(30, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FileName(0)->Filename(), u"beyond.txt");
    char buf[8] = {};
    // Read returns 5 for an 8-byte request because the resident value holds just "hello".
    EXPECT_EQ(r->DefaultDataAttribute()->Stream()->Read(buf, 8), 5);
    EXPECT_EQ(std::string(buf), "hello");
    UnmapDrive(d);
}

// Unused records are checked where they lie and never copied; one whose update sequence is
// broken must still count as damaged (result 9, logged), read into buffers or from a mapping.
TEST(NtfsVolumeOpen, UnusedRecordWithABrokenUpdateSequenceIsDamaged) {
    std::vector<std::byte> img = FragmentedMftImage();
    for (size_t n : {20, 21}) {
        // Records 20 and 21 get flags 0 and no attributes, so they read as unused.
        End(img, Header(img, RecAt(n), 0), RecAt(n));
        Seal(img, RecAt(n));
    }
    Put16(img, RecAt(20) + 1022, 9);  // the second block no longer ends in the sequence number
    for (const char* map : {"0", "1"}) {
        SCOPED_TRACE(std::string("UNDELIX_SCAN_MAP=") + map);
        ::setenv("UNDELIX_SCAN_MAP", map, 1);
        std::vector<std::string> log;
        // The user pointer lets the capture-free lambda reach log. The sink is reset below before
        // log goes out of scope at the end of each pass.
        SetLogSink([](const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                   &log);
        const char16_t d = MapDrive(MemorySource(img));
        {
            NtfsVolume v;
            EXPECT_EQ(v.OpenVolume(d, false, true), 9);
            EXPECT_EQ(v.FindRecord(21, -1), nullptr) << "an unused record is an empty position";
            EXPECT_NE(v.FindRecord(30, 1), nullptr);
        }
        UnmapDrive(d);
        SetLogSink(nullptr, nullptr);
        ::unsetenv("UNDELIX_SCAN_MAP");
        int damaged = 0;
        // Exactly one line per pass: record 21's sequence is intact and logs nothing.
        for (const auto& line : log) damaged += line.find("DoFixUp Error@20") != std::string::npos;
        EXPECT_EQ(damaged, 1);
    }
}

// A live file keeps only a summary after the open; its attributes are read again from the MFT when
// first asked for.  When that record no longer reads back, the entry keeps its place in the tree
// under a placeholder name instead of vanishing or crashing its caller.
TEST(NtfsVolumeOpen, LiveFilesAreReadAgainWhenFirstAsked) {
    for (const bool damagedAfterOpen : {false, true}) {
        SCOPED_TRACE(damagedAfterOpen ? "record damaged after the open" : "record intact");
        std::vector<std::byte> img = FragmentedMftImage();
        auto src = MemorySource(img);  // a view: changes to img after the open are seen
        const char16_t d = MapDrive(src);
        ASSERT_NE(d, 0);
        NtfsVolume v;
        ASSERT_EQ(v.OpenVolume(d, false, true), 0);
        NtfsMftRecord* r = v.FindRecord(30, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->IsSummary());
        EXPECT_EQ(r->TotalMainDataSize(), 5);
        EXPECT_TRUE(r->HasDataAttribute());
        ASSERT_NE(v.FindRecord(5, -1), nullptr);
        EXPECT_EQ(v.FindRecord(5, -1)->ChildCount(), 1u) << "linked to its folder without being built";
        // The size, data-attribute and child queries above leave the record as a summary.
        EXPECT_TRUE(r->IsSummary());

        // This overwrites the signature in the same bytes the view reads, so the rebuild that
        // FileName triggers fails.
        if (damagedAfterOpen) std::memcpy(img.data() + RecAt(30), "BAAD", 4);
        const std::u16string root = std::u16string(1, d) + u":\\";
        int64_t id = -1, seq = -1;
        // The first FileName call rebuilds the record. The parent 5 holds in both the intact and
        // the damaged case.
        NtfsFileNameAttribute* fn = r->FileName(0);
        ASSERT_NE(fn, nullptr);
        EXPECT_FALSE(r->IsSummary());
        EXPECT_EQ(fn->ParentRefNr(), 5);
        if (!damagedAfterOpen) {
            EXPECT_EQ(fn->Filename(), u"beyond.txt");
            ASSERT_NE(r->DefaultDataAttribute(), nullptr);
            EXPECT_EQ(r->DefaultDataAttribute()->DataLen(), 5);
            // The upper-case path still finds "beyond.txt", so the lookup ignores case.
            EXPECT_TRUE(v.PathToID(root + u"BEYOND.TXT", id, seq));
        } else {
            EXPECT_EQ(fn->Filename(), u"Unknown File (30_1)");
            EXPECT_EQ(r->FileNameCount(), 1);
            EXPECT_FALSE(r->HasDataAttribute());
            EXPECT_EQ(r->DefaultDataAttribute(), nullptr);
            EXPECT_TRUE(v.PathToID(root + u"Unknown File (30_1)", id, seq));
        }
        EXPECT_EQ(id, 30);
        UnmapDrive(d);
    }
}
