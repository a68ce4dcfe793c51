// Volumes as other systems leave them: folders deleted with their records intact, neighbouring
// deleted folders, case bits, root-directory labels, interleaved deleted files (smart mode) and
// images that end before their file system does.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

#include "drive_infos.h"
#include "fat_test_util.h"
#include "fixtures.h"
#include "text.h"

using namespace undelix;
using namespace undelix::fattest;

namespace {

struct Fixture {
    explicit Fixture(const std::string& name, bool smart = false)
        : manifest(LoadManifest(name)), v(OpenFileSource(FixtureImage(name + ".img")), false, smart) {}
    FatVolume& V() { return *v.volume; }
    std::string Root() const { return ToUtf8(std::u16string(1, v.drive)) + ":\\"; }
    std::map<std::string, Listed> List(int64_t id, int64_t idx, uint8_t types) {
        auto o = Options(id, idx, types, true);
        std::map<std::string, Listed> out;
        for (auto& l : Enumerate(V(), o)) out.emplace(l.fullPath, l);
        return out;
    }
    std::string Read(const Listed& l, bool* failed = nullptr) {
        auto* s = static_cast<EntryStream*>(l.item->Reserved3)->Stream();
        s->Seek(0, SeekOrigin::Begin);
        std::string out(static_cast<size_t>(s->Size()), '\0');
        const int64_t got = s->Read(out.data(), s->Size());
        if (failed) *failed = s->LastReadFailed();
        out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
        return out;
    }
    Manifest manifest;
    OpenedVolume v;
};

// A deleted folder's own record lost its first character; what lies inside kept its name.
std::string Shown(const std::string& path) {
    std::string top = path.substr(0, path.find('\\'));
    std::string shown = "_";
    shown += path.substr(1);
    return shown;
}

TEST(FatFidelity, EverythingBelowADeletedFolderIsDeletedListedReadAndSaved) {
    Fixture f("fat-delfolder");
    ASSERT_EQ(f.v.openResult, 0);
    const auto deleted = f.List(-2, -1, 0);
    std::set<std::string> want, got;
    int files = 0, folders = 0;
    for (const auto& e : f.manifest.entries) {
        if (!e.deleted) continue;
        want.insert(f.Root() + Shown(e.path));
        ++(e.dir ? folders : files);
    }
    for (const auto& [path, l] : deleted) got.insert(path);
    // Nothing adopted by a neighbour: RIGHT keeps R1.TXT and RSUB, LEFT holds only L1.TXT.
    EXPECT_EQ(got, want);
    EXPECT_EQ(f.V().Stats().ideletedfiles, files);
    EXPECT_EQ(f.V().Stats().ideletedfolders, folders);
    EXPECT_EQ(f.V().Stats().itotalfiles, 3);
    EXPECT_EQ(f.V().Stats().itotalfolders, 0);

    // Read as deleted files (consecutive clusters, which these are), with a quality.
    for (const auto& e : f.manifest.entries) {
        if (!e.deleted || e.dir) continue;
        const Listed& l = deleted.at(f.Root() + Shown(e.path));
        EXPECT_TRUE(l.deleted);
        EXPECT_EQ(l.quality, 100) << e.path;
        EXPECT_EQ(Sha256Hex(f.Read(l).data(), e.size), e.sha256) << e.path;
    }

    // Saving the deleted folder deleted-only brings back its whole tree.
    TempDir dest;
    const Listed& album = deleted.at(f.Root() + "_LBUM");
    EXPECT_EQ(f.V().RecycleEntry(album.item, dest.path(), false), 3 * 512 - 20 + 612 + 10);
    std::map<std::string, std::string> saved;
    for (const auto& p : FilesUnder(dest.path())) saved[p.generic_string()] = Sha256File(dest.path() / p);
    const auto sha = [&](const char* path) { return f.manifest.Find(path)->sha256; };
    EXPECT_EQ(saved, (std::map<std::string, std::string>{
                         {"_LBUM/BEACH.JPG", sha("ALBUM\\BEACH.JPG")},
                         {"_LBUM/TRIP/Map of the coast.png", sha("ALBUM\\TRIP\\Map of the coast.png")},
                         {"_LBUM/small.txt", sha("ALBUM\\small.txt")}}));
}

TEST(FatFidelity, ShortNamesFollowTheirCaseBitsAndTheRootLabelWins) {
    Fixture f("fat-delfolder");
    const auto live = f.List(f.V().RootEntry()->lEntryID, -1, et_nondeleted);
    std::set<std::string> names;
    for (const auto& [path, l] : live) names.insert(l.name);
    EXPECT_EQ(names, (std::set<std::string>{"winter.txt", "notes.TXT", "KEEP.BIN"}));
    TempDir dest;
    EXPECT_EQ(f.V().RecycleEntry(live.at(f.Root() + "winter.txt").item, dest.path(), true), 300);
    EXPECT_EQ(FilesUnder(dest.path()), std::vector<std::filesystem::path>{"winter.txt"});

    // The boot sector says NO NAME; the root directory's label record is the label.
    EXPECT_EQ(f.V().DriveInfo()->VolumeLabel(), u"HOLIDAYS");
    EXPECT_EQ(f.V().DriveInfo()->VolumeSerial(), 0xC0FECD11u);
    // Without a label record the boot sector's label stays.
    Fixture plain("fat-interleave");
    EXPECT_EQ(plain.V().DriveInfo()->VolumeLabel(), u"INTERLEAVE");
}

// The path a deleted entry is listed under: its own record lost its first character, what lies
// in a deleted folder kept its name.
std::string DeletedShown(const std::string& path) {
    const size_t slash = path.find('\\');
    if (slash != std::string::npos) return Shown(path);
    std::string shown = "_";
    shown += path.substr(1);
    return shown;
}

// Interleaved deleted files: the default mode reads consecutive clusters and rates them against
// the clusters other entries hold; smart mode places every file in one pass by first cluster.
TEST(FatFidelity, InterleavedDeletedFilesAreRatedHonestlyAndPlacedBySmartMode) {
    const struct {
        const char* image;
        std::map<std::string, int> plainQuality, smartQuality;
        int fragmented;
    } cases[] = {
        // ALPHA's run crosses BRAVO's first cluster, DELTA's runs into MIKE.
        {"fat-interleave",
         {{"ALPHA.BIN", 75}, {"BRAVO.BIN", 100}, {"DELTA.BIN", 67}},
         {{"ALPHA.BIN", 70}, {"BRAVO.BIN", 100}, {"DELTA.BIN", 80}},
         2},
        // AAA (2, 4) runs into BBB's first cluster; BBB (3, 5, 6, 12) looks whole from 3 to 6;
        // EEE (14, 17, 18) runs into the deleted folder DF (15, 16).
        {"fat-placement",
         {{"AAA.BIN", 50}, {"BBB.BIN", 100}, {"EEE.BIN", 33}, {"DF\\Q.TXT", 100}, {"DF\\R.TXT", 100}},
         {{"AAA.BIN", 80}, {"BBB.BIN", 70}, {"EEE.BIN", 80}, {"DF\\Q.TXT", 100}, {"DF\\R.TXT", 100}},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        Fixture plain(c.image);
        Fixture smart(c.image, true);
        const auto a = plain.List(-2, -1, 0);
        const auto b = smart.List(-2, -1, 0);
        int fragmented = 0;
        for (const auto& e : plain.manifest.entries) {
            if (!e.deleted || e.dir) continue;
            SCOPED_TRACE(e.path);
            const Listed& d = a.at(plain.Root() + DeletedShown(e.path));
            const Listed& s = b.at(smart.Root() + DeletedShown(e.path));
            EXPECT_EQ(d.quality, c.plainQuality.at(e.path));
            const std::string consecutive = plain.Read(d);
            ASSERT_EQ(consecutive.size(), e.size);
            const std::string consecutiveSha = Sha256Hex(consecutive.data(), consecutive.size());
            // Smart: the true bytes, with a quality that says how much the guess is worth.
            bool failed = true;
            const std::string placed = smart.Read(s, &failed);
            EXPECT_FALSE(failed);
            EXPECT_EQ(Sha256Hex(placed.data(), placed.size()), e.sha256);
            EXPECT_EQ(s.quality, c.smartQuality.at(e.path));
            if (e.HasTrait("fragmented")) {
                ++fragmented;
                EXPECT_NE(consecutiveSha, e.sha256);
            } else {
                EXPECT_EQ(consecutiveSha, e.sha256);
            }
            // Saving goes through the same placement.
            TempDir dest;
            EXPECT_EQ(smart.V().RecycleEntry(s.item, dest.path(), false), static_cast<int64_t>(e.size));
            EXPECT_EQ(Sha256File(dest.path() / s.name), e.sha256);
        }
        EXPECT_EQ(fragmented, c.fragmented);
        // Live files are the same in both modes.
        for (const auto& e : plain.manifest.entries) {
            if (e.deleted) continue;
            for (auto* fx : {&plain, &smart}) {
                const auto live = fx->List(fx->V().RootEntry()->lEntryID, -1, et_nondeleted);
                const std::string got = fx->Read(live.at(fx->Root() + e.path));
                EXPECT_EQ(Sha256Hex(got.data(), got.size()), e.sha256) << e.path;
            }
        }
    }
}

TEST(FatFidelity, DataPastTheEndOfATruncatedSourceIsMarkedAndNeverInvented) {
    Fixture f("fat-cut");
    ASSERT_EQ(f.v.openResult, 0);
    EXPECT_TRUE(f.V().SourceTruncated());
    const auto all = f.List(f.V().RootEntry()->lEntryID, -1, et_deleted | et_nondeleted);
    int past = 0;
    for (const auto& e : f.manifest.entries) {
        SCOPED_TRACE(e.path);
        std::string path = f.Root();
        if (e.deleted) {
            path += '_';
            path += e.path.substr(1);
        } else {
            path += e.path;
        }
        ASSERT_EQ(all.count(path), 1u) << "not listed";
        const Listed& l = all.at(path);
        bool failed = false;
        const std::string got = f.Read(l, &failed);
        if (e.HasTrait("past_end")) {
            ++past;
            EXPECT_EQ(l.quality, 0);
            EXPECT_TRUE(failed);
            EXPECT_LT(got.size(), e.size);
            TempDir dest;
            EXPECT_EQ(f.V().RecycleEntry(l.item, dest.path(), true), FatVolume::kRecycleFailed);
        } else {
            EXPECT_EQ(l.quality, 100);
            EXPECT_FALSE(failed);
            EXPECT_EQ(Sha256Hex(got.data(), got.size()), e.sha256);
        }
    }
    EXPECT_EQ(past, 4);
}

TEST(FatFidelity, FarSeeksSaturateInsteadOfWrapping) {
    Fixture f("fat-interleave");
    const auto live = f.List(f.V().RootEntry()->lEntryID, -1, et_nondeleted);
    auto* s = static_cast<EntryStream*>(live.at(f.Root() + "LIMA.BIN").item->Reserved3)->Stream();
    EXPECT_EQ(s->Seek(INT64_MAX, SeekOrigin::Begin), INT64_MAX);
    EXPECT_EQ(s->Seek(INT64_MAX, SeekOrigin::Current), INT64_MAX);
    EXPECT_EQ(s->Seek(INT64_MAX, SeekOrigin::End), INT64_MAX);
    char buf[16];
    EXPECT_EQ(s->Read(buf, sizeof buf), 0);
    EXPECT_EQ(s->Seek(INT64_MIN, SeekOrigin::Current), INT64_MAX + INT64_MIN);
    EXPECT_EQ(s->Seek(INT64_MIN, SeekOrigin::Current), INT64_MIN);
    EXPECT_EQ(s->Read(buf, sizeof buf), 0);
}

// A boot sector with a 16-bit FAT size of 0 and the FAT32 fields is FAT32, however few its
// clusters: 32-bit entries, chains read whole, a deleted file on a live file's cluster rated 0.
TEST(FatFidelity, AFat32VolumeWithFewClustersIsReadAsFat32) {
    Fixture f("fat-small32");
    ASSERT_EQ(f.v.openResult, 0);
    ASSERT_LT(f.manifest.cluster_count, 4085u);
    EXPECT_EQ(f.V().FatType(), dfst_FAT32);
    EXPECT_STREQ(f.V().DriveInfo()->FileSystemText(), "FAT32");
    const auto all = f.List(f.V().RootEntry()->lEntryID, -1, et_deleted | et_nondeleted);
    const std::map<std::string, int> quality{{"BIG.BIN", 100}, {"FREE.TXT", 100}, {"ONTOP.TXT", 0}};
    ASSERT_EQ(all.size(), quality.size());
    for (const auto& e : f.manifest.entries) {
        SCOPED_TRACE(e.path);
        const Listed& l = all.at(f.Root() + (e.deleted ? DeletedShown(e.path) : e.path));
        EXPECT_EQ(l.quality, quality.at(e.path));
        if (e.HasTrait("reused")) continue;
        bool failed = true;
        const std::string got = f.Read(l, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(Sha256Hex(got.data(), got.size()), e.sha256);
    }
}

// Entries with first cluster 0 and size 0 are empty files, live or deleted, also inside a
// deleted folder; a deleted record with cluster 0 and a size lists with nothing to read.
TEST(FatFidelity, EmptyFilesAreListedCountedAndSavedEmpty) {
    Fixture f("fat-empty");
    ASSERT_EQ(f.v.openResult, 0);
    const auto all = f.List(f.V().RootEntry()->lEntryID, -1, et_deleted | et_nondeleted);
    std::set<std::string> want, got;
    int files = 0, deletedFiles = 0, folders = 0, deletedFolders = 0;
    for (const auto& e : f.manifest.entries) {
        want.insert(f.Root() + (e.deleted ? DeletedShown(e.path) : e.path));
        ++(e.dir ? (e.deleted ? deletedFolders : folders) : (e.deleted ? deletedFiles : files));
    }
    for (const auto& [path, l] : all) got.insert(path);
    // Neither the volume label nor the live BAD.TXT (cluster 0, size 100) is a file.
    EXPECT_EQ(got, want);
    const _EnumResult& stats = f.V().Stats();
    EXPECT_EQ(stats.itotalfiles, files);
    EXPECT_EQ(stats.ideletedfiles, deletedFiles);
    EXPECT_EQ(stats.itotalfolders, folders);
    EXPECT_EQ(stats.ideletedfolders, deletedFolders);
    EXPECT_EQ(f.V().TotalCount(), static_cast<int64_t>(f.manifest.entries.size()));

    for (const auto& e : f.manifest.entries) {
        if (e.dir) continue;
        SCOPED_TRACE(e.path);
        const Listed& l = all.at(f.Root() + (e.deleted ? DeletedShown(e.path) : e.path));
        EXPECT_EQ(l.size, static_cast<int64_t>(e.size));
        bool failed = false;
        const std::string data = f.Read(l, &failed);
        if (e.HasTrait("no_data")) {
            EXPECT_EQ(l.quality, 0);
            EXPECT_TRUE(failed);
            EXPECT_TRUE(data.empty());
        } else {
            EXPECT_EQ(l.quality, 100);
            EXPECT_FALSE(failed);
            EXPECT_EQ(Sha256Hex(data.data(), data.size()), e.sha256);
        }
    }

    // A search by name finds them.
    auto o = Options(-2, -1, 0, true);
    const std::u16string mask = u"E*.TXT";
    o.strWildMask = mask.c_str();
    std::set<std::string> found;
    for (const auto& l : Enumerate(f.V(), o)) found.insert(l.fullPath);
    EXPECT_EQ(found, (std::set<std::string>{f.Root() + "_LD\\E1.TXT", f.Root() + "_LD\\SUB\\E2.TXT"}));

    // The deleted folder comes back with its empty files.
    TempDir dest;
    EXPECT_EQ(f.V().RecycleEntry(all.at(f.Root() + "_LD").item, dest.path(), false), 0);
    EXPECT_EQ(FilesUnder(dest.path()), (std::vector<std::filesystem::path>{"_LD/E1.TXT", "_LD/SUB/E2.TXT"}));
    EXPECT_EQ(std::filesystem::file_size(dest.path() / "_LD/SUB/E2.TXT"), 0u);
}

}  // namespace
