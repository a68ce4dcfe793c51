// Every pathological image, one fault each, driven through everything a user can do with it:
// open, every listing mode, reading every stream, recovering everything.  Whatever the image
// holds, the reader must answer with a known code, keep listing what is still intact, never
// write outside the destination and never write the image.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fat/fat_volume.h"
#include "fixtures.h"
#include "ntfs/ntfs_volume.h"
#include "platform/source.h"
#include "text.h"
#include "volume_walk.h"

namespace fs = std::filesystem;
using namespace undelix;

namespace {

enum class Reader { Fat, Ntfs };

struct HostileCase {
    const char* image;
    Reader reader;
    // Open codes that are a correct answer to this fault.
    std::set<int32_t> openCodes;
    // Whether a volume is there to list.  A FAT boot sector that describes no FAT volume gives
    // a reader with nothing loaded: the class answers 0, its enumerations 20 (the exports
    // refuse such a source with 1 before a reader is made).
    bool holdsVolume = true;
};

// NTFS: records that fail their check are left out (9); the rest opens (0).
const HostileCase kCases[] = {
    {"fat-dirloop", Reader::Fat, {UNDELFS_OK}},
    {"fat-chainloop", Reader::Fat, {UNDELFS_OK}},
    {"fat-crosslink", Reader::Fat, {UNDELFS_OK}},
    {"fat-hugesize", Reader::Fat, {UNDELFS_OK}},
    {"fat-deepnest", Reader::Fat, {UNDELFS_OK}},
    {"fat-badnames", Reader::Fat, {UNDELFS_OK}},
    {"fat-shortfat", Reader::Fat, {UNDELFS_OK}},
    // Cut before its root folder: the root cannot be read (9), what a deep scan finds stays.
    {"damaged-truncated", Reader::Fat, {UNDELFS_ERR_SECTOR_CORRUPT}},
    {"fat-absurdgeom", Reader::Fat, {UNDELFS_OK, UNDELFS_ERR_OPEN_VOLUME}, false},
    {"damaged-zeroboot", Reader::Fat, {UNDELFS_OK, UNDELFS_ERR_OPEN_VOLUME}, false},
    {"damaged-fat-bps0", Reader::Fat, {UNDELFS_OK, UNDELFS_ERR_OPEN_VOLUME}, false},
    {"damaged-fat-spc0", Reader::Fat, {UNDELFS_OK, UNDELFS_ERR_OPEN_VOLUME}, false},
    {"ntfs-parentloop", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-selfparent", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-zeroattr", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-attrpast", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-runpast", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-runsbeyond", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-badusaoffset", Reader::Ntfs, {UNDELFS_ERR_SECTOR_CORRUPT}},
    {"ntfs-badusa", Reader::Ntfs, {UNDELFS_ERR_SECTOR_CORRUPT}},
    {"ntfs-badext", Reader::Ntfs, {UNDELFS_OK}},
    {"ntfs-hugemft", Reader::Ntfs, {UNDELFS_OK, UNDELFS_ERR_SECTOR_CORRUPT}},
    {"ntfs-longname", Reader::Ntfs, {UNDELFS_OK}},
};

std::string Leaf(const std::string& volumePath) {
    const size_t cut = volumePath.rfind('\\');
    return cut == std::string::npos ? volumePath : volumePath.substr(cut + 1);
}

// The FAT walk skips a record whose 8.3 base name holds a control character or one of * / : < > ? \ |,
// or whose size passes the data area: the same test is what ends the walk of a deleted
// directory at the first chunk without a record, so such entries are damaged, not listed.
bool FailsFatPlausibility(const ManifestEntry& e, const Manifest& m) {
    if (e.size > m.cluster_count * m.cluster_size) return true;
    if (!e.HasTrait("short_only")) return false;
    // The test looks at the eight name bytes, not at the extension.
    const std::string base = e.short_name.substr(0, std::min(e.short_name.rfind('.'), size_t{8}));
    return std::any_of(base.begin(), base.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || std::string_view("*/:<>?\\|").find(ch) != std::string_view::npos;
    });
}

// Names the listing must still hold: for NTFS every file the manifest has, less the damaged
// records that are not marked as still listed, plus the names those records carry (system
// records, numbered below 23, are never listed); for a FAT volume, every entry of the manifest
// that passes the walk's plausibility test.
std::set<std::string> MustBeListed(const std::string& image) {
    std::ifstream in(undelix::test::FixtureDir() / (image + ".json"));
    const nlohmann::json m = nlohmann::json::parse(in);
    std::set<std::string> dropped, names;
    if (m.contains("damaged_records")) {
        for (const auto& d : m["damaged_records"]) {
            const int64_t record = d.value("mft", d.value("mft_record", int64_t{23}));
            const bool listed = d.value("still_listed", false) && record >= 23;
            if (d.contains("path")) dropped.insert(d["path"].get<std::string>());
            if (!listed) continue;
            if (d.contains("names"))
                for (const auto& n : d["names"]) names.insert(n.get<std::string>());
            else if (d.contains("name"))
                names.insert(d["name"].get<std::string>());
            else if (d.contains("path"))
                names.insert(Leaf(d["path"].get<std::string>()));
        }
    }
    const Manifest manifest = LoadManifest(image);
    for (const ManifestEntry& e : manifest.entries)
        if (!dropped.count(e.path) && !(manifest.fs != "NTFS" && FailsFatPlausibility(e, manifest)))
            names.insert(e.LeafName());
    return names;
}

// Every path below `root` with its size and kind, symbolic links not followed.
std::map<fs::path, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
    std::map<fs::path, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const auto st = fs::symlink_status(it->path());
        out[it->path()] = std::to_string(int(st.type())) + ":" +
                          (fs::is_regular_file(st) ? std::to_string(fs::file_size(it->path())) : "");
    }
    return out;
}

// Recovery stops once a single save has read this much: no file of these images is near it,
// and a reader that makes data up must not fill the disk before the test can say so.
constexpr int64_t kRecoveryCap = int64_t{256} << 20;

uint8_t UNDELFS_CALL StopPastCap(int32_t, const undelfs_char16*, int64_t current, int64_t, void*) {
    return current > kRecoveryCap;
}

long PeakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class HostileFixture : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {};

TEST_P(HostileFixture, OpensListsReadsAndRecoversInsideTheDestination) {
    const auto& [c, deep] = GetParam();
    const fs::path image = FixtureImage(std::string(c.image) + ".img");
    const std::string hashBefore = Sha256File(image);

    auto source = OpenFileSource(image);
    ASSERT_TRUE(source) << image;
    const char16_t letter = MapDrive(source);
    ASSERT_NE(letter, 0);
    std::unique_ptr<CommonVolume> volume;
    if (c.reader == Reader::Fat)
        volume = std::make_unique<FatVolume>();
    else
        volume = std::make_unique<NtfsVolume>();

    // With the deep scan, the search by content runs beside it (alone on NTFS).
    volume->SetCarveWithDeepScan(deep);
    const int32_t code = volume->OpenVolume(letter, deep, true);
    EXPECT_TRUE(c.openCodes.count(code)) << c.image << " opened with code " << code;
    const bool opened = c.holdsVolume;
    if (deep && (code == UNDELFS_OK || code == UNDELFS_ERR_SECTOR_CORRUPT || volume->CarveStarted())) {
        const int32_t carved = volume->CarveFreeSpace();
        // 1: the clusters could not be laid out (a source cut short of its data area).
        EXPECT_TRUE(carved == UNDELFS_OK || carved == UNDELFS_ERR_OPEN_VOLUME) << c.image << ": " << carved;
    }
    carve::CarvedTree* carvedTree = volume->Carved();

    hostile::VolumeWalker walk(*volume, {.maxItems = 200000, .maxFolders = 64, .maxQuestions = 1000,
                                         .streamCap = int64_t{64} << 20, .totalCap = int64_t{512} << 20});
    walk.EnumerateAllModes();
    walk.AskFolderQuestions();
    walk.ReadAllStreams();
    const auto& result = walk.Result();
    for (int32_t e : result.codes)
        EXPECT_TRUE(e == UNDELFS_OK || (!opened && e == UNDELFS_ERR_INVALID_ARGUMENT))
            << c.image << ": an enumeration ended with code " << e;

    std::set<std::string> listed;
    for (PItemData it : result.items) {
        const char16_t* name = it->strFileName;  // a packed field: copied before use
        ASSERT_NE(name, nullptr);
        listed.insert(ToUtf8(name));
    }
    if (opened) {
        for (const std::string& name : MustBeListed(c.image))
            EXPECT_TRUE(listed.count(name)) << c.image << " no longer lists \"" << name << "\"";
    }

    // Recovery: the whole volume, the lost entries, then each listed entry on its own.
    TempDir tmp;
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    { std::ofstream(tmp.path() / "beside.txt") << "must stay as it is"; }
    fs::create_directories(tmp.path() / "sibling");
    const auto outsideBefore = Snapshot(tmp.path(), dest);

    volume->SetOnProgressCallBack(&StopPastCap);
    if (PItemData root = volume->RootEntry()) volume->RecycleEntry(root, dest / "root", true);
    if (PItemData lost = volume->UnknownFilesAndFolders()) volume->RecycleEntry(lost, dest / "lost", true);
    if (carvedTree) carvedTree->Save(carvedTree->Base(), dest / "carved");
    // Each file on its own, and a few folders (the whole tree was saved above already).
    size_t n = 0, folders = 0;
    for (PItemData it : result.items) {
        if (it->bisDirectory && ++folders > 16) continue;
        const fs::path each = dest / "each" / std::to_string(n++);
        if (carvedTree && carvedTree->Owns(it))
            carvedTree->Save(it, each);
        else
            volume->RecycleEntry(it, each, true);
    }
    volume->SetOnProgressCallBack(nullptr);

    EXPECT_EQ(Snapshot(tmp.path(), dest), outsideBefore) << c.image << ": something changed outside the destination";
    // The walk follows no links and none may exist, so a path that lies lexically below the
    // destination lies physically below it too.
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(p))) << p;
        const auto rel = p.lexically_normal().lexically_relative(dest);
        EXPECT_TRUE(!rel.empty() && *rel.begin() != "..") << p << " lies outside " << dest;
        const std::string leaf = p.filename().string();
        EXPECT_LE(leaf.size(), 255u) << p;
        EXPECT_TRUE(leaf != "." && leaf != "..") << p;
        EXPECT_TRUE(std::none_of(leaf.begin(), leaf.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
            << p;
        if (fs::is_regular_file(fs::symlink_status(p))) {
            ++files;
            // Data comes from the volume: a file longer than the image was made up.
            EXPECT_LE(fs::file_size(p), fs::file_size(image)) << p << " is longer than the whole image";
        }
    }
    if (opened && std::any_of(result.items.begin(), result.items.end(), [](PItemData it) { return !it->bisDirectory; })) {
        EXPECT_GT(files, 0u) << c.image << ": nothing was recovered";
    }

    volume->CloseVolume();
    volume.reset();
    UnmapDrive(letter);
    EXPECT_EQ(Sha256File(image), hashBefore) << "the image was written";
    // A guard against a runaway allocation, far above what these 4-16 MiB images need.
    EXPECT_LT(PeakRssKiB(), 2L * 1024 * 1024);
}

std::string CaseName(const ::testing::TestParamInfo<HostileFixture::ParamType>& info) {
    std::string name = std::get<0>(info.param).image;
    std::replace(name.begin(), name.end(), '-', '_');
    return name + (std::get<1>(info.param) ? "_deep" : "");
}

INSTANTIATE_TEST_SUITE_P(Images, HostileFixture,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), CaseName);

}  // namespace
