// Partition tables built byte by byte: sound tables, and the damaged ones a hostile or
// half-overwritten disk presents.
#include "partition/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/source.h"

using namespace undelix;

namespace {

// Every offset below is a byte offset into this image; 32 MiB gives 65536 sectors, and the
// past-the-end cases are built around that count.
constexpr uint64_t kDisk = 32ull << 20;  // 32 MiB of 512-byte sectors

// A zero-filled in-memory disk that the tests write tables into; each test builds a fresh one, so
// any sector a test leaves alone reads as zeros.
struct Disk {
    std::vector<std::byte> bytes = std::vector<std::byte>(kDisk);

    // Writes go through at(), so an offset beyond the image throws instead of writing outside the
    // vector.
    void Put8(uint64_t off, uint8_t v) { bytes.at(off) = std::byte{v}; }
    // Multi-byte values are stored little-endian, lowest byte first, as on-disk MBR, GPT and FAT
    // fields are; 0xAA55 lands as 55 AA at bytes 510 and 511.
    void Put16(uint64_t off, uint16_t v) {
        for (int i = 0; i < 2; ++i) Put8(off + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    void Put32(uint64_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) Put8(off + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    void Put64(uint64_t off, uint64_t v) {
        for (int i = 0; i < 8; ++i) Put8(off + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    // One MBR-style slot in the sector at `lba`.
    void Slot(uint64_t lba, int slot, uint8_t type, uint32_t start, uint32_t count, uint8_t boot = 0) {
        // The four 16-byte slots start at byte 446 of the sector; within a slot, byte 0 is the
        // boot flag, byte 4 the type, byte 8 the first sector and byte 12 the sector count. Each
        // call also stamps the 0xAA55 signature, so any sector that gets a slot counts as signed.
        const uint64_t o = lba * 512 + 446 + 16 * slot;
        Put8(o, boot);
        Put8(o + 4, type);
        Put32(o + 8, start);
        Put32(o + 12, count);
        Put16(lba * 512 + 510, 0xAA55);
    }
    // A minimal FAT16 boot sector at `lba` so file-system detection has something to find.
    void Fat16(uint64_t lba, uint32_t sectors, const char* label) {
        // FAT BPB fields: 512 bytes per sector at 11, 4 sectors per cluster at 13, 4 reserved
        // sectors at 14, 2 FATs at 16, 512 root entries at 17, a 16-bit total of 0 so the 32-bit
        // total at 32 applies, 32 sectors per FAT at 22, and the extended boot signature 0x29 at
        // 0x26 that marks the label at 0x2B as present.
        const uint64_t o = lba * 512;
        Put8(o, 0xEB);
        Put8(o + 1, 0x3C);
        Put8(o + 2, 0x90);
        std::memcpy(&bytes[o + 3], "MSDOS5.0", 8);
        Put16(o + 11, 512);
        Put8(o + 13, 4);
        Put16(o + 14, 4);
        Put8(o + 16, 2);
        Put16(o + 17, 512);
        Put16(o + 19, 0);
        Put32(o + 32, sectors);
        Put16(o + 22, 32);
        Put8(o + 0x26, 0x29);
        std::memcpy(&bytes[o + 0x2B], label, std::strlen(label));
        // The label field is 11 bytes padded with spaces, so "PART ONE" gets three trailing
        // spaces; labels must be at most 11 characters.
        for (size_t i = std::strlen(label); i < 11; ++i) Put8(o + 0x2B + i, ' ');
        Put16(o + 510, 0xAA55);
    }
    // Parses the current bytes as a whole-disk source on every call, so a test may change bytes
    // and read again.
    PartitionTable Read() {
        auto src = MemorySource(bytes);
        return ReadPartitionTable(*src);
    }
};

// GPT with `n` entries of 128 bytes at LBA 2; header CRCs computed unless told otherwise.
void WriteGpt(Disk& d, uint64_t header_lba, const std::vector<std::pair<uint64_t, uint64_t>>& parts,
              uint32_t count = 128, bool bad_header_crc = false) {
    // A primary header at LBA 1 keeps its array at LBA 2; a backup keeps its 32-sector array (128
    // entries of 128 bytes) just below itself, e.g. a header at 65535 puts the array at 65503.
    const uint64_t entries_lba = header_lba == 1 ? 2 : header_lba - 32;
    for (size_t i = 0; i < parts.size(); ++i) {
        const uint64_t e = entries_lba * 512 + i * 128;
        // Microsoft basic data type GUID EBD0A0A2-B9E5-4433-87C0-68B6B72699C7.
        const uint8_t guid[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                  0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
        std::memcpy(&d.bytes[e], guid, 16);
        d.Put8(e + 16, static_cast<uint8_t>(i + 1));  // unique GUID, any non-zero value
        // First and last LBA are both inclusive, so {2048, 4095} is 2048 sectors.
        d.Put64(e + 32, parts[i].first);
        d.Put64(e + 40, parts[i].second);
        // The name is UTF-16LE from byte 56: "P" and then the digit of the entry's position, so
        // the second entry is "P1".
        d.Put16(e + 56, u'P');
        d.Put16(e + 58, static_cast<uint16_t>(u'0' + i));
    }
    const uint64_t h = header_lba * 512;
    std::memcpy(&d.bytes[h], "EFI PART", 8);
    // Header fields: revision at 8, header size 92 at 12, this header's own LBA at 24, array LBA
    // at 72, entry count at 80 and entry size at 84.
    d.Put32(h + 8, 0x00010000);
    d.Put32(h + 12, 92);
    d.Put64(h + 24, header_lba);
    d.Put64(h + 72, entries_lba);
    d.Put32(h + 80, count);
    d.Put32(h + 84, 128);
    // The array CRC at 88 covers at most 128 entries, so even a count of 0x7FFFFFFF gets a CRC
    // over just the 16384 bytes written here.
    const uint64_t array_bytes = uint64_t{std::min<uint32_t>(count, 128)} * 128;
    d.Put32(h + 88, Crc32(&d.bytes[entries_lba * 512], array_bytes));
    // The header CRC is taken over the 92 header bytes with its own field zeroed, so the field is
    // cleared first; bad_header_crc then flips the low bit to break only that check.
    d.Put32(h + 16, 0);
    d.Put32(h + 16, Crc32(&d.bytes[h], 92) ^ (bad_header_crc ? 1u : 0u));
}

// One expected partition in sectors; ExpectParts scales both numbers by 512 to compare with the
// byte offsets and sizes the table reports.
struct Expect {
    int index;
    uint64_t start_lba;
    uint64_t sectors;
};

// ASSERT_EQ only returns from this helper, not from the test, so callers that index partitions
// afterwards wrap it in ASSERT_NO_FATAL_FAILURE.
void ExpectParts(const PartitionTable& t, const std::vector<Expect>& want) {
    ASSERT_EQ(t.partitions.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(t.partitions[i].index, want[i].index) << i;
        EXPECT_EQ(t.partitions[i].start, want[i].start_lba * 512) << i;
        EXPECT_EQ(t.partitions[i].size, want[i].sectors * 512) << i;
    }
}

TEST(PartitionTable, MbrPrimariesExtendedAndLogicals) {
    Disk d;
    // Primaries take indices 1 to 4 from their slot, the extended container is listed itself, and
    // logicals number from 5 in chain order.
    d.Slot(0, 0, 0x0C, 2048, 20480, 0x80);
    d.Slot(0, 1, 0x0F, 30000, 30000);
    // EBR chain: logical at +63 of each EBR, next EBR relative to the extended start.
    d.Slot(30000, 0, 0x07, 63, 10000);
    // Traced: the first logical is at 30000 + 63 = 30063; this link puts the next EBR at 30000 +
    // 20000 = 50000, whose logical is at 50063.
    d.Slot(30000, 1, 0x05, 20000, 20000);
    d.Slot(50000, 0, 0x06, 63, 5000);
    const auto t = d.Read();
    EXPECT_EQ(t.scheme, PartitionScheme::MBR);
    ASSERT_NO_FATAL_FAILURE(ExpectParts(t, {{1, 2048, 20480}, {2, 30000, 30000}, {5, 30063, 10000}, {6, 50063, 5000}}));
    // MBR types are reported as lower-case hex text with a 0x prefix.
    EXPECT_EQ(t.partitions[0].type, "0x0c");
    EXPECT_EQ(t.partitions[2].type, "0x07");
    // notes stays empty when nothing had to be dropped.
    EXPECT_TRUE(t.notes.empty());
}

TEST(PartitionTable, LogicalPartitionsAndLinksInAnySlot) {
    Disk d;
    d.Slot(0, 0, 0x06, 2048, 4096);
    // The extended entry in slot 3 gets index 4, because primary indices follow slot position.
    d.Slot(0, 3, 0x05, 8192, 40000);
    // The first record in the usual slots, the second with data in slot 1 and the link in
    // slot 2, the third with the data last.
    d.Slot(8192, 0, 0x06, 63, 1000);
    d.Slot(8192, 1, 0x05, 2048, 4096);
    // Chain traced: link 2048 from 8192 gives the EBR at 10240 (logical 10240 + 63 = 10303); link
    // 6144 of type 0x0F gives 8192 + 6144 = 14336 (logical 14336 + 2048 = 16384).
    d.Slot(10240, 1, 0x0C, 63, 2000);
    d.Slot(10240, 2, 0x0F, 6144, 4096);
    d.Slot(14336, 3, 0x07, 2048, 1500);
    const auto t = d.Read();
    ASSERT_NO_FATAL_FAILURE(
        ExpectParts(t, {{1, 2048, 4096}, {4, 8192, 40000}, {5, 8255, 1000}, {6, 10303, 2000}, {7, 16384, 1500}}));
    EXPECT_EQ(t.partitions[3].type, "0x0c");
    EXPECT_EQ(t.partitions[4].type, "0x07");
    EXPECT_TRUE(t.notes.empty());
}

TEST(PartitionTable, DamagedMbrEntriesAreDroppedAndTheRestKept) {
    struct Case {
        const char* what;
        void (*build)(Disk&);
        std::vector<Expect> want;
    } cases[] = {
        {"entry past the end", [](Disk& d) {
             d.Slot(0, 0, 0x0C, 2048, 1000);
             // 65536 - 10 + 100 runs 90 sectors past the end, so only slot 0 survives.
             d.Slot(0, 1, 0x07, static_cast<uint32_t>(kDisk / 512) - 10, 100);
         }, {{1, 2048, 1000}}},
        {"start plus length wraps 32 bits", [](Disk& d) {
             // 0xFFFFFFF0 + 0xFFFFFFF0 overflows 32 bits; slot 2 keeps index 3 though it is the
             // only one left, so indices follow slots, not the number kept.
             d.Slot(0, 0, 0x07, 0xFFFFFFF0u, 0xFFFFFFF0u);
             d.Slot(0, 2, 0x0C, 2048, 1000);
         }, {{3, 2048, 1000}}},
        {"EBR chain that loops", [](Disk& d) {
             d.Slot(0, 0, 0x05, 4096, 40000);
             d.Slot(4096, 0, 0x0C, 63, 100);
             // Link 8000 from the extended start 4096 gives the EBR at 12096, whose own link leads
             // back to 12096; both logicals are kept and the walk ends at the repeat.
             d.Slot(4096, 1, 0x05, 8000, 100);
             d.Slot(12096, 0, 0x0C, 63, 100);
             d.Slot(12096, 1, 0x05, 8000, 100);  // points at itself
         }, {{1, 4096, 40000}, {5, 4159, 100}, {6, 12159, 100}}},
        {"EBR without signature", [](Disk& d) {
             d.Slot(0, 0, 0x0F, 4096, 40000);
             // Sector 4096 is zero already, since only sector 0 was signed; without 55 AA the
             // container is still listed but no logicals are read from it.
             d.Put16(4096 * 512 + 510, 0);
         }, {{1, 4096, 40000}}},
        {"logical partition past the end", [](Disk& d) {
             d.Slot(0, 0, 0x05, 4096, 40000);
             // Start 4096 + 65536 lies past sector 65535, so only the container remains.
             d.Slot(4096, 0, 0x07, static_cast<uint32_t>(kDisk / 512), 100);
         }, {{1, 4096, 40000}}},
    };
    // SCOPED_TRACE names the case in any failure from this pass of the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Disk d;
        c.build(d);
        const auto t = d.Read();
        EXPECT_EQ(t.scheme, PartitionScheme::MBR);
        ExpectParts(t, c.want);
    }
}

TEST(PartitionTable, NoTableOnABootSectorOrBlankOrGarbage) {
    {
        SCOPED_TRACE("a FAT volume without a partition table (its boot code looks like slots)");
        Disk d;
        d.Fat16(0, static_cast<uint32_t>(kDisk / 512), "SUPERFLOPPY");
        // The boot sector carries 55 AA too, and a 0x80 flag and type 0x0C are placed where slot 0
        // would be, yet the FAT volume must still mean no table.
        d.Put8(446, 0x80);
        d.Put8(446 + 4, 0x0C);
        EXPECT_EQ(d.Read().scheme, PartitionScheme::None);
    }
    {
        SCOPED_TRACE("blank disk");
        Disk d;
        EXPECT_EQ(d.Read().scheme, PartitionScheme::None);
    }
    {
        SCOPED_TRACE("boot flag that is neither 0 nor 0x80");
        Disk d;
        // One malformed boot flag rejects the whole MBR, not only its slot.
        d.Slot(0, 0, 0x0C, 2048, 1000, 0x13);
        const auto t = d.Read();
        EXPECT_EQ(t.scheme, PartitionScheme::None);
        EXPECT_TRUE(t.partitions.empty());
    }
}

TEST(PartitionTable, GptPrimaryBackupAndDamage) {
    // Sector 65535, where the backup header is written.
    const uint64_t last = kDisk / 512 - 1;
    {
        SCOPED_TRACE("sound primary");
        Disk d;
        // A protective MBR: one 0xEE entry from sector 1 with the largest 32-bit count, which
        // sends the reader to GPT.
        d.Slot(0, 0, 0xEE, 1, 0xFFFFFFFF);
        WriteGpt(d, 1, {{2048, 4095}, {4096, 8191}});
        const auto t = d.Read();
        EXPECT_EQ(t.scheme, PartitionScheme::GPT);
        ASSERT_NO_FATAL_FAILURE(ExpectParts(t, {{1, 2048, 2048}, {2, 4096, 4096}}));
        // The type GUID is stored mixed-endian on disk but reported as upper-case text in its
        // usual order.
        EXPECT_EQ(t.partitions[0].type, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
        EXPECT_EQ(t.partitions[1].name, "P1");
    }
    {
        SCOPED_TRACE("broken primary header checksum: the backup at the last sector is read");
        Disk d;
        d.Slot(0, 0, 0xEE, 1, 0xFFFFFFFF);
        WriteGpt(d, 1, {{2048, 4095}}, 128, true);
        // The backup lists a second partition the primary lacks, so finding {6000, 1000 sectors}
        // shows the backup was the one read.
        WriteGpt(d, last, {{2048, 4095}, {6000, 6999}});
        const auto t = d.Read();
        EXPECT_EQ(t.scheme, PartitionScheme::GPT);
        ExpectParts(t, {{1, 2048, 2048}, {2, 6000, 1000}});
    }
    {
        SCOPED_TRACE("entries past the end or reversed are dropped");
        Disk d;
        d.Slot(0, 0, 0xEE, 1, 0xFFFFFFFF);
        // {4096, last + 5} ends past the disk, {9000, 8000} ends before it starts and {10000,
        // UINT64_MAX} cannot fit, so only entry 1 survives.
        WriteGpt(d, 1, {{2048, 4095}, {4096, last + 5}, {9000, 8000}, {10000, UINT64_MAX}});
        ExpectParts(d.Read(), {{1, 2048, 2048}});
    }
    {
        SCOPED_TRACE("absurd entry count is refused without reading");
        Disk d;
        d.Slot(0, 0, 0xEE, 1, 0xFFFFFFFF);
        // The header CRC is valid, so the header is refused for its count of 0x7FFFFFFF entries:
        // no scheme, no partitions and a note.
        WriteGpt(d, 1, {{2048, 4095}}, 0x7FFFFFFF);
        const auto t = d.Read();
        EXPECT_EQ(t.scheme, PartitionScheme::None);
        EXPECT_TRUE(t.partitions.empty());
        EXPECT_FALSE(t.notes.empty());
    }
}

TEST(PartitionTable, FileSystemOfAPartition) {
    Disk d;
    d.Slot(0, 0, 0x06, 2048, 40000);
    d.Fat16(2048, 40000, "PART ONE");
    const auto t = d.Read();
    ASSERT_EQ(t.partitions.size(), 1u);
    auto whole = MemorySource(d.bytes);
    // The partition is read through a window over its byte range, so its boot sector at disk
    // sector 2048 appears at offset 0.
    auto window = WindowSource(whole, t.partitions[0].start, t.partitions[0].size);
    ASSERT_TRUE(window);
    const auto fs = DetectFileSystem(*window);
    EXPECT_EQ(fs.kind, dfst_FAT16);
    EXPECT_EQ(fs.label, "PART ONE");
    // A window from byte 512 starts past the MBR and holds only zeros, so no file system is found.
    EXPECT_EQ(DetectFileSystem(*MemorySource(std::span(d.bytes).subspan(512, 4096))).kind, dfst_UNKNOWN);
}

TEST(PartitionTable, Crc32OfKnownText) {
    const char text[] = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9.
    EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
}

}  // namespace
