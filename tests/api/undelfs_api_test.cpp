// The library's additions, through the shared library only: partitions and drive facts
// against the fixture manifests, the safe-name rule, and the failure texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "undelfs.h"

// Packed record fields go to the test macros by value: a reference to one may be misaligned.
template <typename T>
static T Val(T v) { return v; }

namespace {

std::string LastError() {
    std::string s(static_cast<size_t>(GetLastErrorText(nullptr, 0)) + 1, '\0');
    s.resize(static_cast<size_t>(GetLastErrorText(s.data(), static_cast<int32_t>(s.size()))));
    return s;
}

uint8_t UNDELFS_CALL Collect(const _PartitionInfo* p, void* user) {
    static_cast<std::vector<_PartitionInfo>*>(user)->push_back(*p);
    return 0;
}

uint8_t UNDELFS_CALL CountItem(PItemData item, int64_t, int64_t, void* user) {
    if (!item->bisDirectory && item->bisDeleted) ++*static_cast<int*>(user);
    return 0;
}

TEST(UndelfsApi, PartitionsOfWholeDiskImagesMatchTheirManifests) {
    for (const char* name : {"part-mbr.img", "part-mbr-ext.img", "part-mbr-ebr.img", "part-gpt.img"}) {
        SCOPED_TRACE(name);
        const Manifest m = LoadManifest(name);
        std::vector<_PartitionInfo> parts;
        ASSERT_EQ(EnumPartitions(m.ImagePath().c_str(), Collect, &parts), UNDELFS_OK);
        ASSERT_EQ(parts.size(), m.partitions.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto& want = m.partitions[i];
            SCOPED_TRACE(want.index);
            EXPECT_EQ(Val(parts[i].iIndex), want.index);
            EXPECT_EQ(static_cast<uint64_t>(parts[i].lStart), want.start);
            EXPECT_EQ(static_cast<uint64_t>(parts[i].lSize), want.size);
            EXPECT_TRUE(strcasecmp(parts[i].szType, want.type.c_str()) == 0) << parts[i].szType;
            EXPECT_EQ(std::string(parts[i].szFileSystem), want.fs == "none" ? "" : want.fs);
            EXPECT_EQ(std::string(parts[i].szLabel), want.label);

            // Each partition with a file system opens as a volume of its own.
            _EnumResult r{};
            UndelfsHandle h = 0;
            OpenVolumeByPath(&r, m.ImagePath().c_str(), want.index, &h, 0, 1, 0, nullptr, nullptr);
            if (want.fs == "none") {
                EXPECT_EQ(h, UNDELFS_NO_VOLUME);
                EXPECT_EQ(Val(r.errorcode), UNDELFS_ERR_OPEN_VOLUME);
                continue;
            }
            ASSERT_NE(h, UNDELFS_NO_VOLUME) << LastError();
            int deleted = 0;
            _EnumOptions o{};
            o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
            o.eEnumType = et_deleted;
            o.lDateFrom = o.lDateTo = o.lSizeFrom = o.lSizeTo = -1;
            o.lParentFolderID = -2;
            EnumSubItems(&r, h, &o, CountItem, &deleted);
            EXPECT_EQ(Val(r.errorcode), 0);
            int want_deleted = 0;
            for (const auto& e : want.entries) want_deleted += e.deleted && !e.dir;
            EXPECT_GE(deleted, want_deleted);
            EXPECT_EQ(CloseVolume(h), UNDELFS_CLOSED);
        }
    }
}

TEST(UndelfsApi, FactsShowASourceCutShort) {
    const Manifest m = LoadManifest("damaged-truncated.img");
    char letter = 0;
    ASSERT_EQ(MapSource(m.ImagePath().c_str(), -1, &letter), UNDELFS_OK);
    _VolumeFacts f{};
    f.cbSize = sizeof f;
    ASSERT_EQ(GetVolumeFacts(letter, &f), UNDELFS_OK);
    EXPECT_EQ(Val(f.lSourceSize), 33280);
    // 8095 clusters of one sector each, and the sectors before them.
    EXPECT_GT(Val(f.lVolumeSize), int64_t{8095} * 512);

    // A caller built before lVolumeSize existed passes the shorter size; nothing past it is
    // written.
    std::vector<unsigned char> raw(sizeof(_VolumeFacts) + 8, 0xAB);
    const uint32_t short_size = offsetof(_VolumeFacts, lVolumeSize);
    std::memcpy(raw.data(), &short_size, sizeof short_size);
    ASSERT_EQ(GetVolumeFacts(letter, reinterpret_cast<_VolumeFacts*>(raw.data())), UNDELFS_OK);
    for (size_t i = short_size; i < raw.size(); ++i) EXPECT_EQ(raw[i], 0xAB) << i;
    EXPECT_EQ(UnmapSource(letter), UNDELFS_OK);
}

TEST(UndelfsApi, SourceAndPartitionFailuresSayWhy) {
    char letter = 0;
    EXPECT_EQ(MapSource("/nonexistent/disk.img", -1, &letter), UNDELFS_ERR_OPEN_VOLUME);
    EXPECT_NE(LastError().find("No such file"), std::string::npos) << LastError();

    const auto mbr = FixtureImage("part-mbr.img");
    EXPECT_EQ(MapSource(mbr.c_str(), 9, &letter), UNDELFS_ERR_INVALID_ARGUMENT);
    EXPECT_NE(LastError().find("partitions: 1, 2"), std::string::npos) << LastError();

    // The whole disk is no volume; the reason names its partitions.
    _EnumResult r{};
    UndelfsHandle h = 0;
    OpenVolumeByPath(&r, mbr.c_str(), -1, &h, 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(h, UNDELFS_NO_VOLUME);
    EXPECT_EQ(Val(r.errorcode), UNDELFS_ERR_OPEN_VOLUME);
    EXPECT_NE(LastError().find("partition table"), std::string::npos) << LastError();

    std::vector<_PartitionInfo> parts;
    EXPECT_EQ(EnumPartitions("/nonexistent/disk.img", Collect, &parts), UNDELFS_ERR_OPEN_VOLUME);
    EXPECT_EQ(EnumPartitions(mbr.c_str(), nullptr, nullptr), UNDELFS_ERR_INVALID_ARGUMENT);
}

TEST(UndelfsApi, DriveFactsMatchTheManifests) {
    for (const char* name : {"fat12.img", "fat16.img", "fat32.img", "ntfs.img"}) {
        SCOPED_TRACE(name);
        const Manifest m = LoadManifest(name);
        char letter = 0;
        ASSERT_EQ(MapSource(m.ImagePath().c_str(), -1, &letter), UNDELFS_OK);
        _VolumeFacts f{};
        EXPECT_EQ(GetVolumeFacts(letter, &f), UNDELFS_ERR_INVALID_ARGUMENT);  // cbSize not set
        f.cbSize = sizeof f;
        ASSERT_EQ(GetVolumeFacts(letter, &f), UNDELFS_OK);
        EXPECT_EQ(std::string(f.szFileSystem), m.fs);
        EXPECT_EQ(std::string(f.szLabel), m.label);
        EXPECT_EQ(Val(f.dwBytesPerCluster), m.cluster_size);
        EXPECT_EQ(Val(f.iPartition), -1);
        // A whole image holds its whole volume.
        EXPECT_GT(Val(f.lVolumeSize), 0);
        EXPECT_LE(Val(f.lVolumeSize), Val(f.lSourceSize));
        EXPECT_EQ(Val(f.lSourceSize), static_cast<int64_t>(m.image_size));
        EXPECT_EQ(UnmapSource(letter), UNDELFS_OK);
        EXPECT_EQ(UnmapSource(letter), UNDELFS_ERR_INVALID_HANDLE);
        EXPECT_EQ(GetVolumeFacts(letter, &f), UNDELFS_ERR_OPEN_VOLUME);
    }
}

TEST(UndelfsApi, SafeFileNamesStayInsideTheirFolder) {
    const struct {
        std::u16string name;
        std::string want;
    } cases[] = {
        {u"photo.jpg", "photo.jpg"},
        {u"..", "_"},
        {u".", "_"},
        {u"Unknown Folder (37_1) ", "Unknown Folder (37_1)"},
        {u"a/b\\c", "a_b_c"},
        {u"tab\there", "tab_here"},
        {u"\u00dcbersicht.txt", "\xc3\x9c" "bersicht.txt"},
    };
    for (const auto& c : cases) {
        char buf[300];
        const int32_t n = GetSafeFileName(c.name.c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.want);
    }
    // Long names are cut to 255 bytes, keeping the extension; a short buffer gets a prefix.
    const std::u16string longname = std::u16string(300, u'x') + u".jpg";
    char buf[400];
    const int32_t n = GetSafeFileName(longname.c_str(), buf, sizeof buf);
    EXPECT_EQ(n, 255);
    EXPECT_EQ(std::string(buf).substr(251), ".jpg");
    char small[8];
    EXPECT_EQ(GetSafeFileName(u"photo.jpg", small, sizeof small), 9);
    EXPECT_STREQ(small, "photo.j");
}

}  // namespace
