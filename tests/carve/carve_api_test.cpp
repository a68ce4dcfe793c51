// Recovery by content through the library's calls, on volumes that were filled with files of
// every format and formatted again: what the manifest says survived in one piece comes back
// byte-exact with quality 100, the damaged ones below 100, the text file not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "undelfs.h"

namespace fs = std::filesystem;
using undelix::test::LoadManifest;
using undelix::test::Manifest;
using undelix::test::ManifestEntry;

namespace {

template <typename T>
T Val(T v) { return v; }

std::string Utf8(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s < 0x80 ? *s : '?');
    return out;
}

struct Listing {
    std::vector<PItemData> items;
};

uint8_t UNDELFS_CALL Collect(PItemData item, int64_t, int64_t, void* user) {
    static_cast<Listing*>(user)->items.push_back(item);
    return 0;
}

uint8_t UNDELFS_CALL StopAtOnce(int32_t status, const char16_t*, int64_t, int64_t, void*) {
    return status == UNDELFS_PROGRESS_CARVE ? 1 : 0;
}

uint8_t UNDELFS_CALL StopTheDeepScan(int32_t status, const char16_t*, int64_t current, int64_t, void*) {
    return status == 0 && current > 0 ? 1 : 0;
}

_EnumOptions Options(int64_t id, int64_t idx, bool recurse) {
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    o.eEnumType = et_deleted | et_nondeleted;
    o.lDateFrom = o.lDateTo = -1;
    o.lSizeFrom = o.lSizeTo = -1;
    o.lParentFolderID = id;
    o.lParentFolderIDEx = idx;
    o.bRecurseFolders = recurse;
    return o;
}

class CarvedVolume {
public:
    explicit CarvedVolume(const Manifest& m, uint32_t flags = UNDELFS_OPEN_CARVE) {
        OpenVolumeByPathEx(&result, m.ImagePath().c_str(), -1, &handle, 0, 1, 0, nullptr, nullptr, flags);
    }
    ~CarvedVolume() { CloseVolume(handle); }
    // Every file found, by first cluster.
    std::map<int64_t, PItemData> Files() {
        Listing l;
        _EnumOptions o = Options(-3, 0, true);
        _EnumResult r{};
        EnumSubItems(&r, handle, &o, Collect, &l);
        EXPECT_EQ(Val(r.errorcode), UNDELFS_OK);
        std::map<int64_t, PItemData> out;
        for (PItemData i : l.items)
            if (!i->bisDirectory) out[int64_t(i->lEntryIDEx)] = i;  // packed: a copy, not a reference
        return out;
    }
    std::string Read(PItemData item) {
        std::string data(static_cast<size_t>(item->lStreamDataSize), '\0');
        const int64_t got = ReadEntryData(handle, item, 0, data.data(), item->lStreamDataSize);
        EXPECT_EQ(got, int64_t(item->lStreamDataSize));
        return data;
    }
    _EnumResult result{};
    UndelfsHandle handle = UNDELFS_NO_VOLUME;
};

class CarveFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(CarveFixture, IntactFilesComeBackExactDamagedOnesBelowFullQuality) {
    const Manifest m = LoadManifest(GetParam());
    CarvedVolume v(m);
    ASSERT_EQ(Val(v.result.errorcode), UNDELFS_OK);
    ASSERT_NE(GetCarvedEntry(v.handle), nullptr);
    auto files = v.Files();
    int intact = 0;
    for (const ManifestEntry& e : m.entries) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(e.first_cluster);
        const auto it = files.find(static_cast<int64_t>(*e.first_cluster));
        if (e.HasTrait("not_carvable")) {
            EXPECT_EQ(it, files.end()) << "text found as " << Utf8(it->second->strFullPath);
            continue;
        }
        ASSERT_NE(it, files.end()) << "nothing found at cluster " << *e.first_cluster;
        PItemData item = it->second;
        if (e.HasTrait("intact")) {
            ++intact;
            EXPECT_EQ(Val(item->wQuality), 100);
            EXPECT_EQ(static_cast<uint64_t>(item->lStreamDataSize), e.size);
            const std::string data = v.Read(item);
            EXPECT_EQ(undelix::test::Sha256Hex(data.data(), data.size()), e.sha256);
            // The path names the type's folder and the position: "X:\Found by content\jpg\f0000006.jpg".
            const std::string full = Utf8(item->strFullPath);
            EXPECT_EQ(full.substr(3), e.path) << full;
        } else {
            EXPECT_GT(Val(item->wQuality), 0);
            EXPECT_LT(Val(item->wQuality), 100);
        }
        EXPECT_TRUE(item->bisDeleted);
    }
    EXPECT_GE(intact, 19) << "every format has an intact sample";
}

TEST_P(CarveFixture, SavingTheBaseEntryWritesEveryFileIntoItsTypeFolder) {
    const Manifest m = LoadManifest(GetParam());
    CarvedVolume v(m);
    const fs::path dest = fs::temp_directory_path() / ("carve-save-" + GetParam());
    fs::remove_all(dest);
    const std::u16string d16(dest.u16string());
    const int64_t written = SaveEntry(v.handle, GetCarvedEntry(v.handle), d16.c_str(), 1, nullptr, nullptr);
    EXPECT_GT(written, 0);
    for (const ManifestEntry* e : m.WithTrait("intact")) {
        std::string rel = e->path;
        for (char& ch : rel)
            if (ch == '\\') ch = '/';
        std::ifstream in(dest / rel, std::ios::binary);
        ASSERT_TRUE(in) << rel;
        const std::string data((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(undelix::test::Sha256Hex(data.data(), data.size()), e->sha256) << rel;
    }
    fs::remove_all(dest);
}

// exFAT: free clusters from the allocation bitmap; its fixture also holds a document whose stored
// core properties give the title in the name ("f0000058 (Minutes & plans).docx").
INSTANTIATE_TEST_SUITE_P(Reformatted, CarveFixture,
                         ::testing::Values("carve-fat.img", "carve-ntfs.img", "carve-exfat.img"), [](const auto& info) {
                             return info.param == "carve-fat.img"    ? std::string("Fat")
                                    : info.param == "carve-ntfs.img" ? std::string("Ntfs")
                                                                     : std::string("Exfat");
                         });

TEST(Carve, OnExfatADeletedEntryKeepsItsFileAndLooseBytesAreFound) {
    // gone.png: deleted, its clusters free in the bitmap, listed by its entry set.  A picture
    // with no entry at all lies in free clusters behind the live file.
    const Manifest m = LoadManifest("carve-exfat-deleted.img");
    CarvedVolume v(m);
    ASSERT_EQ(Val(v.result.errorcode), UNDELFS_OK);
    ASSERT_NE(GetCarvedEntry(v.handle), nullptr);
    const auto files = v.Files();
    for (const ManifestEntry& e : m.entries) {
        if (e.dir) continue;
        SCOPED_TRACE(e.path);
        const auto it = files.find(static_cast<int64_t>(*e.first_cluster));
        if (!e.HasTrait("intact")) {
            EXPECT_EQ(it, files.end()) << "listed by its entry, found again as " << Utf8(it->second->strFullPath);
            continue;
        }
        ASSERT_NE(it, files.end());
        EXPECT_EQ(Val(it->second->wQuality), 100);
        EXPECT_EQ(Utf8(it->second->strFullPath).substr(3), e.path);
        const std::string data = v.Read(it->second);
        EXPECT_EQ(undelix::test::Sha256Hex(data.data(), data.size()), e.sha256);
    }
    EXPECT_EQ(files.size(), 1u);
    // The deleted file is still there by its name, through its entry.
    PItemData root_entry = nullptr, lost = nullptr;
    GetBaseEntries(v.handle, &root_entry, &lost);
    ASSERT_NE(root_entry, nullptr);
    Listing root;
    _EnumOptions o = Options(root_entry->lEntryID, root_entry->lEntryIDEx, false);
    _EnumResult r{};
    EnumSubItems(&r, v.handle, &o, Collect, &root);
    bool gone = false;
    for (PItemData i : root.items) gone = gone || (Utf8(i->strFileName) == "gone.png" && i->bisDeleted);
    EXPECT_TRUE(gone);
}

TEST(Carve, FolderPerTypeFiltersAndPathsWork) {
    const Manifest m = LoadManifest("carve-fat.img");
    CarvedVolume v(m);
    PItemData base = GetCarvedEntry(v.handle);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(Utf8(base->strFileName), "Found by content");
    EXPECT_TRUE(base->bisDirectory);
    EXPECT_GT(GetSubFolderCount(v.handle, base), 10);
    EXPECT_FALSE(IsFolderEmpty(v.handle, base));

    // The folders: one per type, listed without recursion.
    Listing folders;
    _EnumOptions o = Options(-3, 0, false);
    _EnumResult r{};
    EnumSubItems(&r, v.handle, &o, Collect, &folders);
    std::map<std::string, PItemData> by_name;
    for (PItemData f : folders.items) {
        EXPECT_TRUE(f->bisDirectory);
        by_name[Utf8(f->strFileName)] = f;
    }
    ASSERT_TRUE(by_name.count("jpg") && by_name.count("docx") && by_name.count("mp3"));
    EXPECT_EQ(by_name.count("txt"), 0u);

    // By path, with a mask and a minimum quality: the intact JPEG, not the fragmented one.
    const std::u16string path = u"C:\\found by content\\JPG";
    Listing jpgs;
    o = Options(0, 0, false);
    o.strParentFolderPath = path.c_str();
    o.wMinQuality = 100;
    const std::u16string mask = u"f*.jpg";
    o.strWildMask = mask.c_str();
    const char drive = static_cast<char>(Utf8(base->strFullPath)[0]);
    const std::u16string p2 = std::u16string(1, char16_t(drive)) + path.substr(1);
    o.strParentFolderPath = p2.c_str();
    EnumSubItems(&r, v.handle, &o, Collect, &jpgs);
    ASSERT_EQ(Val(r.errorcode), UNDELFS_OK);
    ASSERT_EQ(jpgs.items.size(), 1u);
    EXPECT_TRUE(EntryIsIndirectChildOf(v.handle, jpgs.items[0], -3, 0));
    // The EXIF date is the file's time (2019-07-14, whatever the local zone makes of it).
    const int64_t t = jpgs.items[0]->lModifiedTime;
    EXPECT_GT(t, 132075000000000000LL);
    EXPECT_LT(t, 132077000000000000LL);

    // The ID3 title is shown in the name.
    Listing mp3;
    o = Options(-3, by_name["mp3"]->lEntryIDEx, false);
    EnumSubItems(&r, v.handle, &o, Collect, &mp3);
    ASSERT_EQ(mp3.items.size(), 1u);
    EXPECT_NE(Utf8(mp3.items[0]->strFileName).find("(Morning Tune).mp3"), std::string::npos);
}

TEST(Carve, WithoutTheFlagNothingIsSearchedAndAStopKeepsTheVolume) {
    const Manifest m = LoadManifest("carve-ntfs.img");
    {
        CarvedVolume plain(m, 0);
        EXPECT_EQ(GetCarvedEntry(plain.handle), nullptr);
        _EnumOptions o = Options(-3, 0, true);
        _EnumResult r{};
        Listing l;
        EnumSubItems(&r, plain.handle, &o, Collect, &l);
        EXPECT_EQ(Val(r.errorcode), UNDELFS_ERR_INVALID_ARGUMENT);
    }
    _EnumResult r{};
    UndelfsHandle h = UNDELFS_NO_VOLUME;
    OpenVolumeByPathEx(&r, m.ImagePath().c_str(), -1, &h, 0, 1, 0, StopAtOnce, nullptr, UNDELFS_OPEN_CARVE);
    EXPECT_EQ(Val(r.errorcode), UNDELFS_CANCELLED);
    ASSERT_NE(h, UNDELFS_NO_VOLUME);
    EXPECT_NE(GetCarvedEntry(h), nullptr);
    CloseVolume(h);

    // Beside the deep scan, a stop there stops the search too; what it found so far stays.
    const Manifest fat = LoadManifest("carve-fat.img");
    h = UNDELFS_NO_VOLUME;
    OpenVolumeByPathEx(&r, fat.ImagePath().c_str(), -1, &h, 1, 1, 0, StopTheDeepScan, nullptr, UNDELFS_OPEN_CARVE);
    EXPECT_EQ(Val(r.errorcode), UNDELFS_CANCELLED);
    ASSERT_NE(h, UNDELFS_NO_VOLUME);
    EXPECT_NE(GetCarvedEntry(h), nullptr);
    CloseVolume(h);
}

}  // namespace
