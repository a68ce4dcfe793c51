// The exFAT reader against the generated fixtures (byte by byte and by the real driver), The
// Sleuth Kit as an oracle, and the hostile images.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "commonfs_funcs.h"
#include "exfat/exfat_volume.h"
#include "fixtures.h"
#include "opened_volume.h"
#include "text.h"
#include "volume_walk.h"

using namespace undelix;

namespace {

struct Opened : test::OpenedVolume<ExfatVolume> {
    explicit Opened(const std::string& name, bool deep = false)
        : test::OpenedVolume<ExfatVolume>(OpenFileSource(FixtureImage(name + ".img")), deep) {}
};

struct Item {
    PItemData data;
    std::string path;  // relative to the root, backslashes, folders without a trailing one
};

uint8_t UNDELFS_CALL Collect(PItemData item, int64_t, int64_t, void* user) {
    static_cast<std::vector<PItemData>*>(user)->push_back(item);
    return 0;
}

std::map<std::string, Item> ListAll(ExfatVolume& v, int64_t id, int64_t idx) {
    std::vector<PItemData> got;
    v.SetOnEnumerateCallBack(Collect);
    v.SetCallBackUserData(&got);
    _EnumOptions o = hostile::WalkOptions(id, idx, true, false);
    _EnumResult r{};
    v.StartEnumeration(&o, &r);
    EXPECT_EQ(r.errorcode, 0);
    std::map<std::string, Item> out;
    for (PItemData d : got) {
        std::string p = ToUtf8(d->strFullPath).substr(3);  // "C:\"
        EXPECT_TRUE(out.emplace(p, Item{d, p}).second) << "listed twice: " << p;
    }
    return out;
}

std::string ReadAll(PItemData d, bool* failed = nullptr) {
    auto* cs = static_cast<EntryStream*>(d->Reserved3);
    if (!cs || !cs->Stream()) return {};
    ByteStream* s = cs->Stream();
    s->Seek(0, SeekOrigin::Begin);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    int64_t got = 0;
    while (got < s->Size()) {
        const int64_t n = s->Read(out.data() + got, s->Size() - got);
        if (n <= 0) break;
        got += n;
    }
    if (failed) *failed = got < s->Size() || s->LastReadFailed();
    out.resize(static_cast<size_t>(got));
    return out;
}

nlohmann::json RawManifest(const std::string& name) {
    std::ifstream f(test::FixtureDir() / (name + ".json"));
    return nlohmann::json::parse(f);
}

// Whether a deleted file's bytes are expected back: intact ones, and every live file.
bool BytesExpected(const ManifestEntry& e) { return !e.dir && (!e.deleted || e.HasTrait("intact")); }

class ExfatFixture : public ::testing::TestWithParam<std::string> {};

// Every entry of the manifest is listed under its name, with its size, deleted state and time;
// live files and the deleted files whose clusters survive read back byte-exact; nothing else
// is listed, and the damaged sets are not.
TEST_P(ExfatFixture, ListsAndReadsWhatTheManifestHolds) {
    const std::string name = GetParam();
    if (!std::filesystem::exists(FixtureImage(name + ".img"))) GTEST_SKIP() << "no " << name;
    const Manifest m = LoadManifest(name);
    const auto raw = RawManifest(name);
    Opened o(name);
    ASSERT_EQ(o.openResult, 0);
    EXPECT_EQ(ToUtf8(o.volume->Label()), m.label);
    EXPECT_EQ(o.volume->Boot().serial, m.serial.value_or(0));
    EXPECT_EQ(o.volume->BytesPerCluster(), m.cluster_size);
    const PItemData root = o.volume->RootEntry();
    const auto listed = ListAll(*o.volume, root->lEntryID, root->lEntryIDEx);
    EXPECT_EQ(listed.size(), m.entries.size() - m.WithTrait("lost").size());
    for (const auto& e : m.entries) {
        SCOPED_TRACE(e.path);
        if (e.HasTrait("lost")) continue;  // only the deep scan finds it
        const auto it = listed.find(e.path);
        ASSERT_NE(it, listed.end()) << "not listed";
        const PItemData d = it->second.data;
        EXPECT_EQ(d->bisDirectory != 0, e.dir);
        EXPECT_EQ(d->bisDeleted != 0, e.deleted);
        if (e.dir) continue;
        EXPECT_EQ(static_cast<uint64_t>(d->lStreamDataSize), e.size);
        if (BytesExpected(e)) {
            bool failed = true;
            EXPECT_EQ(Sha256Hex(ReadAll(d, &failed).data(), e.size), e.sha256);
            EXPECT_FALSE(failed);
            if (e.deleted && e.size > 0) {
                EXPECT_EQ(int(d->wQuality), 100);  // a packed field: a copy, not a reference
            }
        }
        // The chain is gone and the clusters had to be guessed: the quality says so.
        if (e.HasTrait("guess")) {
            EXPECT_LE(int(d->wQuality), 50);
        }
        if (e.HasTrait("reused")) {
            EXPECT_LT(int(d->wQuality), 100);
        }
    }
    for (const auto& e : raw["entries"]) {
        const auto traits = e.value("traits", nlohmann::json::array());
        if (!e.contains("modified") || std::find(traits.begin(), traits.end(), "lost") != traits.end()) continue;
        const int64_t utc = kFileTimeUnixEpoch + e["modified"].get<int64_t>() * 10000;
        const auto it = listed.find(e["path"].get<std::string>());
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(int64_t(it->second.data->lModifiedTime), UtcFileTimeToLocal(utc)) << it->first;
    }
    for (const auto& skipped : raw.value("skipped", nlohmann::json::array()))
        EXPECT_EQ(listed.count(skipped.get<std::string>()), 0u) << "damaged set listed: " << skipped;
}

// A recovery of the whole volume writes every expected file byte-exact under its own name.
TEST_P(ExfatFixture, RecoversTheVolumeByteExact) {
    const std::string name = GetParam();
    if (!std::filesystem::exists(FixtureImage(name + ".img"))) GTEST_SKIP() << "no " << name;
    const Manifest m = LoadManifest(name);
    Opened o(name);
    ASSERT_EQ(o.openResult, 0);
    TempDir out;
    // Files whose clusters are lost make the save report a failure; everything else is written.
    o.volume->RecycleEntry(o.volume->RootEntry(), out.path(), true);
    for (const auto& e : m.entries) {
        if (!BytesExpected(e) || e.HasTrait("lost")) continue;
        std::filesystem::path p = out.path();
        size_t start = 0;
        for (;;) {
            const size_t sep = e.path.find('\\', start);
            p /= std::filesystem::u8path(e.path.substr(start, sep - start));
            if (sep == std::string::npos) break;
            start = sep + 1;
        }
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(std::filesystem::exists(p));
        EXPECT_EQ(Sha256File(p), e.sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ExfatFixture,
                         ::testing::Values("exfat-512", "exfat-4k", "exfat-texfat", "exfat-backup", "exfat-mkfs"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The deep scan finds the entry sets of a folder whose own set is gone, as lost entries, with
// their bytes; the plain open does not list them at all.
TEST(Exfat, DeepScanFindsLostEntrySets) {
    const Manifest m = LoadManifest("exfat-512");
    const auto lost = m.WithTrait("lost");
    ASSERT_FALSE(lost.empty());
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        Opened o("exfat-512", deep);
        ASSERT_EQ(o.openResult, 0);
        const auto found = ListAll(*o.volume, -1, -1);
        const PItemData root = o.volume->RootEntry();
        const auto inTree = ListAll(*o.volume, root->lEntryID, root->lEntryIDEx);
        for (const ManifestEntry* e : lost) {
            EXPECT_EQ(inTree.count(e->path), 0u);
            const auto it = found.find(e->path);
            if (!deep) {
                EXPECT_EQ(it, found.end());
                continue;
            }
            ASSERT_NE(it, found.end()) << e->path;
            EXPECT_TRUE(it->second.data->bisDeleted);
            EXPECT_EQ(Sha256Hex(ReadAll(it->second.data).data(), e->size), e->sha256);
        }
        // Nothing the walk found is found again.
        for (const auto& [path, item] : found) EXPECT_EQ(inTree.count(path), 0u) << path;
    }
}

// How each deleted file's clusters were found, best evidence first.
TEST(Exfat, PlacesDeletedFilesByTheBestEvidence) {
    Opened o("exfat-512");
    ASSERT_EQ(o.openResult, 0);
    const PItemData root = o.volume->RootEntry();
    const auto listed = ListAll(*o.volume, root->lEntryID, root->lEntryIDEx);
    const struct {
        const char* path;
        ExfatPlacement placement;
    } cases[] = {
        {"IMG_0100.JPG", ExfatPlacement::IntactChain},     {"IMG_0101.JPG", ExfatPlacement::IntactChain},
        {"IMG_0102.JPG", ExfatPlacement::ContiguousGuess}, {"clip.mov", ExfatPlacement::NoFatChain},
        {"old.doc", ExfatPlacement::ContiguousGuess},      {"empty.txt", ExfatPlacement::None},
        {"Trip\\raw\\r1.dng", ExfatPlacement::IntactChain},
    };
    for (const auto& c : cases) {
        const auto it = listed.find(c.path);
        ASSERT_NE(it, listed.end()) << c.path;
        int64_t id = 0, idx = 0;
        ASSERT_TRUE(o.volume->PathToID(u"C:\\" + ToUtf16(c.path), id, idx));
        const ExfatEntry* n = o.volume->EntryAt(id, static_cast<int32_t>(idx));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->Placement(), c.placement) << c.path;
    }
}

// Past the valid data length a file reads as zeros, whatever the clusters hold.
TEST(Exfat, ReadsZerosPastTheValidLength) {
    Opened o("exfat-512");
    ASSERT_EQ(o.openResult, 0);
    int64_t id = 0, idx = 0;
    ASSERT_TRUE(o.volume->PathToID(u"C:\\prealloc.bin", id, idx));
    ExfatEntry* n = o.volume->EntryAt(id, static_cast<int32_t>(idx));
    ASSERT_NE(n, nullptr);
    ASSERT_LT(n->ValidDataLength(), n->DataLength());
    ByteStream* s = n->DataStream();
    std::vector<uint8_t> tail(64, 0xEE);
    s->Seek(n->ValidDataLength() - 32, SeekOrigin::Begin);
    ASSERT_EQ(s->Read(tail.data(), 64), 64);
    EXPECT_NE(std::vector<uint8_t>(tail.begin(), tail.begin() + 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 32, tail.end()), std::vector<uint8_t>(32, 0));
}

// The Sleuth Kit reads exFAT: every entry we list, it lists with the same size and deleted
// state, every live file it lists we list, and its bytes of each live file are ours.
TEST(Exfat, AgreesWithTheSleuthKit) {
    if (std::system("fls -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "The Sleuth Kit is not installed";
    for (const std::string name : {"exfat-512", "exfat-4k", "exfat-mkfs"}) {
        SCOPED_TRACE(name);
        const auto image = FixtureImage(name + ".img");
        if (!std::filesystem::exists(image)) continue;
        struct Tsk {
            bool deleted;
            uint64_t size;
            std::string inode;
        };
        std::map<std::string, Tsk> tsk;
        const std::string cmd = "fls -r -p -l '" + image.string() + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::array<char, 4096> line{};
        while (fgets(line.data(), line.size(), pipe.get())) {
            // "r/r * 283:\tNAME\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
            std::string l(line.data());
            std::vector<std::string> cols;
            for (size_t at = 0;;) {
                const size_t tab = l.find('\t', at);
                cols.push_back(l.substr(at, tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            if (cols.size() < 7 || cols[1].rfind('$', 0) == 0 || cols[1].find("(Volume Label Entry)") != std::string::npos ||
                cols[0].find("(realloc)") != std::string::npos)
                continue;
            if (cols[0][0] != 'r' && cols[0][0] != 'd') continue;
            std::string path = cols[1];
            for (char& c : path)
                if (c == '/') c = '\\';
            const std::string inode = cols[0].substr(cols[0].rfind(' ') + 1);
            tsk[path] = {cols[0].find('*') != std::string::npos, std::stoull(cols[6]), inode.substr(0, inode.size() - 1)};
        }
        Opened o(name);
        ASSERT_EQ(o.openResult, 0);
        const PItemData root = o.volume->RootEntry();
        const auto listed = ListAll(*o.volume, root->lEntryID, root->lEntryIDEx);
        for (const auto& [path, item] : listed) {
            const auto it = tsk.find(path);
            ASSERT_NE(it, tsk.end()) << path << " not listed by TSK";
            EXPECT_EQ(it->second.deleted, item.data->bisDeleted != 0) << path;
            if (!item.data->bisDirectory) {
                EXPECT_EQ(it->second.size, static_cast<uint64_t>(item.data->lStreamDataSize)) << path;
            }
        }
        for (const auto& [path, t] : tsk) {
            if (t.deleted) continue;  // TSK also lists sets whose checksum fails; we skip them
            const auto it = listed.find(path);
            if (it == listed.end()) {
                ADD_FAILURE() << path << " listed by TSK only";
                continue;
            }
            if (it->second.data->bisDirectory) continue;
            std::string bytes;
            const std::string icat = "icat '" + image.string() + "' " + t.inode;
            std::unique_ptr<FILE, int (*)(FILE*)> p(popen(icat.c_str(), "r"), pclose);
            size_t n;
            while ((n = fread(line.data(), 1, line.size(), p.get())) > 0) bytes.append(line.data(), n);
            // TSK reads past the valid data length what the clusters hold; we give zeros there.
            int64_t id = 0, idx = 0;
            ASSERT_TRUE(o.volume->PathToID(u"C:\\" + ToUtf16(path), id, idx));
            const size_t valid = static_cast<size_t>(o.volume->EntryAt(id, static_cast<int32_t>(idx))->ValidDataLength());
            const std::string ours = ReadAll(it->second.data);
            EXPECT_EQ(bytes.size(), ours.size()) << path;
            EXPECT_EQ(bytes.substr(0, valid), ours.substr(0, valid)) << path;
        }
    }
}

// Hostile images open, list what is sound in them, and never loop or read out of bounds.
TEST(Exfat, HostileImagesOpenAndKeepWhatIsSound) {
    for (const std::string name :
         {"exfat-shortbitmap", "exfat-badupcase", "exfat-dirloop", "exfat-255names", "exfat-chainloop"}) {
        SCOPED_TRACE(name);
        Opened o(name, true);
        ASSERT_EQ(o.openResult, 0);
        hostile::VolumeWalker w(*o.volume);
        w.EnumerateAllModes();
        w.AskFolderQuestions();
        w.ReadAllStreams();
        EXPECT_FALSE(w.Result().items.empty());
        const PItemData root = o.volume->RootEntry();
        const auto listed = ListAll(*o.volume, root->lEntryID, root->lEntryIDEx);
        const auto it = listed.find("keep.txt");
        ASSERT_NE(it, listed.end());
        const Manifest m = LoadManifest(name);
        EXPECT_EQ(Sha256Hex(ReadAll(it->second.data).data(), m.entries[0].size), m.entries[0].sha256);
    }
}

}  // namespace
