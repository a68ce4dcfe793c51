// End-to-end tests of NtfsVolume on the NTFS fixture images, compared with their manifests:
// listing (paths, sizes), saving (SHA-256 of the written bytes), folder saves, cancel, and the
// damaged images.
#include <gtest/gtest.h>

#ifdef UNDELIX_HAVE_TEST_SUPPORT

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "opened_volume.h"
#include "le.h"
#include "ntfs/ntfs_volume.h"
#include "platform/source.h"
#include "text.h"
#include "unique_name.h"
#include "volume_walk.h"

using namespace undelix;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Opens a fixture NTFS volume for a test. The setup step handed to test::OpenedVolume installs the
// progress callback and its user data on the NtfsVolume; both default to null, so an open without
// arguments reports no progress.
struct Opened : test::OpenedVolume<NtfsVolume> {
    // Opens the named fixture image as a file source and hands it to the source constructor, so
    // both ways of opening share one path.
    explicit Opened(const std::string& image, TOnProgressCallback progress = nullptr, void* user = nullptr)
        : Opened(OpenFileSource(FixtureImage(image)), progress, user) {}
    explicit Opened(std::shared_ptr<VolumeSource> source, TOnProgressCallback progress = nullptr,
                    void* user = nullptr)
        : test::OpenedVolume<NtfsVolume>(std::move(source), false, [progress, user](NtfsVolume& v) {
              v.SetOnProgressCallBack(progress);
              v.SetCallBackUserData(user);
          }) {}
    // Full path of the volume's root entry; ExpectedPath and the path lookups put it in front of
    // each manifest path.
    std::u16string Root() const { return volume->RootEntry()->strFullPath; }
};

// Enumeration callback: `user` is the vector that List registers, and each reported item is
// appended to it. The two int64 arguments are ignored, and every call returns 0.
uint8_t Collect(PItemData item, int64_t, int64_t, void* user) {
    static_cast<std::vector<PItemData>*>(user)->push_back(item);
    return 0;
}

// Builds enumeration options on top of hostile::WalkOptions, then sets the deleted/non-deleted
// selection. In these tests parent 5 is the root, -2 lists deleted records and -1 lists lost
// entries. A folder is addressed by record number plus sequence in parentEx, as in (67, 1).
_EnumOptions Options(int64_t parent, int64_t parentEx = -1, bool recurse = false, bool ads = true,
                     uint8_t type = et_deleted | et_nondeleted) {
    _EnumOptions o = undelix::hostile::WalkOptions(parent, parentEx, recurse, ads);
    o.eEnumType = type;
    return o;
}

// Points the volume's callback user data at a local vector, so StartEnumeration must report every
// item before it returns. Only pointers are gathered, which lets two listings of one folder be
// compared by address. The error code is checked with EXPECT, so a failed listing still returns
// whatever was collected.
std::vector<PItemData> List(NtfsVolume& v, _EnumOptions o, _EnumResult* res = nullptr) {
    std::vector<PItemData> items;
    // The user data set here replaces any value installed for the progress callback, because both
    // callbacks share the one user-data slot.
    v.SetOnEnumerateCallBack(&Collect);
    v.SetCallBackUserData(&items);
    _EnumResult r{};
    v.StartEnumeration(&o, &r);
    if (res) *res = r;
    EXPECT_EQ(r.errorcode, 0);
    return items;
}

// Turns a possibly null char16_t pointer into a string, with null becoming empty. FindItem relies
// on this to treat an item with no stream name as the stream "".
std::u16string S(const char16_t* p) { return p ? std::u16string(p) : std::u16string(); }

// Reads "<fixture dir>/<name>.json". Callers pass the image name with its four-character ".img"
// removed, e.g. "ntfs.img" becomes "ntfs".
json RawManifest(const std::string& name) {
    std::ifstream in(test::FixtureDir() / (name + ".json"));
    return json::parse(in);
}

// The full path the reader must give a manifest entry.
int64_t Num(const json& j, const char* a, const char* b) {
    if (j.contains(a) && j[a].is_number()) return j[a].get<int64_t>();
    if (j.contains(b) && j[b].is_number()) return j[b].get<int64_t>();
    return -1;
}

// An alternate stream's manifest path "Special\\with-ads.txt:meta" with stream "meta" loses its
// 5-character ":meta" suffix. The size check keeps at least one character of file name. An orphan
// with an old parent gets the placeholder folder "Unknown Folder (64_1) \\" plus its last path
// component, e.g. "Lost\\orphan.bin" becomes "Unknown Folder (64_1) \\orphan.bin", with no root in
// front. Any other entry is the root followed by its path. Folders end with a backslash.
std::u16string ExpectedPath(const json& e, const std::u16string& root) {
    std::u16string path = ToUtf16(e["path"].get<std::string>());
    // An alternate stream's manifest path is "file:stream"; the listed path is the file's.
    const std::u16string stream = ToUtf16(e.value("stream", std::string()));
    if (!stream.empty() && path.size() > stream.size() + 1 && path.ends_with(u":" + stream))
        path.resize(path.size() - stream.size() - 1);
    std::u16string out;
    const auto traits = e.value("traits", json::array());
    const bool orphan = std::find(traits.begin(), traits.end(), "orphan") != traits.end();
    if (orphan && e.contains("old_parent_mft")) {
        const std::string ph = "Unknown Folder (" + std::to_string(Num(e, "old_parent_mft", "old_parent_mft")) + "_" +
                               std::to_string(Num(e, "old_parent_seq", "old_parent_seq")) + ") \\";
        // When there is no backslash, rfind returns npos, npos + 1 wraps to 0, and the whole path
        // is kept.
        out = ToUtf16(ph) + path.substr(path.rfind(u'\\') + 1);
    } else {
        out = root + path;
    }
    if (e.value("dir", false)) out += u'\\';
    return out;
}

// True when the entry's "traits" array holds `t`. A missing array reads as empty, so the answer is
// then false.
bool HasTrait(const json& e, const char* t) {
    const auto traits = e.value("traits", json::array());
    return std::find(traits.begin(), traits.end(), t) != traits.end();
}

// Linear search that needs both the full path and the stream name to match; "" selects the main
// data. Returns the first match, or nullptr when nothing matches.
PItemData FindItem(const std::vector<PItemData>& items, const std::u16string& full, const std::u16string& stream) {
    for (auto* it : items)
        if (S(it->strFullPath) == full && S(it->strDataStreamName) == stream) return it;
    return nullptr;
}

// Saves one entry into a fresh folder and returns the written file of `stream`.
fs::path SaveOne(NtfsVolume& v, PItemData item, const fs::path& dir, const std::u16string& stream) {
    // Creates the folder first, so every entry can be saved into its own fresh directory.
    fs::create_directories(dir);
    v.RecycleEntry(item, dir, true);
    // The expected name goes through the same SafeHostName mapping as the save. An alternate
    // stream is written as a single host file named "file:stream". The path is only computed here,
    // and callers check that the file exists.
    std::string name = SafeHostName(item->strFileName);
    if (!stream.empty()) name = SafeHostName(std::u16string(item->strFileName) + u":" + stream);
    return dir / name;
}

// Every file entry of a manifest that the reader must list under a path, with its item.
void CheckListedAndSaved(const std::string& image, const std::set<int64_t>& skipRecords) {
    // Labels every failure with the image name. Open results 0 and 9 are both accepted, because
    // damaged images are checked through this same routine.
    SCOPED_TRACE(image);
    Opened o(image);
    ASSERT_TRUE(o.openResult == 0 || o.openResult == 9) << o.openResult;
    const json m = RawManifest(image.substr(0, image.size() - 4));
    // Deleted manifest entries are looked up in the -2 listing and live entries in the recursive
    // root listing; the entry's "deleted" flag picks which one.
    auto deleted = List(*o.volume, Options(-2));
    auto live = List(*o.volume, Options(5, -1, true));
    TempDir tmp;
    int n = 0;
    for (const auto& e : m["entries"]) {
        const int64_t rec = Num(e, "mft", "mft_record");
        // Skipped entries: records named by the caller (damaged records and their bases), and
        // entries marked record_reused or unrooted.
        if (skipRecords.count(rec) || HasTrait(e, "record_reused") || HasTrait(e, "unrooted")) continue;
        const std::u16string full = ExpectedPath(e, o.Root());
        const std::u16string stream = ToUtf16(e.value("stream", std::string()));
        PItemData item = FindItem(e["deleted"].get<bool>() ? deleted : live, full, stream);
        ASSERT_NE(item, nullptr) << e.dump();
        EXPECT_EQ(item->bisDeleted != 0, e["deleted"].get<bool>()) << e.dump();
        EXPECT_EQ(item->bisDirectory != 0, e["dir"].get<bool>()) << e.dump();
        EXPECT_EQ(int64_t(item->lEntryID), rec) << e.dump();
        // Folders are checked only for flags and record number; size, save and hash apply to
        // files.
        if (e["dir"].get<bool>()) continue;
        EXPECT_EQ(int64_t(item->lStreamDataSize), e["size"].get<int64_t>()) << e.dump();
        // Each save goes into its own numbered folder, so two entries with the same file name
        // never collide and the second never gets a "(1)" name.
        const fs::path file = SaveOne(*o.volume, item, tmp.path() / std::to_string(n++), stream);
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(int64_t(fs::file_size(file)), e["size"].get<int64_t>()) << e.dump();
        // Num gives -1 when the manifest has no clusters_reused, and max turns that into 0.
        const int64_t reused = std::max<int64_t>(0, Num(e, "clusters_reused", "clusters_reused"));
        if (reused > 0) {
            // When some clusters are reused the saved bytes are not the original ones, so no hash
            // is compared and only a lowered quality is required.
            EXPECT_LT(int32_t(item->wQuality), 99) << "quality reflects the reuse: " << e.dump();
        } else {
            EXPECT_EQ(Sha256File(file), e["sha256"].get<std::string>()) << e.dump();
            if (e["deleted"].get<bool>()) {
                EXPECT_GE(int32_t(item->wQuality), 99) << e.dump();
            }
        }
    }
}

}  // namespace

// Runs CheckListedAndSaved on each sound image with nothing skipped.
class NtfsSoundImage : public testing::TestWithParam<const char*> {};

TEST_P(NtfsSoundImage, ListsAndSavesEveryManifestEntry) { CheckListedAndSaved(GetParam(), {}); }

INSTANTIATE_TEST_SUITE_P(Images, NtfsSoundImage, testing::Values("ntfs.img", "ntfs-512.img", "ntfs-4k-sector.img"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_', e.g. "ntfs-512.img" becomes
                             // "ntfs_512_img". The cast to unsigned char keeps isalnum defined for
                             // bytes above 127.
                             std::string s = info.param;
                             for (auto& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

TEST(NtfsVolume, RootLostEntriesHardLinksAndStableItems) {
    Opened o("ntfs.img");
    ASSERT_EQ(o.openResult, 0);
    EXPECT_GT(o.volume->Stats().itotalfiles, 0);
    EXPECT_GT(o.volume->Stats().ideletedfiles, 0);

    // Lists the root without recursion. Every item must have a record number of at least
    // kFirstUserRecord, so $MFT and the other metadata files never show up.
    auto root = List(*o.volume, Options(5));
    std::set<std::u16string> names;
    for (auto* it : root) {
        EXPECT_GE(int64_t(it->lEntryID), kFirstUserRecord) << "system and reserved records never listed";
        names.insert(S(it->strFileName));
    }
    for (auto n : {u"Documents", u"Media", u"Trash", u"OldTree"}) EXPECT_TRUE(names.count(n)) << ToUtf8(n);
    EXPECT_FALSE(names.count(u"$MFT"));

    // -2: no system or reserved record (record 23 is reserved and unused on a fresh volume).
    for (auto* it : List(*o.volume, Options(-2))) EXPECT_GE(int64_t(it->lEntryID), 24) << ToUtf8(S(it->strFileName));

    // -1: only records without a name, and the placeholder of the reused folder.
    auto lost = List(*o.volume, Options(-1));
    // Every lost item has a null Reserved1. The placeholder name carries the old parent's record
    // 64 and sequence 1, and it ends with a space.
    bool placeholder = false;
    for (auto* it : lost) {
        EXPECT_EQ(static_cast<void*>(it->Reserved1), nullptr);
        if (S(it->strFileName) == u"Unknown Folder (64_1) ") placeholder = true;
    }
    EXPECT_TRUE(placeholder);
    // The orphans hang under it.
    auto under = List(*o.volume, Options(64, 1));
    std::set<std::u16string> orphanNames;
    for (auto* it : under) orphanNames.insert(S(it->strFileName));
    EXPECT_TRUE(orphanNames.count(u"orphan.bin"));
    EXPECT_TRUE(orphanNames.count(u"orphan-small.txt"));

    // A file with two names in two folders: each folder lists its own name only.
    auto docs = List(*o.volume, Options(67, 1));
    auto media = List(*o.volume, Options(70, 1));
    auto has = [](const std::vector<PItemData>& v, std::u16string_view n) {
        return std::any_of(v.begin(), v.end(), [&](PItemData i) { return S(i->strFileName) == n; });
    };
    EXPECT_TRUE(has(docs, u"shared.bin"));
    EXPECT_FALSE(has(docs, u"shared-link.bin"));
    EXPECT_TRUE(has(media, u"shared-link.bin"));
    EXPECT_FALSE(has(media, u"shared.bin"));

    // Same records, same addresses.
    auto again = List(*o.volume, Options(67, 1));
    // Vector equality compares pointers, so listing the same folder again must give the same item
    // objects.
    EXPECT_EQ(docs, again);

    // Alternate streams only on request.
    auto special = List(*o.volume, Options(72, 1, false, false));
    EXPECT_EQ(std::count_if(special.begin(), special.end(), [](PItemData i) { return S(i->strFileName) == u"with-ads.txt"; }), 1);
    special = List(*o.volume, Options(72, 1, false, true));
    EXPECT_EQ(std::count_if(special.begin(), special.end(), [](PItemData i) { return S(i->strFileName) == u"with-ads.txt"; }), 3);

    // Masks: "*.*" never lists folders; a mask list with blanks.
    auto o1 = Options(5, -1, true);
    o1.strWildMask = u"*.*";
    for (auto* it : List(*o.volume, o1)) EXPECT_FALSE(it->bisDirectory);
    o1.strWildMask = u"*.TXT; clip.*";
    auto masked = List(*o.volume, o1);
    EXPECT_TRUE(has(masked, u"clip.bin"));
    EXPECT_TRUE(has(masked, u"small.txt"));
    EXPECT_FALSE(has(masked, u"big.bin"));

    // PathToID: case-insensitive with a trailing backslash.
    int64_t id = 0, idx = 0;
    // The path differs in case from the stored names and ends with a backslash, and it still
    // resolves to Reports, record 68 with sequence 1. An unknown path returns false.
    EXPECT_TRUE(o.volume->PathToID(o.Root() + u"documents\\REPORTS\\", id, idx));
    EXPECT_EQ(id, 68);
    EXPECT_EQ(idx, 1);
    EXPECT_FALSE(o.volume->PathToID(o.Root() + u"nowhere\\", id, idx));

    // Folder questions.
    _ItemData trash{};
    trash.lEntryID = 85;
    trash.lEntryIDEx = 1;
    EXPECT_TRUE(o.volume->HasDeletedChilds(&trash));
    EXPECT_FALSE(o.volume->isFolderEmpty(&trash));
    // Asking twice must give the same count, so the query does not change the volume's state.
    EXPECT_EQ(o.volume->SubFolderCount(o.volume->RootEntry()), o.volume->SubFolderCount(o.volume->RootEntry()));
    auto deep = List(*o.volume, Options(-2));
    for (auto* it : deep)
        if (S(it->strFileName) == u"leaf.bin") {
            // leaf.bin lies several folders below folder (93, 1), so the indirect-child test must
            // walk more than one parent step.
            EXPECT_TRUE(o.volume->EntryIsIndirectChildOf(it, 93, 1));
        }

    // Unknown parent: code 20.
    _EnumOptions bad = Options(4000, 1);
    _EnumResult r{};
    o.volume->StartEnumeration(&bad, &r);
    EXPECT_EQ(r.errorcode, 20);
}

// A folder lists its entries in record order, whether an entry has one name or several (a hard
// link, a short name), on sound images and damaged ones alike.  (Names that reach a placeholder
// through a broken extension record come in the order the open finds them.)
TEST(NtfsVolume, FoldersListTheirEntriesInRecordOrder) {
    // Includes a self-parent image and a long-name image, whose folder links are damaged.
    for (const char* image : {"ntfs.img", "ntfs-512.img", "ntfs-4k-sector.img", "ntfs-selfparent.img", "ntfs-longname.img"}) {
        Opened o(image);
        // Walks every folder depth-first with an explicit stack. The `seen` set ends the walk when
        // a folder is reached again, as on the self-parent image.
        std::vector<std::pair<int64_t, int64_t>> folders{{5, -1}};
        std::set<std::pair<int64_t, int64_t>> seen;
        size_t listed = 0;
        while (!folders.empty()) {
            const auto folder = folders.back();
            folders.pop_back();
            if (!seen.insert(folder).second) continue;
            // Streams are off, so each entry appears once per name. EXPECT_LE allows equal
            // neighbours when one record has several names in the folder.
            const auto items = List(*o.volume, Options(folder.first, folder.second, false, false));
            for (size_t k = 0; k < items.size(); ++k) {
                if (k > 0) {
                    EXPECT_LE(int64_t(items[k - 1]->lEntryID), int64_t(items[k]->lEntryID)) << image << " folder " << folder.first;
                }
                // Subfolders are pushed with their record and sequence, the same pair that
                // addresses them in Options.
                if (items[k]->bisDirectory) folders.emplace_back(int64_t(items[k]->lEntryID), int64_t(items[k]->lEntryIDEx));
            }
            listed += items.size();
        }
        // An image whose root lists nothing would pass the order check trivially, so at least one
        // item is required.
        EXPECT_GT(listed, 0u) << image;
    }
}

TEST(NtfsVolume, SavesDeletedOnlyAndUniqueNames) {
    Opened o("ntfs.img");
    ASSERT_EQ(o.openResult, 0);
    TempDir tmp;
    auto root = List(*o.volume, Options(5));
    PItemData trash = nullptr;
    for (auto* it : root)
        if (S(it->strFileName) == u"Trash") trash = it;
    ASSERT_NE(trash, nullptr);
    // Saved with the last argument false, only the deleted contents of Trash are written; a live
    // file in the folder is not. The alternate stream comes out as a host file
    // "gone-ads.txt:meta".
    o.volume->RecycleEntry(trash, tmp.path(), false);
    std::set<std::string> written;
    for (auto& f : fs::recursive_directory_iterator(tmp.path()))
        written.insert(fs::relative(f.path(), tmp.path()).string());
    EXPECT_TRUE(written.count("Trash/gone-nonres.bin"));
    EXPECT_TRUE(written.count("Trash/gone-ads.txt:meta"));
    EXPECT_TRUE(written.count("Trash/gone-compressed.txt"));
    EXPECT_FALSE(written.count("Trash/gone-frag-b.bin")) << "a live file is not written";

    // The deleted tree: folders holding deleted files come along.
    auto deleted = List(*o.volume, Options(-2));
    PItemData oldTree = nullptr;
    PItemData small = nullptr;
    for (auto* it : deleted) {
        if (S(it->strFileName) == u"OldTree") oldTree = it;
        if (S(it->strFileName) == u"gone-resident.txt") small = it;
    }
    ASSERT_NE(oldTree, nullptr);
    // The return value is the number of bytes written. The deleted folder tree is recreated down
    // to Inner/Deep, and its deleted files total 12000 + 250 + 33000 = 45250 bytes.
    const int64_t bytes = o.volume->RecycleEntry(oldTree, tmp.path() / "tree", false);
    EXPECT_EQ(bytes, 12000 + 250 + 33000);
    EXPECT_TRUE(fs::exists(tmp.path() / "tree/OldTree/Inner/Deep/leaf.bin"));

    ASSERT_NE(small, nullptr);
    // Saving the same file twice into one folder keeps both. The second copy gets "(1)" before the
    // extension: "gone-resident(1).txt".
    o.volume->RecycleEntry(small, tmp.path() / "twice", true);
    o.volume->RecycleEntry(small, tmp.path() / "twice", true);
    EXPECT_TRUE(fs::exists(tmp.path() / "twice/gone-resident.txt"));
    EXPECT_TRUE(fs::exists(tmp.path() / "twice/gone-resident(1).txt"));
}

namespace {
// Shared with CancelProgress through the callback user data. `calls` counts status-1 reports, and
// `stopAt` is the report that cancels.
struct CancelState {
    int calls = 0;
    int stopAt = 0;
};
// Reports with any other status are ignored. With stopAt 60, the first 59 status-1 reports return
// 0, and the 60th and every later one return 1, which cancels the open.
uint8_t CancelProgress(int32_t status, const char16_t*, int64_t, int64_t, void* user) {
    auto* s = static_cast<CancelState*>(user);
    if (status != 1) return 0;
    return ++s->calls >= s->stopAt;
}
}  // namespace

TEST(NtfsVolume, ProgressCallbackCancelsTheOpen) {
    CancelState st;
    st.stopAt = 60;  // 60 percentage steps into the scan
    Opened o("ntfs.img", &CancelProgress, &st);
    // A cancelled open returns 10, and the volume's Stats carries the same code.
    EXPECT_EQ(o.openResult, 10);
    EXPECT_EQ(o.volume->Stats().errorcode, 10);
    const auto& s = o.volume->Stats();
    EXPECT_GT(s.itotalfiles + s.itotalfolders, 0) << "the records read so far are counted";
    // List points the shared user data at its item vector. Clearing the progress callback keeps
    // CancelProgress from being handed that vector as its CancelState.
    o.volume->SetOnProgressCallBack(nullptr);
    // The records read before the cancel are still listed.
    auto items = List(*o.volume, Options(5, -1, true));
    EXPECT_FALSE(items.empty());
}

TEST(NtfsVolume, FailedOpenLeavesARootThatListsNothing) {
    // A 1 MiB image of zeros has no NTFS boot sector, so the open fails with code 2.
    std::vector<std::byte> zeros(1 << 20);
    auto src = MemorySource(zeros);
    const char16_t d = MapDrive(src);
    NtfsVolume v;
    EXPECT_EQ(v.OpenVolume(d, false, true), 2);
    // Even after the failed open, a root entry with record 5 exists, and listing it gives error
    // code 20 instead of items.
    EXPECT_EQ(int64_t(v.RootEntry()->lEntryID), 5);
    _EnumOptions o = Options(5);
    _EnumResult r{};
    v.StartEnumeration(&o, &r);
    EXPECT_EQ(r.errorcode, 20);
    UnmapDrive(d);
}


// A damaged update sequence in $MFT record 0 is code 8 (nothing loaded), not a failed query.
TEST(NtfsVolume, BrokenFirstRecordIsMftCorrupt) {
    // Reads the whole image, then changes one byte of MFT record 0 in memory and opens the copy.
    std::ifstream in(FixtureImage("ntfs.img"), std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(raw.size(), 0x50u);
    const Bytes boot(reinterpret_cast<const std::byte*>(raw.data()), raw.size());
    // The MFT byte offset is its cluster number (boot offset 0x30) times bytes per sector (0x0B)
    // times sectors per cluster (0x0D), e.g. cluster 4 × 512 × 8 = 16384.
    const uint64_t mft = LE<uint64_t>(boot, 0x30) * LE<uint16_t>(boot, 0x0B) * LE<uint8_t>(boot, 0x0D);
    ASSERT_LT(mft + 1024, raw.size());
    // The last two bytes of each 512-byte block of a record must match the update sequence number.
    // Any non-zero XOR breaks that match for the first block.
    raw[mft + 510] ^= 0x5A;  // the protected word at the end of the first 512-byte block
    std::vector<std::byte> bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    const char16_t d = MapDrive(OwnedMemorySource(std::move(bytes)));
    {
        NtfsVolume v;
        EXPECT_EQ(v.OpenVolume(d, false, true), 8);
        EXPECT_EQ(v.Stats().itotalfiles + v.Stats().ideletedfiles, 0);
    }
    UnmapDrive(d);
}

TEST(NtfsVolume, Filters) {
    Opened o("ntfs.img");
    ASSERT_EQ(o.openResult, 0);
    // Collects the names of non-folder items with Reserved1 set. An alternate stream is named
    // "file:stream", so a mask or size case can select a stream separately from its file.
    auto files = [](const std::vector<PItemData>& v) {
        std::set<std::u16string> out;
        // Nameless deleted records stay listed under -2 whatever the mask.
        for (auto* i : v) {
            if (!i->bisDirectory && i->Reserved1) {
                std::u16string name = S(i->strFileName);
                if (!S(i->strDataStreamName).empty()) {
                    name += u':';
                    name += S(i->strDataStreamName);
                }
                out.insert(name);
            }
        }
        return out;
    };
    // Each case starts from the deleted listing (-2), changes one filter, and must give exactly
    // the `want` set.
    struct Case {
        const char* what;
        void (*tweak)(_EnumOptions&);
        std::set<std::u16string> want;  // deleted files expected (exactly)
    } cases[] = {
        {"size between 40000 and 41000", [](_EnumOptions& e) { e.lSizeFrom = 40000; e.lSizeTo = 41000; },
         {u"gone-nonres.bin", u"gone-frag-a.bin"}},
        {"minimum quality 99 drops the partly overwritten file", [](_EnumOptions& e) { e.wMinQuality = 99; e.enumalternatedatastreams = 0; },
         {u"orphan.bin", u"orphan-small.txt", u"gone-resident.txt", u"gone-nonres.bin", u"gone-frag-a.bin", u"gone-sparse.bin",
          u"gone-compressed.txt", u"gone-ads.txt", u"top.bin", u"mid.txt", u"leaf.bin"}},
        {"mask on -2", [](_EnumOptions& e) { e.strWildMask = u"gone-*.txt"; },
         {u"gone-resident.txt", u"gone-compressed.txt", u"gone-ads.txt", u"gone-ads.txt:meta"}},
        {"folders only", [](_EnumOptions& e) { e.eCheckFlags = ff_directory; e.eFileFlags = ff_directory; }, {}},
        {"a date range nothing lies in", [](_EnumOptions& e) { e.lDateFrom = 1; e.lDateTo = 2; }, {}},
    };
    // Among the deleted files, only gone-nonres.bin and gone-frag-a.bin have sizes between 40000
    // and 41000. Quality 99 is combined with streams off, so gone-ads.txt:meta is absent there.
    // The mask "gone-*.txt" also selects that stream item.
    for (const auto& c : cases) {
        _EnumOptions e = Options(-2);
        c.tweak(e);
        auto got = files(List(*o.volume, e));
        EXPECT_EQ(got, c.want) << c.what;
    }
    _EnumOptions e = Options(-2);
    // The same folders-only flags return only directories, and at least one of them.
    e.eCheckFlags = ff_directory;
    e.eFileFlags = ff_directory;
    auto dirs = List(*o.volume, e);
    EXPECT_FALSE(dirs.empty());
    for (auto* i : dirs) EXPECT_TRUE(i->bisDirectory);
    // Neither deleted nor existing selected: nothing.
    e = Options(5, -1, true, true, 0);
    EXPECT_TRUE(List(*o.volume, e).empty());
    // The whole date range: everything with times.
    e = Options(-2);
    e.lDateFrom = 0;
    e.lDateTo = INT64_MAX;
    EXPECT_FALSE(List(*o.volume, e).empty());
}

TEST(NtfsVolume, StreamsThroughTheCommonStream) {
    Opened o("ntfs.img");
    ASSERT_EQ(o.openResult, 0);
    const json m = RawManifest("ntfs");
    auto all = List(*o.volume, Options(5, -1, true));
    for (const char* path : {"Special\\compressed.txt", "Special\\sparse.bin", "Frag\\a.bin"}) {
        const json* entry = nullptr;
        for (const auto& e : m["entries"])
            if (e["path"] == path) entry = &e;
        ASSERT_NE(entry, nullptr) << path;
        PItemData item = FindItem(all, o.Root() + ToUtf16(path), u"");
        ASSERT_NE(item, nullptr) << path;
        // Reserved3 holds the item's EntryStream, whose Stream() reads the file data through the
        // volume.
        auto* cs = static_cast<EntryStream*>(item->Reserved3);
        ASSERT_NE(cs, nullptr);
        ByteStream* s = cs->Stream();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Size(), (*entry)["size"].get<int64_t>());
        // Odd-sized reads that cross clusters, runs and compression units.
        std::vector<char> data;
        // A 12345-byte buffer is not a multiple of any cluster or compression-unit size, so the
        // reads start and end inside clusters, runs and units.
        std::vector<char> buf(12345);
        s->Seek(0, SeekOrigin::Begin);
        for (int64_t n; (n = s->Read(buf.data(), int64_t(buf.size()))) > 0;) data.insert(data.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(Sha256Hex(data.data(), data.size()), (*entry)["sha256"].get<std::string>()) << path;
        // Seeking 10 bytes past the end returns Size() + 10, and a read from there returns 0
        // bytes.
        EXPECT_EQ(s->Seek(10, SeekOrigin::End), s->Size() + 10);
        EXPECT_EQ(s->Read(buf.data(), 10), 0) << "past the end";
    }
}

TEST(NtfsVolume, WithoutUndeleteSupport) {
    auto src = OpenFileSource(FixtureImage("ntfs.img"));
    const char16_t d = MapDrive(src);
    {
        NtfsVolume v;
        // The third argument false opens the volume without undelete support. Deleted items are
        // still listed, but they carry no stream object, no quality and no stream name.
        ASSERT_EQ(v.OpenVolume(d, false, false), 0);
        auto items = List(v, Options(-2));
        ASSERT_FALSE(items.empty());
        for (auto* i : items) {
            EXPECT_EQ(static_cast<void*>(i->Reserved3), nullptr);
            EXPECT_EQ(int32_t(i->wQuality), 0);
            EXPECT_EQ(static_cast<const void*>(i->strDataStreamName), nullptr);
        }
    }
    UnmapDrive(d);
}

TEST(NtfsVolume, LoopsEndAndFailuresAreResults) {
    // The parent-loop image may open with code 9. Every query and save below must return even
    // though a chain of parents leads back on itself.
    Opened o("ntfs-parentloop.img");
    ASSERT_TRUE(o.openResult == 0 || o.openResult == 9);
    TempDir tmp;
    auto all = List(*o.volume, Options(5, -1, true));
    ASSERT_FALSE(all.empty());
    for (auto* i : all) {
        // Record 999999 is an ancestor of nothing, so this check walks each item's whole parent
        // chain, including any loop.
        EXPECT_FALSE(o.volume->EntryIsIndirectChildOf(i, 999999, -1));
        EXPECT_NE(static_cast<const void*>(i->strFullPath), nullptr);
    }
    int64_t id, idx;
    EXPECT_FALSE(o.volume->PathToID(u"Z:\\NOWHERE\\", id, idx));
    for (auto* i : all)
        if (i->bisDirectory) o.volume->RecycleEntry(i, tmp.path() / "loop", true);  // must end
    // A destination that cannot be created: a failure, no exception.
    { std::ofstream(tmp.path() / "blocker") << "x"; }
    for (auto* i : all)
        if (!i->bisDirectory && i->lStreamDataSize > 0) {
            EXPECT_EQ(o.volume->RecycleEntry(i, tmp.path() / "blocker" / "sub", true), -1);
            break;
        }
}

class NtfsDamagedImage : public testing::TestWithParam<const char*> {};

TEST_P(NtfsDamagedImage, OpensAndListsEverythingElse) {
    // Records named in damaged_records, and the base records they extend ("base_of"), are left out
    // of the manifest check. Every other entry must still list and save correctly.
    const std::string image = GetParam();
    const json m = RawManifest(image.substr(0, image.size() - 4));
    std::set<int64_t> skip;
    for (const auto& d : m.value("damaged_records", json::array())) {
        skip.insert(Num(d, "mft", "mft_record"));
        if (d.contains("base_of")) skip.insert(Num(d, "base_of", "base_of"));
    }
    CheckListedAndSaved(image, skip);

    // A damaged record that the manifest says is still listed is listed (by number or by name).
    Opened o(image);
    auto all = List(*o.volume, Options(5, -1, true));
    // Live and deleted listings are joined, so a damaged record counts whether it shows as live or
    // deleted.
    for (auto* i : List(*o.volume, Options(-2))) all.push_back(i);
    for (const auto& d : m.value("damaged_records", json::array())) {
        // Records below kFirstUserRecord are never listed, so they are not looked for. A record is
        // matched by its manifest names when it has any, otherwise by its number.
        if (!d.value("still_listed", false) || Num(d, "mft", "mft_record") < kFirstUserRecord) continue;
        if (d.contains("names")) {
            for (const auto& n : d["names"])
                EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](PItemData i) { return S(i->strFileName) == ToUtf16(n.get<std::string>()); }))
                    << n;
        } else {
            const int64_t rec = Num(d, "mft", "mft_record");
            EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](PItemData i) { return int64_t(i->lEntryID) == rec; })) << d.dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsDamagedImage,
                         testing::Values("ntfs-badusa.img", "ntfs-badusaoffset.img", "ntfs-zeroattr.img",
                                         "ntfs-attrpast.img", "ntfs-runpast.img", "ntfs-runsbeyond.img",
                                         "ntfs-parentloop.img", "ntfs-selfparent.img", "ntfs-badext.img",
                                         "ntfs-hugemft.img", "ntfs-longname.img"),
                         [](const auto& info) {
                             std::string s = info.param;
                             for (auto& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// A $MFT claiming 1 TiB in a 4 MiB image: saving the whole volume writes only what exists and
// skips the metadata files, instead of filling the destination with invented zeros.
TEST(NtfsVolume, SavingTheRootWritesNoMoreThanTheVolumeHolds) {
    Opened o("ntfs-hugemft.img");
    ASSERT_TRUE(o.openResult == 0 || o.openResult == 9);
    TempDir tmp;
    // The third argument is true here, the same value used for the single-file saves.
    const int64_t written = o.volume->RecycleEntry(o.volume->RootEntry(), tmp.path(), true);
    uintmax_t on_disk = 0;
    for (auto& f : fs::recursive_directory_iterator(tmp.path())) {
        // rfind("$", 0) returns 0 only when the name starts with '$', so no metadata file may be
        // written.
        EXPECT_NE(f.path().filename().string().rfind("$", 0), 0u) << f.path();
        if (f.is_regular_file()) on_disk += f.file_size();
    }
    const auto image = fs::file_size(FixtureImage("ntfs-hugemft.img"));
    EXPECT_GT(written, 0);
    EXPECT_LE(on_disk, image);
    // The count RecycleEntry returns must equal the bytes actually on disk, and both must stay
    // within the image's size.
    EXPECT_EQ(uintmax_t(written), on_disk);
}

TEST(NtfsVolume, HostileNameStaysInsideTheDestination) {
    Opened o("ntfs-longname.img");
    ASSERT_TRUE(o.openResult == 0 || o.openResult == 9);
    TempDir tmp;
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    for (auto* it : List(*o.volume, Options(5, -1, true)))
        if (!it->bisDirectory) o.volume->RecycleEntry(it, dest, true);
    // Walks the parent of dest, so a file written beside dest also shows up. A relative path that
    // starts with ".." lies outside dest.
    for (auto& f : fs::recursive_directory_iterator(tmp.path())) {
        const auto rel = fs::relative(f.path(), dest);
        EXPECT_NE(*rel.begin(), fs::path("..")) << "written outside the destination: " << f.path();
    }
    const json m = RawManifest("ntfs-longname");
    const auto& d = m["damaged_records"][0];
    bool found = false;
    // The damaged record's data must appear as a file directly in dest. Its content hash
    // identifies it, because its name is changed.
    for (auto& f : fs::directory_iterator(dest))
        if (fs::is_regular_file(f) && Sha256File(f.path()) == d["sha256"].get<std::string>()) found = true;
    EXPECT_TRUE(found) << "the file with the hostile name is written under a safe name";
}

// ---------------------------------------------------------------------------------------------
// Hostile sizes and VCN ranges: one field of a sound image changed in memory.

namespace {

// The whole fixture image as bytes, ready to be changed in memory and opened through
// OwnedMemorySource.
std::vector<std::byte> ImageBytes(const std::string& image) {
    std::ifstream in(FixtureImage(image), std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(raw.size());
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
}

// Offset in `img` of the unnamed non-resident $DATA attribute of MFT record `n` (the small
// fixtures keep $MFT in one run).
size_t DataAttributeOf(const std::vector<std::byte>& img, int64_t n) {
    const Bytes b(img);
    // C is bytes per cluster. Boot byte 0x40, read as a signed value, gives the MFT record size: a
    // positive value counts clusters, a negative one gives 2^-value bytes, e.g. -10 gives 1024.
    const size_t C = size_t(LE<uint16_t>(b, 0x0B)) * LE<uint8_t>(b, 0x0D);
    const int8_t per = int8_t(LE<uint8_t>(b, 0x40));
    const size_t recSize = per > 0 ? C * size_t(per) : size_t{1} << -per;
    // Record n's offset is the MFT's start cluster times C plus n record sizes, which holds only
    // while $MFT is one contiguous run.
    const size_t rec = size_t(LE<uint64_t>(b, 0x30)) * C + size_t(n) * recSize;
    EXPECT_EQ(std::memcmp(img.data() + rec, "FILE", 4), 0);
    EXPECT_EQ(LE<uint32_t>(b, rec + 0x2C), uint32_t(n));
    // Walks the attributes from the first-attribute offset at 0x14. An end marker of 0xFFFFFFFF or
    // a zero length stops the walk, and the bound keeps reads inside the record.
    for (size_t off = rec + LE<uint16_t>(b, rec + 0x14); off + 16 < rec + recSize;) {
        const uint32_t type = LE<uint32_t>(b, off), len = LE<uint32_t>(b, off + 4);
        if (type == 0xFFFFFFFF || len == 0) break;
        // Type 0x80 is $DATA. Header byte 8 = 1 means non-resident, and byte 9 = 0 means no name.
        if (type == 0x80 && LE<uint8_t>(b, off + 8) == 1 && LE<uint8_t>(b, off + 9) == 0) return off;
        off += len;
    }
    // On failure this returns offset 0, so the caller's write lands at the start of the image.
    ADD_FAILURE() << "record " << n << " has no non-resident unnamed $DATA";
    return 0;
}

// Sets a 64-bit field of that attribute; the field must not hold an update-sequence slot.
void SetField(std::vector<std::byte>& img, int64_t record, size_t field, uint64_t value) {
    // Non-resident header fields used by these tests: 0x10 starting VCN, 0x18 last VCN, 0x28
    // allocated size, 0x30 data size, 0x38 initialized size.
    const size_t at = DataAttributeOf(img, record) + field;
    // A field starting in the last eight bytes of a 512-byte block is refused. The final two bytes
    // of each block are update-sequence slots, and a change there would break the record's check.
    ASSERT_FALSE(at % 512 >= 504) << "field overlaps a sector's update-sequence slot";
    // Written little-endian, lowest byte first, as NTFS stores it.
    for (int i = 0; i < 8; ++i) img[at + size_t(i)] = std::byte(value >> (8 * i));
}

// Finds a manifest entry by record number and path. When none matches it throws, and gtest reports
// the uncaught exception as a test failure.
const json& Entry(const json& m, int64_t record, const char* path) {
    for (const auto& e : m["entries"])
        if (Num(e, "mft", "mft_record") == record && e["path"] == path) return e;
    throw std::runtime_error(std::string("no manifest entry ") + path);
}

// Reads the whole stream in 64 KiB chunks until Read returns 0 or less. `failed` reports whether
// the last read failed, which tells a short stream apart from a truncated one. The item must have
// a stream in Reserved3.
std::vector<char> ReadAll(PItemData item, bool& failed) {
    ByteStream* s = static_cast<EntryStream*>(item->Reserved3)->Stream();
    std::vector<char> data, buf(65536);
    s->Seek(0, SeekOrigin::Begin);
    for (int64_t n; (n = s->Read(buf.data(), int64_t(buf.size()))) > 0;) data.insert(data.end(), buf.begin(), buf.begin() + n);
    failed = s->LastReadFailed();
    return data;
}

// 2^63 - 1, the largest value a signed 64-bit size can hold.
constexpr uint64_t kMax63 = uint64_t(INT64_MAX);

}  // namespace

// A last VCN of 2^63 - 1 made the VCN arithmetic wrap and the copy spin without end: the
// extent now ends with its runs, so the file is read in full, live or deleted.
TEST(NtfsHostileSizes, LastVcnAtTheTopOfTheRangeStillSaves) {
    const json m = RawManifest("ntfs");
    // One deleted file (87) and one live file (75), so the item is looked up in both listings
    // together.
    for (auto [record, path] : {std::pair<int64_t, const char*>{87, "Trash\\gone-nonres.bin"},
                                {75, "Documents\\Reports\\2023\\big.bin"}}) {
        SCOPED_TRACE(path);
        auto img = ImageBytes("ntfs.img");
        // Header offset 0x18 is the last VCN.
        SetField(img, record, 0x18, kMax63);
        Opened o(OwnedMemorySource(std::move(img)));
        ASSERT_EQ(o.openResult, 0);
        auto all = List(*o.volume, Options(5, -1, true));
        auto deleted = List(*o.volume, Options(-2));
        all.insert(all.end(), deleted.begin(), deleted.end());
        PItemData item = FindItem(all, o.Root() + ToUtf16(path), u"");
        ASSERT_NE(item, nullptr);
        TempDir tmp;
        const fs::path file = SaveOne(*o.volume, item, tmp.path(), u"");
        const json& e = Entry(m, record, path);
        EXPECT_EQ(Sha256File(file), e["sha256"].get<std::string>());
    }
}

// A declared length past what the runs describe: the read ends where the runs end, flagged,
// instead of handing out zeros for bytes nobody knows.
TEST(NtfsHostileSizes, ReadPastTheRunsIsShortAndFlagged) {
    const json m = RawManifest("ntfs");
    const json& e = Entry(m, 87, "Trash\\gone-nonres.bin");
    auto img = ImageBytes("ntfs.img");
    // Allocated, data and initialized size are all set to 400000, while the runs still cover only
    // ten 4096-byte clusters.
    for (size_t field : {0x28, 0x30, 0x38}) SetField(img, 87, field, 400000);
    Opened o(OwnedMemorySource(std::move(img)));
    ASSERT_EQ(o.openResult, 0);
    PItemData item = FindItem(List(*o.volume, Options(-2)), o.Root() + u"Trash\\gone-nonres.bin", u"");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(int64_t(item->lStreamDataSize), 400000);
    bool failed = false;
    const auto data = ReadAll(item, failed);
    EXPECT_TRUE(failed);
    // 10 × 4096 = 40960 bytes come back, the rest is missing, and the read is flagged. The first
    // 40000 bytes must match the manifest hash of the real file.
    ASSERT_EQ(data.size(), size_t{10} * 4096) << "the ten clusters of its runs";
    EXPECT_EQ(Sha256Hex(data.data(), 40000), e["sha256"].get<std::string>());
}

// Sizes of 2^63 - 1 overflowed the folder totals.  A plain stream cannot be larger than the
// volume and is cut to it; sparse and compressed ones may be, and their sums saturate.
TEST(NtfsHostileSizes, ImpossibleSizesNeitherWrapNorPassTheVolume) {
    auto img = ImageBytes("ntfs.img");
    // Only allocated size (0x28) and data size (0x30) are changed.
    for (int64_t record : {76, 104, 81, 82})  // Media: two plain files; Special: sparse, compressed
        for (size_t field : {0x28, 0x30}) SetField(img, record, field, kMax63);
    Opened o(OwnedMemorySource(std::move(img)));
    ASSERT_EQ(o.openResult, 0);
    // Volume size in bytes, used as the cap for a plain stream.
    const int64_t volumeBytes = o.volume->Volume_Data().TotalClusters * o.volume->Volume_Data().BytesPerCluster;
    auto root = List(*o.volume, Options(5));
    PItemData media = nullptr, special = nullptr;
    for (auto* it : root) {
        if (S(it->strFileName) == u"Media") media = it;
        if (S(it->strFileName) == u"Special") special = it;
    }
    ASSERT_TRUE(media && special);
    for (auto* it : List(*o.volume, Options(70, 1))) {
        const std::u16string name = S(it->strFileName);
        if (name == u"clip.bin" || name == u"newer.bin") {
            EXPECT_EQ(int64_t(it->lStreamDataSize), volumeBytes);
        }
    }
    // Media's total holds its two capped files, each the size of the volume, plus its other
    // contents, so it lies between two and three volume sizes.
    EXPECT_GE(int64_t(media->lFolderTotalSize), 2 * volumeBytes);
    EXPECT_LE(int64_t(media->lFolderTotalSize), 3 * volumeBytes);
    // Special holds the sparse and compressed files, whose sizes are not capped, so Special's
    // total saturates at INT64_MAX and so does the root's.
    EXPECT_EQ(int64_t(special->lFolderTotalSize), INT64_MAX);
    EXPECT_EQ(int64_t(o.volume->RootEntry()->lFolderTotalSize), INT64_MAX);
}

// A truncated copy: what lies past the end of the source has quality 0 and reads as an error;
// what is partly there reads as far as the source goes.
TEST(NtfsHostileSizes, DataPastTheEndOfATruncatedImage) {
    const json m = RawManifest("ntfs");
    auto img = ImageBytes("ntfs.img");
    const auto& big = Entry(m, 75, "Documents\\Reports\\2023\\big.bin");
    const auto& clip = Entry(m, 76, "Media\\clip.bin");
    const auto& newer = Entry(m, 104, "Media\\newer.bin");
    const int64_t bigFirst = big["first_cluster"].get<int64_t>();
    // clip.bin must start after all 49 clusters of big.bin, and newer.bin must end before big.bin
    // starts. Cutting the image inside big.bin then loses clip.bin entirely and leaves newer.bin
    // whole.
    ASSERT_GE(clip["first_cluster"].get<int64_t>(), bigFirst + 49) << "layout the test relies on";
    ASSERT_LT(newer["first_cluster"].get<int64_t>() + 8, bigFirst);
    // An untouched copy, used to compare the bytes that can still be read.
    std::vector<std::byte> full = img;
    // Cut after cluster bigFirst + 9, so 10 × 4096 = 40960 bytes of big.bin remain.
    img.resize(size_t(bigFirst + 10) * 4096);  // ten of big.bin's 49 clusters remain
    Opened o(OwnedMemorySource(std::move(img)));
    ASSERT_EQ(o.openResult, 0);
    auto all = List(*o.volume, Options(5, -1, true));
    struct Case {
        const char* path;
        int quality;
        size_t bytes;
    };
    // clip.bin: nothing left, quality 0. big.bin: 10 of its 49 clusters left, quality 20, 40960
    // bytes. newer.bin: whole, quality 99, 30000 bytes.
    for (const Case& c : {Case{"Media\\clip.bin", 0, 0}, Case{"Documents\\Reports\\2023\\big.bin", 20, 40960},
                          Case{"Media\\newer.bin", 99, 30000}}) {
        SCOPED_TRACE(c.path);
        PItemData item = FindItem(all, o.Root() + ToUtf16(c.path), u"");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(int(item->wQuality), c.quality);
        bool failed = false;
        const auto data = ReadAll(item, failed);
        // A read is flagged as failed exactly when fewer bytes come back than the listed size.
        EXPECT_EQ(failed, c.bytes < size_t(item->lStreamDataSize));
        ASSERT_EQ(data.size(), c.bytes);
        // The bytes read must equal the original image from the file's first cluster on, which
        // assumes the file is stored in one run.
        const size_t at = size_t(Entry(m, int64_t(item->lEntryID), c.path)["first_cluster"].get<int64_t>()) * 4096;
        EXPECT_TRUE(data.empty() || std::memcmp(data.data(), full.data() + at, data.size()) == 0);
        // A save keeps the readable part under its .part name and fails; a file with nothing
        // readable leaves nothing behind.
        TempDir tmp;
        const bool whole = c.bytes >= size_t(item->lStreamDataSize);
        // A whole file returns its byte count. A partial save returns -1 and leaves the readable
        // bytes under "name.part". With nothing readable it leaves no file at all.
        EXPECT_EQ(o.volume->RecycleEntry(item, tmp.path(), true), whole ? int64_t(c.bytes) : -1);
        const fs::path kept = tmp.path() / (SafeHostName(item->strFileName) + (whole ? "" : ".part"));
        if (c.bytes > 0)
            EXPECT_EQ(fs::file_size(kept), c.bytes);
        else
            EXPECT_FALSE(fs::exists(kept));
    }
    // A folder save goes on past a file it cannot read (clip.bin comes first in Media).
    PItemData media = FindItem(all, o.Root() + u"Media\\", u"");
    ASSERT_NE(media, nullptr);
    TempDir tmp;
    o.volume->RecycleEntry(media, tmp.path(), true);
    // The folder save continues after clip.bin fails, so newer.bin is saved with its full hash and
    // filler.txt.2 is written too.
    EXPECT_FALSE(fs::exists(tmp.path() / "Media" / "clip.bin"));
    EXPECT_EQ(Sha256File(tmp.path() / "Media" / "newer.bin"), newer["sha256"].get<std::string>());
    EXPECT_TRUE(fs::exists(tmp.path() / "Media" / "filler.txt.2"));
}

// Orphans under a placeholder folder are reachable the way a user browses: the lost entries
// list the placeholder even when only named entries are asked for, and saving it saves them.
TEST(NtfsVolume, LostEntriesReachTheOrphans) {
    Opened o("ntfs.img");
    ASSERT_EQ(o.openResult, 0);
    const json m = RawManifest("ntfs");
    // et_musthavevalidfilename still lists the placeholder. It must be the only lost entry, and it
    // must be a folder.
    auto lost = List(*o.volume, Options(-1, 0, false, false, et_musthavevalidfilename | et_deleted | et_nondeleted));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(S(lost[0]->strFileName), u"Unknown Folder (64_1) ");
    EXPECT_TRUE(lost[0]->bisDirectory);
    // The placeholder's own record and sequence address its children: the two orphans.
    auto children = List(*o.volume, Options(int64_t(lost[0]->lEntryID), int64_t(lost[0]->lEntryIDEx), false, false,
                                      et_musthavevalidfilename | et_deleted | et_nondeleted));
    EXPECT_EQ(children.size(), 2u);
    // Recursively, the orphans come with their folder.
    auto deep = List(*o.volume, Options(-1, 0, true, false, et_musthavevalidfilename | et_deleted | et_nondeleted));
    std::set<std::u16string> names;
    for (auto* it : deep) names.insert(S(it->strFileName));
    EXPECT_EQ(names, (std::set<std::u16string>{u"Unknown Folder (64_1) ", u"orphan.bin", u"orphan-small.txt"}));
    TempDir tmp;
    // Saved with the last argument false, the placeholder yields its two orphans, 20000 + 200
    // bytes. Each must match the manifest entry for its record under "Lost\\".
    EXPECT_EQ(o.volume->RecycleEntry(lost[0], tmp.path(), false), 20000 + 200);
    std::map<std::string, std::string> written;
    for (auto& f : fs::recursive_directory_iterator(tmp.path()))
        if (f.is_regular_file()) written[f.path().filename().string()] = Sha256File(f.path());
    EXPECT_EQ(written["orphan.bin"], Entry(m, 65, "Lost\\orphan.bin")["sha256"].get<std::string>());
    EXPECT_EQ(written["orphan-small.txt"], Entry(m, 66, "Lost\\orphan-small.txt")["sha256"].get<std::string>());
}

// Every numeric field of a stream's attribute header, one at a time, at each boundary value a
// hostile volume can hold, on a live, a deleted, a sparse and a compressed file: the open, every
// listing, the reads and a save of the changed entry end, inside their bounds (the sanitizer
// builds catch any wrap).  What is written never exceeds what the volume can hold.
TEST(NtfsHostileSizes, BoundaryValuesInEveryHeaderField) {
    const auto sound = ImageBytes("ntfs.img");
    // Boot offset 0x28 holds the total sector count. Dividing by 8 gives clusters, assuming eight
    // sectors per cluster.
    const uint64_t clusters = LE<uint64_t>(Bytes(sound), 0x28) / 8;
    // Each value is written at each field's own width, so wide values are truncated: the 1-byte
    // field at 0x22 only sees the lowest byte.
    const uint64_t values[] = {0,           1,           ~uint64_t{0},       0x7FFFFFFF,           0x80000000,
                               0xFFFFFFFF,  kMax63,      sound.size(),       sound.size() + 1,     clusters,
                               clusters + 1};
    struct Field {
        size_t offset, width;
    };
    // Non-resident header fields with their widths: starting VCN, last VCN, run-list offset (2
    // bytes), byte 0x22 (1 byte), allocated, data and initialized size.
    const Field fields[] = {{0x10, 8}, {0x18, 8}, {0x20, 2}, {0x22, 1}, {0x28, 8}, {0x30, 8}, {0x38, 8}};
    TempDir tmp;
    int n = 0;
    // 76 is live, 87 deleted, 81 sparse and 82 compressed. That gives 4 records × 7 fields × 11
    // values = 308 changed images, each opened afresh.
    for (int64_t record : {76, 87, 81, 82}) {
        for (const Field& f : fields) {
            for (uint64_t value : values) {
                SCOPED_TRACE("record " + std::to_string(record) + " field " + std::to_string(f.offset) + " = " +
                             std::to_string(value));
                auto img = sound;
                const size_t at = DataAttributeOf(img, record) + f.offset;
                for (size_t i = 0; i < f.width; ++i) img[at + i] = std::byte(value >> (8 * i));
                Opened o(OwnedMemorySource(std::move(img)));
                ASSERT_EQ(o.openResult, 0);
                // The walker caps items, folders and bytes read, so a hostile size cannot make one
                // case read without limit.
                hostile::VolumeWalker walk(*o.volume, {.maxItems = 1000, .maxFolders = 16, .streamCap = 1 << 16,
                                                  .totalCap = 1 << 20});
                walk.EnumerateAllModes();
                walk.ReadAllStreams();
                for (PItemData it : walk.Result().items) {
                    // Only the first non-folder item of the changed record is saved.
                    if (int64_t(it->lEntryID) != record || it->bisDirectory) continue;
                    const fs::path dir = tmp.path() / std::to_string(n++);
                    const int64_t bytes = o.volume->RecycleEntry(it, dir, true);
                    // -1: some of the file could not be read, and the save says so.
                    EXPECT_GE(bytes, -1);
                    // A successful save cannot write more bytes than the image holds.
                    EXPECT_LE(bytes, int64_t(sound.size()));
                    // Each save folder is removed, so the 308 cases do not pile up output on disk.
                    fs::remove_all(dir);
                    break;
                }
            }
        }
    }
}

#endif  // UNDELIX_HAVE_TEST_SUPPORT
