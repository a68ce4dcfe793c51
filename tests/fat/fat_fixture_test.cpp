// The FAT reader against the generated fixture images and their manifests.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "boot_sector.h"
#include "fat_test_util.h"
#include "fixtures.h"
#include "text.h"
#include "unique_name.h"

using namespace undelix;
using namespace undelix::fattest;

namespace {

// How the reader names a manifest entry: a lower-case 8.3 name (case bits, no long name) is
// shown lower-case, as written; a deleted entry without a long name has "_" in place of its
// first character.
std::string DisplayName(const ManifestEntry& e) {
    // Deleted entries without a long name replace the first character of the shown name, so a
    // deleted folder with short name OLDTREE is listed as _LDTREE.
    const std::string shown = e.HasTrait("lowercase_83") ? e.LeafName() : e.short_name;
    if (e.deleted && !e.HasTrait("long_name")) {
        std::string name = "_";
        name += shown.substr(1);
        return name;
    }
    if (e.HasTrait("lowercase_83")) return shown;
    return e.LeafName();
}

// Walks e.path one backslash-separated prefix at a time and looks each prefix up in the manifest,
// so every ancestor gets its displayed name too; a deleted parent shows its "_" form. A prefix
// missing from the manifest is appended as its raw component. For example, "DOCS\Archive\x" checks
// "DOCS", then "DOCS\Archive", then the whole path.
std::string DisplayPath(const Manifest& m, const ManifestEntry& e, char16_t drive) {
    std::string path = ToUtf8(std::u16string(1, drive)) + ":";
    std::string prefix;
    size_t start = 0;
    for (;;) {
        const size_t sep = e.path.find('\\', start);
        // substr(0, npos) yields the full path on the last step.
        prefix = e.path.substr(0, sep);
        const ManifestEntry* part = m.Find(prefix);
        path += '\\';
        path += part ? DisplayName(*part) : prefix.substr(start);
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    return path;
}

// Empty files (no cluster, size 0) are listed too; a file with a size but no cluster is not.
bool Listable(const ManifestEntry& e) { return e.dir || e.first_cluster.value_or(0) != 0 || e.size == 0; }

// Parameterised by fixture name: each test loads that image's manifest and opens the image with
// the flag that the pathology tests call deep, set to false here.
class FatFixture : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        manifest = LoadManifest(GetParam());
        opened = std::make_unique<OpenedVolume>(OpenFileSource(FixtureImage(GetParam() + ".img")), false);
        // Every test calls V() and dereferences the volume, so a failed open must stop the test
        // here.
        ASSERT_EQ(opened->openResult, 0);
    }
    FatVolume& V() { return *opened->volume; }
    // Recursive listing keyed by full path. A repeated path is reported, and emplace keeps the
    // first copy.
    std::map<std::string, Listed> ListAll(int64_t id, int64_t idx, uint8_t types) {
        auto o = Options(id, idx, types, true);
        std::map<std::string, Listed> out;
        for (auto& l : Enumerate(V(), o)) {
            EXPECT_TRUE(out.emplace(l.fullPath, l).second) << "listed twice: " << l.fullPath;
        }
        return out;
    }
    Manifest manifest;
    std::unique_ptr<OpenedVolume> opened;
};

TEST_P(FatFixture, AllDeletedListsEveryDeletedEntryWithNameSizeAndQuality) {
    const auto listed = ListAll(-2, -1, et_deleted | et_nondeleted);
    size_t expected = 0;
    for (const auto& e : manifest.entries) {
        if (!e.deleted || !Listable(e)) continue;
        ++expected;
        const std::string path = DisplayPath(manifest, e, opened->drive);
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << "missing " << path;
        EXPECT_TRUE(it->second.deleted);
        EXPECT_EQ(it->second.dir, e.dir) << path;
        if (e.dir) continue;
        EXPECT_EQ(it->second.size, static_cast<int64_t>(e.size)) << path;
        if (e.HasTrait("intact")) { EXPECT_EQ(it->second.quality, 100) << path; }
        // Quality is the share of clusters not reused, rounded to nearest: 3 clusters with 1
        // reused gives 66.67, expected 67.
        if (e.clusters && e.clusters_reused && *e.clusters_reused > 0) {
            const double q = 100.0 * double(*e.clusters - *e.clusters_reused) / double(*e.clusters);
            EXPECT_EQ(it->second.quality, static_cast<int>(std::nearbyint(q))) << path;
        }
    }
    // Nothing else: no ".", "..", volume label or live entries under -2.
    EXPECT_EQ(listed.size(), expected);
    // The volume's deleted counters must match the listing exactly.
    EXPECT_EQ(V().Stats().ideletedfiles + V().Stats().ideletedfolders, static_cast<int64_t>(expected));
}

TEST_P(FatFixture, RootListsEveryLiveEntryOfEveryDirectoryCluster) {
    // Recursive from the root entry, live entries only.
    const auto listed = ListAll(V().RootEntry()->lEntryID, -1, et_nondeleted);
    size_t expected = 0;
    for (const auto& e : manifest.entries) {
        if (e.deleted || !Listable(e)) continue;
        ++expected;
        const std::string path = DisplayPath(manifest, e, opened->drive);
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << "missing " << path;
        EXPECT_EQ(it->second.dir, e.dir);
        // Directories report size 0 whatever the manifest says.
        EXPECT_EQ(it->second.size, e.dir ? 0 : static_cast<int64_t>(e.size)) << path;
        if (!e.dir) { EXPECT_EQ(it->second.quality, 100); }
    }
    EXPECT_EQ(listed.size(), expected);
}

TEST_P(FatFixture, SavedFilesReproduceTheirContent) {
    // Deleted and live files are looked up in separate listings, so the same path cannot be
    // confused between them.
    const auto listed = ListAll(-2, -1, 0);  // forced to deleted entries, recursive
    auto live = ListAll(V().RootEntry()->lEntryID, -1, et_nondeleted);
    int checked = 0;
    for (const auto& e : manifest.entries) {
        if (e.dir || !Listable(e) || e.sha256.empty()) continue;
        // Deleted files are read as consecutive clusters: only intact ones come back exactly.
        if (e.deleted && !e.HasTrait("intact")) continue;
        const std::string path = DisplayPath(manifest, e, opened->drive);
        const auto& pool = e.deleted ? listed : live;
        auto it = pool.find(path);
        ASSERT_NE(it, pool.end()) << path;
        TempDir dest;
        const int64_t written = V().RecycleEntry(it->second.item, dest.path(), true);
        EXPECT_EQ(written, static_cast<int64_t>(e.size)) << path;
        EXPECT_FALSE(V().IsRecycling());
        const auto files = FilesUnder(dest.path());
        ASSERT_EQ(files.size(), 1u) << path;
        // One file at the top of the destination, named from the displayed name passed through
        // SafeHostName.
        EXPECT_EQ(files[0].string(), SafeHostName(ToUtf16(DisplayName(e))));
        EXPECT_EQ(Sha256File(dest.path() / files[0]), e.sha256) << path;
        ++checked;
    }
    // At least six files are checked, so the skip rules cannot silently empty the test.
    EXPECT_GT(checked, 5);
}

// Uses the last deleted fragmented entry in the manifest.
TEST_P(FatFixture, DeletedFragmentedFileReadsAsConsecutiveClusters) {
    const ManifestEntry* e = nullptr;
    for (const auto& x : manifest.entries)
        if (x.deleted && x.HasTrait("fragmented")) e = &x;
    if (!e) GTEST_SKIP() << "no deleted fragmented file";
    // Expected bytes: straight from the image, from the first cluster on.
    std::ifstream img(FixtureImage(GetParam() + ".img"), std::ios::binary);
    std::vector<std::byte> boot(512);
    img.read(reinterpret_cast<char*>(boot.data()), 512);
    const auto bpb = ParseFatBpb(boot);
    ASSERT_TRUE(bpb);
    // Root directory sectors, rounded up: 224 entries × 32 over 512 is 14. FAT32 has 0 root
    // entries, giving 0.
    const uint64_t rootSecs = (uint64_t{bpb->root_entry_count} * 32 + bpb->bytes_per_sector - 1) / bpb->bytes_per_sector;
    const uint64_t firstData = bpb->reserved_sectors + uint64_t{bpb->number_of_fats} * bpb->sectors_per_fat + rootSecs;
    // Cluster 2 starts the data area. With firstData 33, cluster 5 and 1 sector per cluster,
    // reading starts at sector 36, byte 18432.
    const uint64_t at = (firstData + (*e->first_cluster - 2) * bpb->sectors_per_cluster) * bpb->bytes_per_sector;
    std::string want(e->size, '\0');
    img.seekg(static_cast<std::streamoff>(at));
    img.read(want.data(), static_cast<std::streamsize>(want.size()));

    const auto listed = ListAll(-2, -1, 0);
    auto it = listed.find(DisplayPath(manifest, *e, opened->drive));
    ASSERT_NE(it, listed.end());
    // The listed item carries its entry stream in Reserved3, and ReadAll rewinds it before
    // reading.
    auto* cs = static_cast<EntryStream*>(it->second.item->Reserved3);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(ReadAll(*cs->Stream()), want);
    // Contiguous bytes hashing differently from the real content proves the file is not stored in
    // one run.
    EXPECT_NE(Sha256Hex(want.data(), want.size()), e->sha256);  // the fixture really is fragmented
}

TEST_P(FatFixture, SavingTheRootWithoutExistingFilesWritesOnlyDeletedOnes) {
    TempDir dest;
    const int64_t written = V().RecycleEntry(V().RootEntry(), dest.path(), false);
    std::set<std::string> want;
    int64_t bytes = 0;
    for (const auto& e : manifest.entries) {
        if (!e.deleted || e.dir || !Listable(e)) continue;
        // substr(3) drops the "X:\" prefix, and backslashes become '/' to match generic_string
        // below.
        std::string rel = DisplayPath(manifest, e, opened->drive).substr(3);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        want.insert(rel);
        bytes += static_cast<int64_t>(e.size);
    }
    std::set<std::string> got;
    for (const auto& f : FilesUnder(dest.path())) got.insert(f.generic_string());
    EXPECT_EQ(got, want);
    EXPECT_EQ(written, bytes);
}

TEST_P(FatFixture, FolderQueriesAndPathLookup) {
    const auto all = ListAll(V().RootEntry()->lEntryID, -1, et_deleted | et_nondeleted);
    const std::string root = ToUtf8(std::u16string(1, opened->drive)) + ":\\";
    // at() throws if the listing lacks the path, failing the test.
    const Listed* docs = &all.at(root + "DOCS");
    const Listed* archive = &all.at(root + "DOCS\\Archive");
    const Listed* letter = &all.at(root + "DOCS\\Archive\\Old Letters\\letter to grandma.txt");
    EXPECT_EQ(V().SubFolderCount(docs->item), 1);
    EXPECT_TRUE(V().EntryIsIndirectChildOf(letter->item, archive->id, archive->idx));
    // The index -1 still finds DOCS as an ancestor.
    EXPECT_TRUE(V().EntryIsIndirectChildOf(letter->item, docs->id, -1));
    EXPECT_FALSE(V().EntryIsIndirectChildOf(docs->item, archive->id, archive->idx));
    EXPECT_FALSE(V().isFolderEmpty(docs->item));
    EXPECT_FALSE(V().HasDeletedChilds(docs->item));
    EXPECT_TRUE(V().HasDeletedChilds(V().RootEntry()));
    // A deleted folder holding only deleted files is not empty; deleted subfolders count.
    const Listed* old = &all.at(root + "_LDTREE");
    EXPECT_FALSE(V().isFolderEmpty(old->item));
    EXPECT_EQ(V().SubFolderCount(old->item), 1);

    int64_t id = 0, idx = 0;
    // The lookup ignores case, and a trailing backslash names a folder.
    const std::u16string asked = ToUtf16(ToUtf8(std::u16string(1, opened->drive)) + ":\\docs\\ARCHIVE\\");
    ASSERT_TRUE(V().PathToID(asked, id, idx));
    EXPECT_EQ(id, archive->id);
    EXPECT_EQ(idx, archive->idx);
    const std::u16string file =
        ToUtf16(ToUtf8(std::u16string(1, opened->drive)) + ":\\docs\\archive\\OLD letters\\LETTER TO GRANDMA.TXT");
    ASSERT_TRUE(V().PathToID(file, id, idx));
    EXPECT_EQ(id, letter->id);
    EXPECT_EQ(idx, letter->idx);
    // A trailing backslash after a file name must fail.
    EXPECT_FALSE(V().PathToID(file + u"\\", id, idx)) << "a file is not a folder";
    EXPECT_FALSE(V().PathToID(u"Q:\\NOPE\\", id, idx));
    // A failed lookup overwrites id with -1 rather than leaving the previous value.
    EXPECT_EQ(id, -1);
}

// gtest test names allow only letters, digits and underscores, so "fat32-4k" becomes "fat32_4k".
INSTANTIATE_TEST_SUITE_P(Images, FatFixture, ::testing::Values("fat12", "fat16", "fat32", "fat32-4k"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
