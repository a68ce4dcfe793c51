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
    TFATVolume& V() { return *v.volume; }
    std::string Root() const { return ToUtf8(std::u16string(1, v.drive)) + ":\\"; }
    std::map<std::string, Listed> List(int64_t id, int64_t idx, uint8_t types) {
        auto o = Options(id, idx, types, true);
        std::map<std::string, Listed> out;
        for (auto& l : Enumerate(V(), o)) out.emplace(l.fullPath, l);
        return out;
    }
    std::string Read(const Listed& l, bool* failed = nullptr) {
        auto* s = static_cast<TCommonStream*>(l.item->Reserved3)->Stream();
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
    return "_" + path.substr(1);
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

TEST(FatFidelity, SmartModePlacesInterleavedDeletedFilesAroundOtherData) {
    Fixture plain("fat-interleave");
    Fixture smart("fat-interleave", true);
    const auto a = plain.List(-2, -1, 0);
    const auto b = smart.List(-2, -1, 0);
    // ALPHA and DELTA are fragmented around BRAVO, LIMA and MIKE; BRAVO lies in one piece.
    // Default qualities: ALPHA's consecutive run is all free (so it claims 100 and is wrong),
    // DELTA's runs into MIKE.
    const std::map<std::string, int> plainQuality{{"ALPHA.BIN", 100}, {"BRAVO.BIN", 100}, {"DELTA.BIN", 67}};
    const std::map<std::string, int> smartQuality{{"ALPHA.BIN", 70}, {"BRAVO.BIN", 100}, {"DELTA.BIN", 80}};
    int fragmented = 0;
    for (const auto& e : plain.manifest.entries) {
        if (!e.deleted) continue;
        SCOPED_TRACE(e.path);
        const std::string path = plain.Root() + "_" + e.path.substr(1);
        const Listed& d = a.at(path);
        const Listed& s = b.at(smart.Root() + "_" + e.path.substr(1));
        // Default: consecutive clusters, wrong for fragmented files.
        EXPECT_EQ(d.quality, plainQuality.at(e.path));
        const std::string consecutive = plain.Read(d);
        ASSERT_EQ(consecutive.size(), e.size);
        const std::string consecutiveSha = Sha256Hex(consecutive.data(), consecutive.size());
        // Smart: the true bytes, with a quality that says how much the guess is worth.
        bool failed = true;
        const std::string placed = smart.Read(s, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(Sha256Hex(placed.data(), placed.size()), e.sha256);
        EXPECT_EQ(s.quality, smartQuality.at(e.path));
        if (e.HasTrait("fragmented")) {
            ++fragmented;
            EXPECT_NE(consecutiveSha, e.sha256);
        } else {
            EXPECT_EQ(consecutiveSha, e.sha256);
        }
        // Saving goes through the same placement.
        TempDir dest;
        EXPECT_EQ(smart.V().RecycleEntry(s.item, dest.path(), false), static_cast<int64_t>(e.size));
        EXPECT_EQ(Sha256File(dest.path() / ("_" + e.path.substr(1))), e.sha256);
    }
    EXPECT_EQ(fragmented, 2);
    // Live files are the same in both modes.
    for (auto* fx : {&plain, &smart}) {
        const auto live = fx->List(fx->V().RootEntry()->lEntryID, -1, et_nondeleted);
        EXPECT_EQ(Sha256Hex(fx->Read(live.at(fx->Root() + "LIMA.BIN")).data(), 512), fx->manifest.Find("LIMA.BIN")->sha256);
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
        const std::string path = f.Root() + (e.deleted ? "_" + e.path.substr(1) : e.path);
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
            EXPECT_EQ(f.V().RecycleEntry(l.item, dest.path(), true), TFATVolume::kRecycleFailed);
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
    auto* s = static_cast<TCommonStream*>(live.at(f.Root() + "LIMA.BIN").item->Reserved3)->Stream();
    EXPECT_EQ(s->Seek(INT64_MAX, SeekOrigin::Begin), INT64_MAX);
    EXPECT_EQ(s->Seek(INT64_MAX, SeekOrigin::Current), INT64_MAX);
    EXPECT_EQ(s->Seek(INT64_MAX, SeekOrigin::End), INT64_MAX);
    char buf[16];
    EXPECT_EQ(s->Read(buf, sizeof buf), 0);
    EXPECT_EQ(s->Seek(INT64_MIN, SeekOrigin::Current), INT64_MAX + INT64_MIN);
    EXPECT_EQ(s->Seek(INT64_MIN, SeekOrigin::Current), INT64_MIN);
    EXPECT_EQ(s->Read(buf, sizeof buf), 0);
}

}  // namespace
