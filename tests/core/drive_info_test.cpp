// Drive identification from boot sectors, crafted in memory and, when present, the fixtures.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_infos.h"
#include "text.h"
#ifdef UNDELIX_HAVE_FIXTURES
#include "fixtures.h"
using namespace undelix::test;
#endif

using namespace undelix;

namespace {

// Builds FAT boot sectors in memory from a handful of BPB fields and checks how FatFacts and
// DriveFacts classify and measure them. BootSector writes each field little-endian at its BPB
// offset into a zeroed 512-byte sector. WithClusters sizes a volume so exactly the wanted number
// of data clusters follows the reserved sector and the single FAT. Images are mapped to a drive
// letter, inspected through a DriveFacts or FatFacts, and unmapped afterwards. When fixture images
// are built in, each one is checked against its manifest.
struct Bpb {
    uint16_t bps = 512;
    uint8_t spc = 1;
    uint16_t reserved = 1;
    uint8_t fats = 1;
    uint16_t root_entries = 0;
    // Written only to the 32-bit total field at offset 32; the 16-bit total stays zero.
    uint32_t total = 0;
    // Sectors per FAT in the 16-bit field; nonzero selects the layout with a fixed root region.
    uint16_t fat16 = 0;
    // Sectors per FAT in the 32-bit field, the FAT32 layout used when fat16 is zero.
    uint32_t fat32 = 0;
    // Eight bytes are copied from it at offset 3, so it must hold at least eight characters.
    const char* oem = "MSDOS5.0";
};

std::vector<std::byte> BootSector(const Bpb& b) {
    std::vector<std::byte> s(512);
    // Stores the low n bytes of v at off, least significant first.
    auto put = [&](size_t off, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) s[off + i] = static_cast<std::byte>(v >> (8 * i));
    };
    put(0, 0x90FEEB, 3);
    std::memcpy(s.data() + 3, b.oem, 8);
    put(11, b.bps, 2);
    put(13, b.spc, 1);
    put(14, b.reserved, 2);
    put(16, b.fats, 1);
    put(17, b.root_entries, 2);
    put(32, b.total, 4);
    put(22, b.fat16, 2);
    put(36, b.fat32, 4);
    // Root cluster 2 in the FAT32 field at offset 44, which RootDirStartCluster reports for the
    // FAT32 layout.
    put(44, 2, 4);
    // The boot signature in the last two bytes of the sector.
    put(510, 0xAA55, 2);
    return s;
}

// A volume with exactly `clusters` data clusters.
Bpb WithClusters(uint32_t clusters, bool fat32_layout) {
    // Defaults give 512-byte sectors, one sector per cluster, one reserved sector, one FAT and no
    // root entries, so every sector after the FAT is a data cluster.
    Bpb b;
    if (fat32_layout) {
        b.fat32 = 600;
    } else {
        b.fat16 = 300;
    }
    // For 5000 clusters in the 16-bit layout: 1 + 300 + 5000 = 5301 sectors, with data from sector
    // 301.
    b.total = 1 + (fat32_layout ? 600 : 300) + clusters;
    return b;
}

// The FAT32 layout (16-bit FAT size 0) is FAT32 at any cluster count; otherwise the count
// tells FAT12 from FAT16.
TEST(FatInfos, TypeFollowsTheLayoutThenTheClusterCount) {
    // 4084 and 4085 straddle the FAT12/FAT16 boundary; 65525 without the FAT32 layout still gives
    // FAT16, and small counts with it still give FAT32.
    const struct {
        uint32_t clusters;
        bool fat32_layout;
        DriveFsType type;
    } cases[] = {
        {4084, false, dfst_FAT12}, {4085, false, dfst_FAT16}, {65524, false, dfst_FAT16},
        {65525, true, dfst_FAT32}, {65525, false, dfst_FAT16}, {4000, true, dfst_FAT32}, {100, true, dfst_FAT32},
    };
    for (const auto& c : cases) {
        FatFacts f;
        ASSERT_TRUE(f.LoadBootSector(BootSector(WithClusters(c.clusters, c.fat32_layout))));
        EXPECT_EQ(f.ClusterCount(), c.clusters);
        EXPECT_EQ(f.FATType(), c.type) << c.clusters;
        EXPECT_EQ(f.Fat32Layout(), c.fat32_layout);
        if (c.fat32_layout) {
            EXPECT_EQ(f.RootDirStartCluster(), 2u);
            EXPECT_EQ(f.RootDirStartSector(), f.FirstdataSector());
        } else {
            // A 16-bit FAT size means the fixed root region, whatever the type.
            EXPECT_EQ(f.RootDirStartCluster(), 0u);
            // The reserved sector plus the 300-sector FAT.
            EXPECT_EQ(f.RootDirStartSector(), 1u + 300u);
        }
    }
}

TEST(FatInfos, ClusterSizeKeepsSixteenBits) {
    Bpb b = WithClusters(70000, true);
    b.spc = 128;
    // 128 sectors of 512 bytes make 65536 bytes per cluster; the total keeps the count at 70000
    // clusters.
    b.total = 1 + 600 + 70000u * 128;
    FatFacts f;
    ASSERT_TRUE(f.LoadBootSector(BootSector(b)));
    EXPECT_EQ(f.BytesPerCluster(), 0);  // 64 KiB does not fit the field
    EXPECT_EQ(f.BytesPerClusterFull(), 65536u);
}

TEST(FatInfos, UnusableGeometryIsNotFat) {
    Bpb zero_bps = WithClusters(5000, false);
    zero_bps.bps = 0;
    Bpb zero_spc = WithClusters(5000, false);
    zero_spc.spc = 0;
    Bpb past_end = WithClusters(5000, false);
    past_end.total = 100;  // data area would start after the last sector
    Bpb exfat = WithClusters(5000, false);
    exfat.oem = "EXFAT   ";
    for (const auto& b : {zero_bps, zero_spc, past_end, exfat}) {
        FatFacts f;
        EXPECT_FALSE(f.LoadBootSector(BootSector(b)));
        // A rejected boot sector leaves the type unknown.
        EXPECT_EQ(f.FATType(), dfst_UNKNOWN);
    }
}

TEST(DriveInfo, MemoryVolumesAndTexts) {
    auto img = BootSector(WithClusters(5000, false));
    // Sized to hold every sector the boot sector claims, so the FAT and data area lie inside the
    // image.
    img.resize(512 * (1 + 300 + 5000));
    const char16_t d = MapDrive(OwnedMemorySource(img));
    ASSERT_NE(d, 0);
    {
        // Scoped so DriveFacts is destroyed before the letter is unmapped.
        DriveFacts info(d);
        EXPECT_EQ(info.DriveFSType(), dfst_FAT16);
        EXPECT_STREQ(info.FileSystemText(), "FAT16");
        EXPECT_STREQ(info.FileSystemShortText(), "FAT");
        // Only the data area counts: 5000 clusters of 512 bytes.
        EXPECT_EQ(info.TotalSizeBytes(), 5000 * 512);
        // An all-zero FAT: every data cluster is free.
        EXPECT_EQ(info.TotalFreeBytes(), 5000 * 512);
        // A memory source reports no device number, -1.
        EXPECT_EQ(info.DeviceNumber(), -1);
    }
    UnmapDrive(d);

    Bpb b = WithClusters(5000, false);
    b.oem = "EXFAT   ";
    auto ex = BootSector(b);
    // 1 MiB of zeros behind a boot sector that carries the exFAT name.
    ex.resize(1 << 20);
    const char16_t e = MapDrive(OwnedMemorySource(ex));
    {
        DriveFacts info(e);
        EXPECT_EQ(info.DriveFSType(), dfst_UNKNOWN);
        EXPECT_STREQ(info.FileSystemText(), "?");
        EXPECT_STREQ(info.FileSystemShortText(), "");
        // No FAT facts exist for a volume that was not recognised as FAT.
        EXPECT_EQ(info.FATInfos(), nullptr);
    }
    UnmapDrive(e);
}

TEST(FatInfos, SameLetterReadsOnce) {
    auto img = BootSector(WithClusters(5000, false));
    img.resize(512 * 6000);
    const char16_t d = MapDrive(OwnedMemorySource(img));
    FatFacts f;
    f.SetDrive(d);
    // Setting the same letter again does not read the boot sector a second time.
    f.SetDrive(d);
    EXPECT_EQ(f.ReadCount(), 1);
    EXPECT_EQ(f.FATType(), dfst_FAT16);
    UnmapDrive(d);
}

#ifdef UNDELIX_HAVE_FIXTURES
// Every fixture is identified as its manifest says.
TEST(DriveInfo, IdentifiesEveryFixture) {
    const char* images[] = {"fat12.img", "fat16.img", "fat32.img", "fat32-4k.img", "ntfs.img", "ntfs-512.img",
                            "ntfs-4k-sector.img", "exfat.img", "damaged-zeroboot.img", "damaged-fat-bps0.img",
                            "damaged-fat-spc0.img", "fat-absurdgeom.img", "damaged-truncated.img", "fat-quick.img"};
    for (const char* name : images) {
        const auto path = FixtureImage(name);
        if (!std::filesystem::exists(path)) {
            // An absent image counts as a failure, yet the loop goes on to the next one.
            ADD_FAILURE() << "missing fixture " << name;
            continue;
        }
        const auto m = LoadManifest(name);
        auto src = OpenFileSource(path);
        ASSERT_TRUE(src) << name;
        const char16_t d = MapDrive(src);
        {
            DriveFacts info(d);
            const std::string fs = m.fs;
            // Only these names are expected to be recognised; any other manifest value must come
            // out unknown.
            if (fs == "FAT12" || fs == "FAT16" || fs == "FAT32" || fs == "NTFS" || fs == "exFAT") {
                EXPECT_EQ(info.FileSystemText(), fs) << name;
                EXPECT_EQ(info.BytesPerCluster(), static_cast<int32_t>(m.cluster_size)) << name;
                EXPECT_EQ(ToUtf8(info.VolumeLabel()), m.label) << name;
                EXPECT_GT(info.TotalSizeBytes(), 0) << name;
                // A truncated image still reports the size its boot sector claims.
                if (m.pathology.empty()) { EXPECT_LE(info.TotalSizeBytes(), static_cast<int64_t>(m.image_size)) << name; }
                EXPECT_LE(info.TotalFreeBytes(), info.TotalSizeBytes()) << name;
            } else {
                EXPECT_EQ(info.DriveFSType(), dfst_UNKNOWN) << name;
                EXPECT_STREQ(info.FileSystemText(), "?") << name;
            }
        }
        UnmapDrive(d);
    }
}
#endif

}  // namespace
