// Damaged, crafted and quick-formatted fixture images: each opens, lists and saves in bounded
// time and memory, and what can be recovered comes back exactly.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fat_test_util.h"
#include "fixtures.h"
#include "text.h"

using namespace undelix;
using namespace undelix::fattest;

namespace {

struct Opened {
    explicit Opened(const std::string& name, bool deep = false)
        : manifest(LoadManifest(name)), v(OpenFileSource(FixtureImage(name + ".img")), deep) {}
    std::string Root() const { return ToUtf8(std::u16string(1, v.drive)) + ":\\"; }
    std::vector<Listed> All(uint8_t types = et_deleted | et_nondeleted) {
        auto o = Options(v.volume->RootEntry()->lEntryID, -1, types, true);
        return Enumerate(*v.volume, o);
    }
    // Saves one entry into a fresh folder; returns the result and the saved files.
    int64_t Save(PItemData item, bool all, std::vector<std::filesystem::path>* files = nullptr) {
        const auto out = dest.path() / ("out" + std::to_string(++saves));
        const int64_t r = v.volume->RecycleEntry(item, out, all);
        if (files) *files = std::filesystem::exists(out) ? FilesUnder(out) : std::vector<std::filesystem::path>{};
        lastOut = out;
        return r;
    }
    Manifest manifest;
    OpenedVolume v;
    TempDir dest;
    std::filesystem::path lastOut;
    int saves = 0;
};

TEST(FatPathology, DamagedBootSectorsOpenEmpty) {
    for (const char* name : {"damaged-fat-bps0", "damaged-fat-spc0", "damaged-zeroboot", "fat-absurdgeom",
                             "damaged-truncated"}) {
        SCOPED_TRACE(name);
        Opened o(name, true);
        // A root directory cut off with the rest of the image is an error, not an empty volume.
        EXPECT_EQ(o.v.openResult, std::string_view(name) == "damaged-truncated" ? FatVolume::kRootUnreadable : 0);
        EXPECT_TRUE(o.All().empty());
        auto lost = Options(-1, -1, et_deleted | et_nondeleted, true);
        EXPECT_TRUE(Enumerate(*o.v.volume, lost).empty());
    }
}

TEST(FatPathology, DirectoryLoopListsEveryFolderOnceWithoutChildren) {
    Opened o("fat-dirloop", true);
    ASSERT_EQ(o.v.openResult, 0);
    std::set<std::string> got, want;
    for (const auto& l : o.All()) got.insert(l.fullPath);
    for (const auto& e : o.manifest.entries) want.insert(o.Root() + e.path);
    EXPECT_EQ(got, want);
    for (const auto& l : o.All())
        if (l.name == "SELF" || l.name == "UP") { EXPECT_TRUE(o.v.volume->isFolderEmpty(l.item)); }
    // Saving the whole volume terminates and stays inside the destination.
    std::vector<std::filesystem::path> files;
    EXPECT_EQ(o.Save(o.v.volume->RootEntry(), true, &files), 1000);
    EXPECT_EQ(files.size(), 2u);
}

TEST(FatPathology, LoopingChainEndsAtItsFirstRepeatedCluster) {
    Opened o("fat-chainloop");
    const auto all = o.All();
    const Listed* loop = FindByPath(all, o.Root() + "LOOP.BIN");
    ASSERT_NE(loop, nullptr);
    std::vector<std::filesystem::path> files;
    // Clusters 4 and 5 are the file's; the chain then repeats, so the save is incomplete.
    EXPECT_EQ(o.Save(loop->item, true, &files), FatVolume::kRecycleFailed);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(o.lastOut / files[0]), 1024u);
    EXPECT_FALSE(o.v.volume->IsRecycling());
}

TEST(FatPathology, CrossLinkedAndShortFatFilesSaveWhatTheirChainsHold) {
    struct Case {
        const char* image;
        const char* path;
        bool complete;  // the chain covers the size
    };
    for (const Case& c : {Case{"fat-crosslink", "A.BIN", true}, Case{"fat-crosslink", "B.BIN", true},
                          Case{"fat-shortfat", "LOW.BIN", true}, Case{"fat-shortfat", "HIGHC.BIN", true},
                          Case{"fat-shortfat", "EDGE.BIN", false}}) {
        SCOPED_TRACE(std::string(c.image) + " " + c.path);
        Opened o(c.image);
        const auto all = o.All();
        const Listed* l = FindByPath(all, o.Root() + c.path);
        ASSERT_NE(l, nullptr);
        const ManifestEntry* e = o.manifest.Find(c.path);
        std::vector<std::filesystem::path> files;
        const int64_t r = o.Save(l->item, true, &files);
        ASSERT_EQ(files.size(), 1u);
        if (c.complete) {
            EXPECT_EQ(r, static_cast<int64_t>(e->size));
            EXPECT_EQ(Sha256File(o.lastOut / files[0]), e->sha256);
        } else {
            // The FAT ends after two links (three clusters): what follows is not known to be the file's.
            EXPECT_EQ(r, FatVolume::kRecycleFailed);
            EXPECT_EQ(std::filesystem::file_size(o.lastOut / files[0]), 1536u);
        }
    }
}

TEST(FatPathology, SizeLargerThanTheVolumeIsNotTakenAsAnEntry) {
    Opened o("fat-hugesize", true);
    const auto all = o.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "OK.TXT");
}

TEST(FatPathology, DeepNestingListsTheBottomFile) {
    Opened o("fat-deepnest");
    ASSERT_EQ(o.v.openResult, 0);
    const ManifestEntry* bottom = nullptr;
    for (const auto& e : o.manifest.entries)
        if (!e.dir) bottom = &e;
    ASSERT_NE(bottom, nullptr);
    auto deleted = Options(-2, -1, 0, true);
    EXPECT_TRUE(Enumerate(*o.v.volume, deleted).empty());
    const auto all = o.All(et_nondeleted);
    EXPECT_EQ(all.size(), 3001u);
    const Listed* l = FindByPath(all, o.Root() + bottom->path);
    ASSERT_NE(l, nullptr);
    std::vector<std::filesystem::path> files;
    EXPECT_EQ(o.Save(l->item, true, &files), 100);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Sha256File(o.lastOut / files[0]), bottom->sha256);
}

TEST(FatPathology, HostileNamesAreSavedInsideTheDestination) {
    Opened o("fat-badnames");
    const auto all = o.All();
    size_t listedFiles = 0;
    for (const auto& l : all) listedFiles += !l.dir;
    ASSERT_GE(listedFiles, 10u);
    std::vector<std::filesystem::path> files;
    o.Save(o.v.volume->RootEntry(), true, &files);
    EXPECT_EQ(files.size(), listedFiles);
    // Nothing escaped the destination folder.
    EXPECT_EQ(FilesUnder(o.dest.path()).size(), listedFiles);
    // The deleted file's own long name, not the older chain in front of it.
    const ManifestEntry* stale = nullptr;
    for (const auto& e : o.manifest.entries)
        if (e.HasTrait("stale_lfn")) stale = &e;
    ASSERT_NE(stale, nullptr);
    EXPECT_NE(FindByPath(all, o.Root() + stale->path), nullptr) << stale->path;
}

TEST(FatPathology, QuickFormatDeepScanFindsLostFolders) {
    {
        Opened plain("fat-quick");
        auto lost = Options(-1, -1, et_deleted | et_nondeleted, false);
        EXPECT_TRUE(Enumerate(*plain.v.volume, lost).empty());
    }
    Opened o("fat-quick", true);
    ASSERT_EQ(o.v.openResult, 0);
    auto lost = Options(-1, -1, et_deleted | et_nondeleted, false);
    std::set<std::string> found;
    const auto items = Enumerate(*o.v.volume, lost);
    for (const auto& l : items) found.insert(l.name);
    // Records whose base names have eight allowed characters; QUARTE~1 has a '~'.  Their first
    // bytes are intact (not the deletion mark), so the names are whole.
    EXPECT_EQ(found, (std::set<std::string>{"ARCHIVE1", "PICTURE1.JPG", "REPORT01.DOC"}));
    for (const auto& l : items) {
        EXPECT_TRUE(l.deleted);
        if (l.name != "ARCHIVE1") continue;
        auto inside = Options(l.id, l.idx, et_deleted, false);
        std::set<std::string> children;
        for (const auto& c : Enumerate(*o.v.volume, inside)) children.insert(c.name);
        // notes.txt was written lower-case (case bits, no long name).
        EXPECT_EQ(children, (std::set<std::string>{"FILE0001.TXT", "notes.txt"}));
    }
    // Found files are whole: saving them gives the original bytes.
    const std::map<std::string, std::string> original{{"REPORT01.DOC", "OLDDATA1\\REPORT01.DOC"},
                                                      {"PICTURE1.JPG", "OLDDATA1\\PICTURE1.JPG"}};
    for (const auto& l : items) {
        if (l.dir) continue;
        const ManifestEntry* e = o.manifest.Find(original.at(l.name));
        ASSERT_NE(e, nullptr);
        std::vector<std::filesystem::path> files;
        EXPECT_EQ(o.Save(l.item, false, &files), static_cast<int64_t>(e->size));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(Sha256File(o.lastOut / files[0]), e->sha256);
    }
}

}  // namespace
