// Small volumes built byte by byte, each showing one rule of the reader or one fault it must
// survive.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "fat/fat_format.h"
#include "fat_test_util.h"
#include "fixtures.h"
#include "text.h"

using namespace undelix;
using namespace undelix::fattest;

namespace {

// Both entry-type bits together, so a listing that uses this default returns live and deleted
// entries alike.
constexpr uint8_t kAll = et_deleted | et_nondeleted;

// Drops the first three characters of each full path (drive letter, colon, backslash), so
// expectations do not depend on which drive letter the volume was given; collecting into a set
// makes the comparison ignore listing order and fold duplicate paths into one.
std::set<std::string> Paths(const std::vector<Listed>& items) {
    std::set<std::string> out;
    for (const auto& l : items) out.insert(l.fullPath.substr(3));  // without "X:\"
    return out;
}

// Lists the whole tree below the root entry, subfolders included, as the expected paths such as
// "SUBDIR\\INNER.TXT" show.
std::vector<Listed> ListRoot(OpenedVolume& o, uint8_t types = kAll) {
    auto opt = Options(o.volume->RootEntry()->lEntryID, -1, types, true);
    return Enumerate(*o.volume, opt);
}

// Fills the given clusters with bytes that depend on the seed and the position, so data read from
// a wrong cluster or offset will not match. The i / 251 term shifts the sequence so it does not
// repeat every 256 bytes; for seed 3, byte 0 is 3, byte 1 is 10 and byte 251 is (3 + 1757 + 1) mod
// 256 = 225. The length assumes 512-byte sectors.
void Pattern(FatBuilder& b, uint32_t cluster, uint32_t clusters, uint8_t seed) {
    const uint64_t at = b.ClusterOffset(cluster);
    for (uint64_t i = 0; i < uint64_t{clusters} * b.spc * 512; ++i)
        b.bytes[at + i] = std::byte(static_cast<uint8_t>(seed + i * 7 + i / 251));
}

// Copies n raw image bytes from the given offset, to serve as the expected content of a read.
std::string Slice(const FatBuilder& b, uint64_t offset, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.bytes.data()) + offset, n);
}

// stopAt -1 never asks to stop; otherwise the call whose count reaches stopAt, and each call after
// it, asks to stop.
struct ProgressLog {
    int calls = 0;
    int stopAt = -1;
};

// Only the user pointer is used. It returns nonzero once the count reaches stopAt, so with stopAt
// 1 the very first report asks the reader to stop.
uint8_t UNDELFS_CALL OnProgress(int32_t, const undelfs_char16*, int64_t, int64_t, void* user) {
    auto* p = static_cast<ProgressLog*>(user);
    ++p->calls;
    return p->stopAt >= 0 && p->calls >= p->stopAt;
}

// FAT12: 1961 clusters of one sector, clusters 2 .. 1962.
FatBuilder SmallFat12() { return FatBuilder(FatBuilder::Fat12, 2000, 1, 6); }
// FAT16: 4100 clusters of one sector.
FatBuilder SmallFat16() { return FatBuilder(FatBuilder::Fat16, 4150, 1, 17); }

// Each raw value is written into entries 6 and 7 and must read back in one 28-bit value space:
// ordinary values pass through unchanged, the bad-cluster mark of each width becomes 0x0FFFFFF7,
// every end-of-chain value becomes 0x0FFFFFF8, and the top four bits of a FAT32 entry are dropped
// (0xF0000123 reads as 0x123).
TEST(FatCrafted, FatValuesDecodeIntoOneValueSpace) {
    struct Case {
        FatBuilder::Kind kind;
        uint32_t stored, decoded;
    };
    const Case cases[] = {
        {FatBuilder::Fat12, 0x000, 0}, {FatBuilder::Fat12, 0x005, 5},
        {FatBuilder::Fat12, 0xFF7, 0x0FFFFFF7}, {FatBuilder::Fat12, 0xFF8, 0x0FFFFFF8},
        {FatBuilder::Fat12, 0xFFF, 0x0FFFFFF8}, {FatBuilder::Fat16, 0xFFEF, 0xFFEF},
        {FatBuilder::Fat16, 0xFFF7, 0x0FFFFFF7}, {FatBuilder::Fat16, 0xFFFF, 0x0FFFFFF8},
        {FatBuilder::Fat32, 0x0FFFFFFF, 0x0FFFFFFF}, {FatBuilder::Fat32, 0xF0000123, 0x123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FatBuilder b = c.kind == FatBuilder::Fat12   ? SmallFat12()
                       : c.kind == FatBuilder::Fat16 ? SmallFat16()
                                                     : FatBuilder(FatBuilder::Fat32, 66114, 1, 513);
        // Odd and even FAT12 entries share bytes: set both neighbours.
        b.SetFat(6, c.stored);
        b.SetFat(7, c.stored);
        OpenedVolume o(b.Source(), false);
        ASSERT_EQ(o.openResult, 0);
        // Reading both entries checks the even and the odd FAT12 packing, since the two share a
        // byte.
        EXPECT_EQ(o.volume->GetFatEntry(6), c.decoded);
        EXPECT_EQ(o.volume->GetFatEntry(7), c.decoded);
    }
}

TEST(FatCrafted, DataClustersRunFromTwoToClusterCountPlusOne) {
    FatBuilder b = SmallFat12();
    // With 1961 clusters, last is 1962, the highest valid data cluster.
    const uint32_t last = b.clusterCount + 1;
    const uint64_t root = b.RootOffset();
    // LAST.BIN spans the final two clusters through a two-link chain, so the read must be allowed
    // to reach the last valid cluster.
    b.PutEntry(root, "LAST    BIN", 0x20, last - 1, 1024);
    b.SetFat(last - 1, last);
    b.SetFat(last, 0xFFF);
    Pattern(b, last - 1, 2, 3);
    // First clusters 1 and last + 1 lie outside the data range, so these two records must not be
    // listed at all.
    b.PutEntry(root + 32, "ONE     BIN", 0x20, 1, 100);
    b.PutEntry(root + 64, "BEYOND  BIN", 0x20, last + 1, 100);
    OpenedVolume o(b.Source(), false);
    EXPECT_FALSE(o.volume->IsValidCluster(1));
    EXPECT_TRUE(o.volume->IsValidCluster(last));
    EXPECT_FALSE(o.volume->IsValidCluster(last + 1));
    const auto all = ListRoot(o);
    ASSERT_EQ(Paths(all), (std::set<std::string>{"LAST.BIN"}));
    // Reserved3 carries the entry's stream object, from which the file's contents are read.
    auto* cs = static_cast<EntryStream*>(all[0].item->Reserved3);
    // 1024 bytes are exactly the two one-sector clusters of the chain.
    EXPECT_EQ(ReadAll(*cs->Stream()), Slice(b, b.ClusterOffset(last - 1), 1024));
}

// Quality is the share of a deleted file's clusters, counted consecutively from its first, that
// are still free, rounded half to even. Examples: 60..67 with 63 and 64 used gives 6/8 = 75;
// 400..407 with 403 used gives 87.5, rounded to 88; 500..507 with three used gives 62.5, rounded
// to 62. A file with no clusters rates 0.
TEST(FatCrafted, QualityCountsClustersNowInUse) {
    struct Case {
        const char* name;
        uint32_t first, clusters;
        std::vector<uint32_t> used;
        int quality;
    };
    FatBuilder b = SmallFat12();
    const uint32_t last = b.clusterCount + 1;
    const Case cases[] = {
        {"\xE5" "ORD64  BIN", 60, 8, {63, 64}, 75},     // across a 64-cluster word
        {"\xE5" "NDMARK BIN", 100, 4, {101}, 75},       // an end-of-chain mark is in use
        {"\xE5" "ALF    BIN", 400, 8, {403}, 88},       // 87.5 rounds to even
        {"\xE5" "ALF2   BIN", 500, 8, {501, 502, 503}, 62},  // 62.5 rounds to even
        {"\xE5" "AIL    BIN", last - 1, 4, {}, 100},    // only two clusters exist
        {"\xE5" "MPTY   BIN", 200, 0, {}, 0},
    };
    // Each directory record is 32 bytes. The results are compared index by index with cases, so
    // listing order must follow record order.
    uint64_t slot = b.RootOffset();
    for (const Case& c : cases) {
        b.PutEntry(slot, c.name, 0x20, c.first, c.clusters * 512);
        slot += 32;
        // Any nonzero FAT value, an end-of-chain mark included, makes that cluster count as in
        // use.
        for (uint32_t u : c.used) b.SetFat(u, 0xFFF);
    }
    OpenedVolume o(b.Source(), false);
    const auto all = ListRoot(o);
    ASSERT_EQ(all.size(), std::size(cases));
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].quality, cases[i].quality) << all[i].name;
}

TEST(FatCrafted, SixtyFourKibClustersReadAndRate) {
    // 128 sectors of 512 bytes give 65536-byte clusters, which the assertion on BytesPerCluster
    // checks.
    FatBuilder b(FatBuilder::Fat12, 1314, 128, 1);  // 10 clusters of 64 KiB
    ASSERT_EQ(b.clusterCount, 10u);
    const uint64_t root = b.RootOffset();
    b.PutEntry(root, "LIVE    BIN", 0x20, 2, 100000);
    b.SetFat(2, 3);
    b.SetFat(3, 0xFFF);
    Pattern(b, 2, 2, 9);
    // The deleted 70000-byte file is read as clusters 5 and 6 in a row; both are free, so it rates
    // 100 like the live one.
    b.PutEntry(root + 32, "\xE5" "EAD    BIN", 0x20, 5, 70000);
    Pattern(b, 5, 2, 1);
    OpenedVolume o(b.Source(), false);
    ASSERT_EQ(o.volume->BytesPerCluster(), 65536u);
    const auto all = ListRoot(o);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& l : all) {
        auto* cs = static_cast<EntryStream*>(l.item->Reserved3);
        const uint32_t first = l.name == "LIVE.BIN" ? 2 : 5;
        EXPECT_EQ(ReadAll(*cs->Stream()), Slice(b, b.ClusterOffset(first), static_cast<size_t>(l.size))) << l.name;
        EXPECT_EQ(l.quality, 100) << l.name;
    }
}

TEST(FatCrafted, FilesOfTwoGibibytesAndMoreReadPastTheMark) {
    // A sparse image of 2.1 GiB: 64 KiB clusters, one live and one deleted file of 2 GiB + 5000.
    const uint32_t clusters = 32770;
    FatBuilder b(FatBuilder::Fat16, 1 + 129 + 32 + clusters * 128, 128, 129, 512, true);
    // 2^31 + 5000 bytes need (size + 65535) / 65536 = 32769 clusters, chained 2 through 32770 and
    // ended with an end-of-chain mark; the size still fits the 32-bit size field.
    const int64_t size = (int64_t{1} << 31) + 5000;
    const uint64_t root = b.RootOffset();
    b.PutEntry(root, "BIG     BIN", 0x20, 2, static_cast<uint32_t>(size));
    // The deleted record shares cluster 2, so it is read as consecutive clusters over the same
    // contiguous data and must give the same bytes.
    b.PutEntry(root + 32, "\xE5" "IG2    BIN", 0x20, 2, static_cast<uint32_t>(size));
    const uint32_t need = static_cast<uint32_t>((size + 65535) / 65536);
    for (uint32_t c = 2; c < 2 + need - 1; ++c) b.SetFat(c, c + 1);
    b.SetFat(2 + need - 1, 0xFFFF);
    TempDir dir;
    const auto path = dir.path() / "big.img";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
    }
    // The builder holds only the image's start; extending the written file to the full volume
    // length gives a sparse file whose unwritten part reads as zeros.
    std::filesystem::resize_file(path, uint64_t{b.totalSectors} * 512);
    const char marker[] = "past the 2 GiB mark";
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // Places the marker 1000 bytes before the file's end, within its last cluster, since the
        // chain is contiguous from cluster 2.
        f.seekp(static_cast<std::streamoff>(b.ClusterOffset(2) + size - 1000));
        f.write(marker, sizeof marker);
    }
    OpenedVolume o(OpenFileSource(path), false);
    const auto all = ListRoot(o);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& l : all) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.size, size);
        ByteStream* s = static_cast<EntryStream*>(l.item->Reserved3)->Stream();
        EXPECT_EQ(s->Seek(-1000, SeekOrigin::End), size - 1000);
        std::vector<char> buf(4096);
        // Only 1000 bytes remain after the seek, so a 4096-byte read stops at the end of the file.
        ASSERT_EQ(s->Read(buf.data(), 4096), 1000);
        // sizeof marker includes the terminating zero, so the string built from the buffer ends
        // exactly at the marker.
        EXPECT_EQ(std::string(buf.data()), marker);
    }
}

// The fixed root must stop where cluster 2 begins; reading on would list SUBDIR's own records,
// INNER.TXT among them, at the root, and the set comparison would catch that.
TEST(FatCrafted, FixedRootEndsWhereTheDataAreaBegins) {
    FatBuilder b(FatBuilder::Fat12, 1314, 64, 1);  // 32 KiB clusters, 32 root sectors
    const uint64_t root = b.RootOffset();
    b.PutEntry(root, "SUBDIR     ", 0x10, 2, 0);
    b.PutEntry(root + 32, "ROOT    TXT", 0x20, 3, 10);
    b.SetFat(2, 0xFFF);
    b.SetFat(3, 0xFFF);
    const uint64_t sub = b.ClusterOffset(2);
    b.PutEntry(sub, ".          ", 0x10, 2, 0);
    // A ".." with cluster 0 points back to the root.
    b.PutEntry(sub + 32, "..         ", 0x10, 0, 0);
    b.PutEntry(sub + 64, "INNER   TXT", 0x20, 4, 10);
    b.SetFat(4, 0xFFF);
    OpenedVolume o(b.Source(), false);
    EXPECT_EQ(Paths(ListRoot(o)), (std::set<std::string>{"SUBDIR", "ROOT.TXT", "SUBDIR\\INNER.TXT"}));
}

// The chain runs 3, 4, 5. Cluster 4 is filled with 16 long-name parts, exactly one 512-byte
// cluster, so the walk must go on past a cluster that yields nothing to find C.TXT in cluster 5.
TEST(FatCrafted, LiveDirectoryIsReadToTheEndOfItsChain) {
    FatBuilder b = SmallFat12();
    b.PutEntry(b.RootOffset(), "MULTI      ", 0x10, 3, 0);
    b.SetFat(3, 4);
    b.SetFat(4, 5);
    b.SetFat(5, 0xFFF);
    b.PutEntry(b.ClusterOffset(3), "A       TXT", 0x20, 10, 5);
    // The middle cluster holds only stray long-name parts: nothing in it is taken as an entry.
    for (int i = 0; i < 16; ++i) b.PutEntry(b.ClusterOffset(4) + 32 * i, "STRAY   TXT", 0x0F, 0, 0);
    b.PutEntry(b.ClusterOffset(5), "C       TXT", 0x20, 11, 5);
    b.SetFat(10, 0xFFF);
    b.SetFat(11, 0xFFF);
    OpenedVolume o(b.Source(), false);
    EXPECT_EQ(Paths(ListRoot(o)), (std::set<std::string>{"MULTI", "MULTI\\A.TXT", "MULTI\\C.TXT"}));
}

// Clusters 3 and 4 point at each other, so following the chain alone would never end; the test
// passes only if the walk stops and still lists the entries of both clusters.
TEST(FatCrafted, LoopingDirectoryChainEnds) {
    FatBuilder b = SmallFat12();
    b.PutEntry(b.RootOffset(), "RING       ", 0x10, 3, 0);
    b.SetFat(3, 4);
    b.SetFat(4, 3);
    b.PutEntry(b.ClusterOffset(3), "A       TXT", 0x20, 10, 5);
    b.PutEntry(b.ClusterOffset(4), "B       TXT", 0x20, 11, 5);
    OpenedVolume o(b.Source(), true);
    EXPECT_EQ(Paths(ListRoot(o)), (std::set<std::string>{"RING", "RING\\A.TXT", "RING\\B.TXT"}));
}

TEST(FatCrafted, LongNamesNeedTheirShortEntrysChecksum) {
    FatBuilder b = SmallFat12();
    const uint64_t root = b.RootOffset();
    // The FAT long-name checksum over the 11-byte short name: rotate the sum right by one bit,
    // then add the next byte.
    auto checksum = [](const char* n) {
        uint8_t sum = 0;
        for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + uint8_t(n[i]));
        return sum;
    };
    // 0x41 marks the first and last long-name part of a one-part name; byte 13 of that record
    // holds the checksum it must share with its short entry.
    b.PutLfn(root, 0x41, u"Right name");
    b.bytes[root + 13] = std::byte(checksum("RIGHTN~1TXT"));
    b.PutEntry(root + 32, "RIGHTN~1TXT", 0x20, 10, 5);
    // A stale record from a deleted name in front of a live entry without a long name.
    b.PutLfn(root + 64, 0xE5, u"stale.txt");
    // The stale part is marked deleted and carries a fixed checksum byte; PLAIN.TXT must keep its
    // short name.
    b.bytes[root + 64 + 13] = std::byte(0x12);
    b.PutEntry(root + 96, "PLAIN   TXT", 0x20, 11, 5);
    b.SetFat(10, 0xFFF);
    b.SetFat(11, 0xFFF);
    OpenedVolume o(b.Source(), false);
    EXPECT_EQ(Paths(ListRoot(o)), (std::set<std::string>{"Right name", "PLAIN.TXT"}));
}

// FAT16 with a deleted folder whose walk runs on into a lost folder's cluster.
FatBuilder LostFolderVolume() {
    // Cluster 4 is free in the FAT and holds a live LOSTDIR1 record, so walking the deleted folder
    // as consecutive clusters from 3 reaches it; cluster 5 holds LOSTDIR1's own records.
    FatBuilder b = SmallFat16();
    b.PutEntry(b.RootOffset(), "\xE5LDDIR    ", 0x10, 3, 0);
    b.PutEntry(b.ClusterOffset(3), ".          ", 0x10, 3, 0);
    b.PutEntry(b.ClusterOffset(3) + 32, "A       TXT", 0x20, 20, 10);
    b.PutEntry(b.ClusterOffset(4), "LOSTDIR1   ", 0x10, 5, 0);
    b.PutEntry(b.ClusterOffset(5), ".          ", 0x10, 5, 0);
    b.PutEntry(b.ClusterOffset(5) + 32, "CHILDFILTXT", 0x20, 21, 10);
    return b;
}

TEST(FatCrafted, DeepScanMovesAFolderWithItsPaths) {
    // Records inside a deleted folder are not deleted themselves unless marked so.
    FatBuilder b = LostFolderVolume();
    OpenedVolume plain(b.Source(), false);
    EXPECT_EQ(Paths(ListRoot(plain)),
              (std::set<std::string>{"_LDDIR", "_LDDIR\\A.TXT", "_LDDIR\\LOSTDIR1", "_LDDIR\\LOSTDIR1\\CHILDFIL.TXT"}));

    // The deep scan finds LOSTDIR1 where nothing else claims it with certainty: it and its
    // contents move to the root, paths and all.
    OpenedVolume deep(b.Source(), true);
    const auto items = ListRoot(deep);
    EXPECT_EQ(Paths(items), (std::set<std::string>{"_LDDIR", "_LDDIR\\A.TXT", "LOSTDIR1", "LOSTDIR1\\CHILDFIL.TXT"}));
    // Beyond the path, the entry's folder field must also name the moved folder.
    for (const auto& l : items)
        if (l.name == "CHILDFIL.TXT") { EXPECT_EQ(l.folder.substr(3), "LOSTDIR1"); }
}

TEST(FatCrafted, Fat32DeepScanSkipsChunksStartingInUsedClustersFat16DoesNot) {
    for (const auto kind : {FatBuilder::Fat16, FatBuilder::Fat32}) {
        FatBuilder b = kind == FatBuilder::Fat16 ? SmallFat16() : FatBuilder(FatBuilder::Fat32, 66114, 1, 513);
        // Clusters 3 to 10 are marked in use, so the record in cluster 10 lies in a used area;
        // FAT16 must find it in the deep scan and FAT32 must not.
        for (uint32_t c = 3; c <= 10; ++c) b.SetFat(c, 0x0FFFFFFF);
        b.PutEntry(b.ClusterOffset(10), "REPORT01DOC", 0x20, 30, 100);
        OpenedVolume o(b.Source(), true);
        // The listing with parent -1 returns what the deep scan found; REPORT01.DOC appears there
        // at the top level.
        auto lost = Options(-1, -1, kAll, true);
        const auto found = Paths(Enumerate(*o.volume, lost));
        if (kind == FatBuilder::Fat16)
            EXPECT_EQ(found, (std::set<std::string>{"REPORT01.DOC"}));
        else
            EXPECT_TRUE(found.empty());
    }
}

TEST(FatCrafted, DeepScanReportsProgressOverUsedClustersAndCanBeCancelled) {
    FatBuilder b(FatBuilder::Fat32, 66114, 1, 513);
    // Every data cluster but 2 is marked in use, so the FAT32 deep scan skips nearly every chunk.
    for (uint32_t c = 3; c < b.clusterCount + 2; ++c) b.SetFat(c, 0x0FFFFFFF);
    for (const int stopAt : {-1, 1}) {
        ProgressLog log;
        log.stopAt = stopAt;
        const char16_t d = MapDrive(b.Source());
        FatVolume v;
        v.SetOnProgressCallBack(&OnProgress);
        v.SetCallBackUserData(&log);
        // A stopped scan keeps what it found and says it was stopped.
        EXPECT_EQ(v.OpenVolume(d, true, true), stopAt < 0 ? 0 : UNDELFS_CANCELLED);
        UnmapDrive(d);
        if (stopAt < 0)
            EXPECT_GT(log.calls, 10);  // every chunk is skipped, yet progress goes on
        else
            EXPECT_EQ(log.calls, 1);
    }
}

TEST(FatCrafted, EnumerationStopsOnRequestAndRefusesUnknownParents) {
    FatBuilder b = LostFolderVolume();
    OpenedVolume o(b.Source(), false);
    _EnumResult r{};
    auto root = Options(o.volume->RootEntry()->lEntryID, -1, kAll, true);
    // Stopping after two items returns those two and sets the result's error code to
    // UNDELFS_CANCELLED.
    EXPECT_EQ(Enumerate(*o.volume, root, &r, 2).size(), 2u);
    EXPECT_EQ(r.errorcode, UNDELFS_CANCELLED);
    auto del = Options(-2, -1, et_nondeleted, false);
    Enumerate(*o.volume, del, &r);
    // -2 turns the caller's options into a recursive listing of deleted entries.
    EXPECT_EQ(del.eEnumType, et_deleted);
    EXPECT_TRUE(del.bRecurseFolders);
    // A parent ID that matches no entry yields nothing and UNDELFS_ERR_INVALID_ARGUMENT rather
    // than some other listing.
    auto nowhere = Options(12345, 7, kAll, false);
    EXPECT_TRUE(Enumerate(*o.volume, nowhere, &r).empty());
    EXPECT_EQ(r.errorcode, UNDELFS_ERR_INVALID_ARGUMENT);
}

TEST(FatCrafted, SavingReportsWhatCouldNotBeWritten) {
    FatBuilder b = SmallFat12();
    b.PutEntry(b.RootOffset(), "\xE5" "OTE    TXT", 0x20, 10, 600);
    b.PutEntry(b.RootOffset() + 32, "\xE5" "AIL    BIN", 0x20, 1900, 60 * 512);  // runs past a cut image
    Pattern(b, 10, 2, 5);
    auto cut = b.bytes;
    // The cut keeps 1950 sectors, so _AIL.BIN, starting at cluster 1900 with 60 clusters, runs
    // past the end of the source.
    cut.resize(1950 * 512);
    OpenedVolume o(OwnedMemorySource(cut), false);
    auto all = ListRoot(o);
    ASSERT_EQ(all.size(), 2u);
    // Full paths carry the drive letter the volume was given, so the search path is built from
    // o.drive.
    const Listed* note = FindByPath(all, ToUtf8(std::u16string(1, o.drive)) + ":\\_OTE.TXT");
    const Listed* tail = FindByPath(all, ToUtf8(std::u16string(1, o.drive)) + ":\\_AIL.BIN");
    ASSERT_TRUE(note && tail);

    TempDir dest;
    // An existing name gets a numbered variant; nothing is overwritten.
    EXPECT_EQ(o.volume->RecycleEntry(note->item, dest.path(), true), 600);
    EXPECT_EQ(o.volume->RecycleEntry(note->item, dest.path(), true), 600);
    // The second save of the same entry lands beside the first as _OTE(1).TXT.
    EXPECT_EQ(FilesUnder(dest.path()),
              (std::vector<std::filesystem::path>{"_OTE(1).TXT", "_OTE.TXT"}));
    // A destination that is a file, and a file the volume cannot deliver in full.
    std::ofstream(dest.path() / "plain") << "x";
    // A destination that is a plain file makes the save fail, and no save is left in progress
    // afterwards.
    EXPECT_EQ(o.volume->RecycleEntry(note->item, dest.path() / "plain", true), FatVolume::kRecycleFailed);
    EXPECT_FALSE(o.volume->IsRecycling());
    EXPECT_EQ(o.volume->RecycleEntry(tail->item, dest.path() / "t", true), FatVolume::kRecycleFailed);
    EXPECT_FALSE(o.volume->IsRecycling());
    // The sector of cluster 1900 is firstData + 1900 - 2, because data clusters start at 2; what
    // lies before sector 1950 is all that can be read.
    const uint64_t available = 1950 - (b.firstData + 1900 - 2);  // sectors before the cut
    // What could be read stays, under the name that says it is incomplete.
    EXPECT_EQ(std::filesystem::file_size(dest.path() / "t" / "_AIL.BIN.part"), available * 512);
    EXPECT_FALSE(std::filesystem::exists(dest.path() / "t" / "_AIL.BIN"));
    // A progress answer that asks to stop ends the save, and the caller hears of it.
    ProgressLog log;
    log.stopAt = 1;
    o.volume->SetOnProgressCallBack(&OnProgress);
    o.volume->SetCallBackUserData(&log);
    // The first progress report asks to stop, so the save fails and leaves no _OTE.TXT behind.
    EXPECT_EQ(o.volume->RecycleEntry(note->item, dest.path() / "c", true), FatVolume::kRecycleFailed);
    EXPECT_EQ(log.calls, 2);  // the read it stopped, then the file's outcome
    EXPECT_FALSE(std::filesystem::exists(dest.path() / "c" / "_OTE.TXT"));
    EXPECT_FALSE(o.volume->IsRecycling());
}

TEST(FatCrafted, Fat32RootOutsideTheDataAreaIsNotWalked) {
    FatBuilder b(FatBuilder::Fat32, 66114, 1, 513);
    // Byte 44 of the FAT32 boot sector holds the root's first cluster.
    b.bytes[44] = std::byte{1};  // root cluster 1: the sector before the data area, inside the FAT
    b.SetFat(8, 0x0FFFFFFF);
    // FAT bytes that would pass as a record if that sector were read as a directory.
    std::memcpy(&b.bytes[(b.firstData - 1) * 512], "FATBYTES", 8);
    // Byte 26 of a directory record is the low word of its first cluster; it points at cluster 8,
    // which is marked in use, so these bytes would pass for a real record.
    b.bytes[(b.firstData - 1) * 512 + 26] = std::byte{8};
    b.PutEntry(b.ClusterOffset(20), "LOSTFILETXT", 0x20, 30, 10);
    OpenedVolume o(b.Source(), true);
    ASSERT_EQ(o.openResult, FatVolume::kRootUnreadable);
    EXPECT_NE(o.volume->RootProblem().find("cluster 1, which is not a data cluster"), std::string::npos)
        << o.volume->RootProblem();
    // With the root refused, the root listing is empty, yet the deep scan still finds LOSTFILE.TXT
    // in cluster 20.
    EXPECT_TRUE(ListRoot(o).empty());
    auto lost = Options(-1, -1, kAll, true);
    EXPECT_EQ(Paths(Enumerate(*o.volume, lost)), (std::set<std::string>{"LOSTFILE.TXT"}));
}

// A root folder that lies past the end of the source is an error that says where, not an empty
// volume; a root cut short reads what there is.
TEST(FatCrafted, ARootPastTheEndOfTheSourceIsAnError) {
    const struct {
        FatBuilder::Kind kind;
        // Each case cuts the image to the given length, or to the root's own offset when the
        // length is 0, and expects the given RootProblem text.
        uint64_t keepBytes;  // 0: the root's first sector is the first one missing
        const char* says;
    } cases[] = {
        {FatBuilder::Fat16, 0, "the root folder at byte 9216 lies past the end of the source (9216 bytes)"},
        {FatBuilder::Fat32, 0, "the root folder (cluster 2, byte 263168) lies past the end of the source (263168 bytes)"},
        {FatBuilder::Fat16, 9216 + 512, ""},
    };
    for (const auto& c : cases) {
        FatBuilder b = c.kind == FatBuilder::Fat16 ? SmallFat16() : FatBuilder(FatBuilder::Fat32, 66114, 1, 513);
        b.PutEntry(b.RootOffset(), "KEPT    TXT", 0x20, 0, 0);
        const uint64_t root = b.RootOffset();
        // The third case keeps the root's first sector, so the volume opens with 0 and lists
        // KEPT.TXT, a file of cluster 0 and size 0.
        b.bytes.resize(c.keepBytes ? c.keepBytes : root);
        SCOPED_TRACE(b.bytes.size());
        OpenedVolume o(b.Source(), false);
        EXPECT_EQ(o.volume->RootProblem(), c.says);
        if (*c.says) {
            EXPECT_EQ(o.openResult, FatVolume::kRootUnreadable);
        } else {
            EXPECT_EQ(o.openResult, 0);
            EXPECT_EQ(Paths(ListRoot(o)), (std::set<std::string>{"KEPT.TXT"}));
        }
    }
}

// The creation time's two-second steps take the hundredths of byte 13 (0..199); other values
// are ignored.
TEST(FatCrafted, CreationTimesKeepTheirHundredths) {
    // Each record gets its own first letter, A to D, so the four names differ and keep record
    // order.
    FatBuilder b = SmallFat16();
    const uint8_t hundredths[] = {134, 0, 199, 200};
    uint64_t slot = b.RootOffset();
    for (const uint8_t h : hundredths) {
        b.PutEntry(slot, "TIMED   TXT", 0x20, 0, 0);
        b.bytes[slot] = std::byte('A' + (slot - b.RootOffset()) / 32);
        b.bytes[slot + 13] = std::byte(h);
        b.bytes[slot + 14] = std::byte{0x00};  // 14:00:00
        // Byte 15 is the high byte of the time word, so 14 << 3 there is 14 << 11 in the word:
        // hour 14, minute 0, second 0.
        b.bytes[slot + 15] = std::byte{14 << 3};
        slot += 32;
    }
    OpenedVolume o(b.Source(), false);
    const auto all = ListRoot(o);
    ASSERT_EQ(all.size(), std::size(hundredths));
    // The expected base is the DOS date 2024-05-17 at 14:00:00, converted with
    // fatfmt::DosToFileTime.
    const uint16_t date = static_cast<uint16_t>(((2024 - 1980) << 9) | (5 << 5) | 17);
    const int64_t base = fatfmt::DosToFileTime(date, 14 << 11);
    // Each hundredth adds 100000 units of the file time; the value 200 is out of range and leaves
    // the base unchanged.
    const int64_t want[] = {base + 134 * 100000, base, base + 199 * 100000, base};
    for (size_t i = 0; i < all.size(); ++i) {
        const int64_t created = all[i].item->lCreateTime;  // a packed field: copied, never bound
        EXPECT_EQ(created, want[i]) << all[i].name;
    }
}

TEST(FatCrafted, ADriveThatCannotBeOpenedLeavesTheTreeEmpty) {
    FatVolume v;
    // No source is mapped to drive Q, so the open returns 1; the tree stays empty and even the
    // recursive deleted listing finds nothing.
    EXPECT_EQ(v.OpenVolume(u'Q', true, true), 1);
    EXPECT_EQ(v.RootDir()->Count(), 0u);
    auto o = Options(-2, -1, 0, true);
    EXPECT_TRUE(Enumerate(v, o).empty());
}

// A source whose given sectors cannot be read.
class FailingSource final : public VolumeSource {
public:
    // Reads are refused whole if any sector they touch is in the bad set.
    FailingSource(std::vector<std::byte> bytes, std::set<uint64_t> bad) : bytes_(std::move(bytes)), bad_(std::move(bad)) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        // Checks offset before subtracting, so the length test cannot wrap; a read that runs past
        // the end fails.
        if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
        // Visits each sector the read overlaps; for offset 1000 and length 100 that is sectors 1
        // and 2, since 512 and 1024 are both below 1100.
        for (uint64_t s = offset / 512; s * 512 < offset + len; ++s)
            if (bad_.count(s)) return false;
        std::memcpy(buf, bytes_.data() + offset, len);
        return true;
    }
    std::string Describe() const override { return "failing"; }

private:
    std::vector<std::byte> bytes_;
    std::set<uint64_t> bad_;
};

TEST(FatCrafted, UnreadableSectorReadsAsZerosAndTheRestSurvives) {
    FatBuilder b = SmallFat12();
    b.PutEntry(b.RootOffset(), "\xE5" "HOTO   JPG", 0x20, 10, 3 * 512);
    Pattern(b, 10, 3, 7);
    // The middle of the three clusters is made unreadable; its 512 bytes are zeroed in the
    // expected content.
    const uint64_t bad = b.ClusterOffset(11) / 512;
    std::string want = Slice(b, b.ClusterOffset(10), 3 * 512);
    std::fill(want.begin() + 512, want.begin() + 1024, '\0');
    OpenedVolume o(std::make_shared<FailingSource>(b.bytes, std::set<uint64_t>{bad}), false);
    const auto all = ListRoot(o);
    ASSERT_EQ(all.size(), 1u);
    TempDir dest;
    // The save still reports all 3 * 512 bytes, zeros in place of the bad sector, and both
    // neighbouring clusters come through intact.
    EXPECT_EQ(o.volume->RecycleEntry(all[0].item, dest.path(), true), 3 * 512);
    std::ifstream f(dest.path() / "_HOTO.JPG", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);
}

}  // namespace
