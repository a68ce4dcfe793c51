// The library's additions, through the shared library only: partitions and drive facts
// against the fixture manifests, the safe-name rule, and the failure texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "enum_options.h"
#include "undelfs.h"

// Packed record fields go to the test macros by value: a reference to one may be misaligned.
template <typename T>
static T Val(T v) { return v; }

namespace {

// The first call, with no buffer, yields the text length; the buffer gets one more byte for the
// terminator, and the second call's return value trims the string to the characters written.
std::string LastError() {
    std::string s(static_cast<size_t>(GetLastErrorText(nullptr, 0)) + 1, '\0');
    s.resize(static_cast<size_t>(GetLastErrorText(s.data(), static_cast<int32_t>(s.size()))));
    return s;
}

// Copies each partition record into the vector passed as user; returning 0 lets the enumeration go
// on, while nonzero would stop it.
uint8_t UNDELFS_CALL Collect(const _PartitionInfo* p, void* user) {
    static_cast<std::vector<_PartitionInfo>*>(user)->push_back(*p);
    return 0;
}

// Counts deleted files only; deleted directories are left out to match the manifest sum below.
uint8_t UNDELFS_CALL CountItem(PItemData item, int64_t, int64_t, void* user) {
    if (!item->bisDirectory && item->bisDeleted) ++*static_cast<int*>(user);
    return 0;
}

TEST(UndelfsApi, PartitionsOfWholeDiskImagesMatchTheirManifests) {
    for (const char* name : {"part-mbr.img", "part-mbr-ext.img", "part-mbr-ebr.img", "part-gpt.img"}) {
        SCOPED_TRACE(name);
        const Manifest m = LoadManifest(name);
        std::vector<_PartitionInfo> parts;
        // Collect is called once per partition in table order, which the index-by-index comparison
        // with the manifest relies on.
        ASSERT_EQ(EnumPartitions(m.ImagePath().c_str(), Collect, &parts), UNDELFS_OK);
        ASSERT_EQ(parts.size(), m.partitions.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto& want = m.partitions[i];
            SCOPED_TRACE(want.index);
            EXPECT_EQ(Val(parts[i].iIndex), want.index);
            // lStart and lSize are signed in the record, while the manifest holds unsigned byte
            // counts.
            EXPECT_EQ(static_cast<uint64_t>(parts[i].lStart), want.start);
            EXPECT_EQ(static_cast<uint64_t>(parts[i].lSize), want.size);
            // Types compare without regard to case, so "0x0C" and "0x0c" match.
            EXPECT_TRUE(strcasecmp(parts[i].szType, want.type.c_str()) == 0) << parts[i].szType;
            // The manifest writes "none" where the record carries an empty file-system name.
            EXPECT_EQ(std::string(parts[i].szFileSystem), want.fs == "none" ? "" : want.fs);
            EXPECT_EQ(std::string(parts[i].szLabel), want.label);

            // Each partition with a file system opens as a volume of its own.
            _EnumResult r{};
            UndelfsHandle h = 0;
            // The third argument picks the partition by its index; -1 elsewhere in these tests
            // opens the whole source.
            OpenVolumeByPath(&r, m.ImagePath().c_str(), want.index, &h, 0, 1, 0, nullptr, nullptr);
            // A partition without a file system must fail with the open-volume code and leave the
            // handle at UNDELFS_NO_VOLUME.
            if (want.fs == "none") {
                EXPECT_EQ(h, UNDELFS_NO_VOLUME);
                EXPECT_EQ(Val(r.errorcode), UNDELFS_ERR_OPEN_VOLUME);
                continue;
            }
            ASSERT_NE(h, UNDELFS_NO_VOLUME) << LastError();
            int deleted = 0;
            _EnumOptions o = undelix::test::EnumOptionsFor(-2, 0, et_deleted);
            EnumSubItems(&r, h, &o, CountItem, &deleted);
            EXPECT_EQ(Val(r.errorcode), 0);
            int want_deleted = 0;
            // Only manifest entries that are deleted and not directories count, mirroring
            // CountItem.
            for (const auto& e : want.entries) want_deleted += e.deleted && !e.dir;
            // A lower bound: the volume may yield more deleted files than the manifest lists.
            EXPECT_GE(deleted, want_deleted);
            EXPECT_EQ(CloseVolume(h), UNDELFS_CLOSED);
        }
    }
}

TEST(UndelfsApi, FactsShowASourceCutShort) {
    const Manifest m = LoadManifest("damaged-truncated.img");
    char letter = 0;
    // MapSource gives the image a drive letter; -1 maps the whole source, not a partition.
    ASSERT_EQ(MapSource(m.ImagePath().c_str(), -1, &letter), UNDELFS_OK);
    _VolumeFacts f{};
    // cbSize must be set before the call; it tells the library how many bytes of the record the
    // caller has.
    f.cbSize = sizeof f;
    ASSERT_EQ(GetVolumeFacts(letter, &f), UNDELFS_OK);
    // The truncated image is 33280 bytes, 65 sectors.
    EXPECT_EQ(Val(f.lSourceSize), 33280);
    // 8095 clusters of one sector each, and the sectors before them.
    EXPECT_GT(Val(f.lVolumeSize), int64_t{8095} * 512);

    // A caller built before lVolumeSize existed passes the shorter size; nothing past it is
    // written.
    std::vector<unsigned char> raw(sizeof(_VolumeFacts) + 8, 0xAB);
    // Only cbSize, the first field and hence the copy to offset 0, and the fields before
    // lVolumeSize are offered; every byte from there on is 0xAB, so any write past the given size
    // shows up in the loop below.
    const uint32_t short_size = offsetof(_VolumeFacts, lVolumeSize);
    std::memcpy(raw.data(), &short_size, sizeof short_size);
    ASSERT_EQ(GetVolumeFacts(letter, reinterpret_cast<_VolumeFacts*>(raw.data())), UNDELFS_OK);
    for (size_t i = short_size; i < raw.size(); ++i) EXPECT_EQ(raw[i], 0xAB) << i;
    EXPECT_EQ(UnmapSource(letter), UNDELFS_OK);
}

// ---- saving -------------------------------------------------------------------------------

namespace fs = std::filesystem;

// A tmpfs of a few pages, for a destination that fills up or refuses writes.  Needs root.
class SmallMount {
public:
    // If mkdtemp fails, dir_ stays empty and nothing is mounted; if mount fails, the directory is
    // left for the destructor to remove and Mounted() is false so the test can print errno.
    SmallMount(unsigned long flags, const char* options) {
        char tmpl[] = "/tmp/undelfs-mount-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        if (::mount("tmpfs", tmpl, "tmpfs", flags, options) == 0) mounted_ = true;
    }
    ~SmallMount() {
        // MNT_DETACH unmounts lazily, so the mount goes even if something still holds it open;
        // rmdir then removes the empty mount point.
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    bool Mounted() const { return mounted_; }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

// One FILE_SAVED or FILE_FAILED report: bytes is what was written, size the file's full length,
// and reason stays empty on success.
struct Outcome {
    int32_t status = 0;
    std::string target, source, reason;
    int64_t bytes = 0, size = 0;
};

struct SaveLog {
    std::vector<Outcome> files;
    // The default -1 never stops the save.
    int stop_after_saved = -1;  // answer "stop" after this many saved files
};

// Converts a zero-terminated UTF-16 text to UTF-8. A high surrogate followed by a low one is
// joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80; an
// unpaired surrogate is encoded as three bytes of its own value.
std::string Utf8(const undelfs_char16* t) {
    std::string out;
    for (; *t; ++t) {
        uint32_t c = *t;
        if (c >= 0xD800 && c < 0xDC00 && t[1] >= 0xDC00 && t[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++t - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

uint8_t UNDELFS_CALL LogOutcomes(int32_t status, const undelfs_char16* data, int64_t cur, int64_t total, void* user) {
    auto* log = static_cast<SaveLog*>(user);
    // Other progress statuses return 0 so the save goes on; only per-file outcomes are logged.
    if (status != UNDELFS_PROGRESS_FILE_SAVED && status != UNDELFS_PROGRESS_FILE_FAILED) return 0;
    Outcome o;
    o.status = status;
    // The three texts follow one another.
    o.target = Utf8(data);
    // UndelfsNextText steps past one terminated text to the next, giving target, source and reason
    // in that order.
    const undelfs_char16* source = UndelfsNextText(data);
    o.source = Utf8(source);
    o.reason = Utf8(UndelfsNextText(source));
    o.bytes = cur;
    o.size = total;
    log->files.push_back(o);
    // Saved files are recounted over the whole log on each report; once the count reaches
    // stop_after_saved the nonzero return asks the save to stop, so 1 stops it at the first saved
    // file.
    int saved = 0;
    for (const auto& f : log->files) saved += f.status == UNDELFS_PROGRESS_FILE_SAVED;
    return log->stop_after_saved >= 0 && saved >= log->stop_after_saved;
}

// Keeps the records of files, not directories, for later SaveEntry calls while the volume stays
// open.
uint8_t UNDELFS_CALL CollectFiles(PItemData i, int64_t, int64_t, void* user) {
    if (!i->bisDirectory) static_cast<std::vector<PItemData>*>(user)->push_back(i);
    return 0;
}

struct OpenImage {
    // Opens the named fixture whole (-1) with LogOutcomes wired to log; root and lost are fetched
    // only when the open succeeds, so both stay null otherwise.
    explicit OpenImage(const char* name, SaveLog* log) {
        _EnumResult r{};
        OpenVolumeByPath(&r, FixtureImage(name).c_str(), -1, &h, 0, 1, 0, LogOutcomes, log);
        if (h != UNDELFS_NO_VOLUME) GetBaseEntries(h, &root, &lost);
    }
    // Closes only a handle the open produced.
    ~OpenImage() {
        if (h != UNDELFS_NO_VOLUME) CloseVolume(h);
    }
    UndelfsHandle h = UNDELFS_NO_VOLUME;
    PItemData root = nullptr, lost = nullptr;
};

// Maps every regular file under dir, at any depth, to its size in bytes.
std::map<fs::path, uintmax_t> RegularFiles(const fs::path& dir) {
    std::map<fs::path, uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path()] = e.file_size();
    return out;
}

// Every file on the destination is one the log accounts for, with the bytes it says.
void ExpectLogMatchesDisk(const SaveLog& log, const fs::path& dest) {
    auto on_disk = RegularFiles(dest);
    for (const auto& f : log.files) {
        SCOPED_TRACE(f.source + " -> " + f.target);
        // rfind at position 0 is a prefix test: the target must lie under dest.
        EXPECT_EQ(f.target.rfind(dest.string() + "/", 0), 0u);
        // Three outcomes: a saved file is complete under its final name; a failure with no bytes
        // written leaves no file; a partial failure keeps its bytes under a .part name.
        if (f.status == UNDELFS_PROGRESS_FILE_SAVED) {
            EXPECT_FALSE(f.target.ends_with(".part"));
            EXPECT_EQ(f.bytes, f.size);
            EXPECT_TRUE(f.reason.empty());
        } else if (f.bytes == 0) {
            EXPECT_EQ(on_disk.count(f.target), 0u);  // nothing left behind
            continue;
        } else {
            EXPECT_TRUE(f.target.ends_with(".part"));
            EXPECT_LT(f.bytes, f.size);
        }
        // Each reported file must exist with exactly the reported size; removing it lets the loop
        // below catch files nobody reported.
        auto it = on_disk.find(f.target);
        ASSERT_NE(it, on_disk.end());
        EXPECT_EQ(static_cast<int64_t>(it->second), f.bytes);
        on_disk.erase(it);
    }
    for (const auto& [path, size] : on_disk) ADD_FAILURE() << "not reported: " << path;
}

TEST(UndelfsApi, SaveEntryReportsEveryFileAndItsBytes) {
    for (const char* name : {"fat16.img", "ntfs.img"}) {
        SCOPED_TRACE(name);
        SaveLog log;
        OpenImage v(name, &log);
        ASSERT_NE(v.h, UNDELFS_NO_VOLUME);
        TempDir out;
        // Saving the root saves the whole tree; the fourth argument is the flag the C test passes
        // as only_deleted, 0 here and 1 in the read-only case.
        const int64_t rc = SaveEntry(v.h, v.root, out.path().u16string().c_str(), 0, LogOutcomes, &log);
        int64_t sum = 0;
        for (const auto& f : log.files) {
            EXPECT_EQ(f.status, UNDELFS_PROGRESS_FILE_SAVED) << f.target << ": " << f.reason;
            sum += f.bytes;
        }
        EXPECT_GT(log.files.size(), 20u);
        // The return value is the total bytes written, the sum of the per-file bytes.
        EXPECT_EQ(rc, sum);
        ExpectLogMatchesDisk(log, out.path());
    }
}

TEST(UndelfsApi, AFullOrReadOnlyDestinationFailsTheSaveAndSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    for (const char* name : {"fat16.img", "ntfs.img"}) {
        SCOPED_TRACE(name);
        {
            // Far less room than the volume holds: some files fit, one is cut, the rest fail.
            SmallMount full(0, "size=64k");
            // errno is left over from the failed mount() call in SmallMount.
            ASSERT_TRUE(full.Mounted()) << std::strerror(errno);
            SaveLog log;
            OpenImage v(name, &log);
            ASSERT_NE(v.h, UNDELFS_NO_VOLUME);
            // A save with any failed file returns -1 rather than a byte count.
            EXPECT_EQ(SaveEntry(v.h, v.root, full.path().u16string().c_str(), 0, LogOutcomes, &log), -1);
            size_t saved = 0, failed = 0;
            for (const auto& f : log.files) {
                if (f.status == UNDELFS_PROGRESS_FILE_SAVED) {
                    ++saved;
                } else {
                    ++failed;
                    // The reason is the system's strerror text for ENOSPC.
                    EXPECT_EQ(f.reason, "No space left on device") << f.target;
                }
            }
            EXPECT_GT(saved, 0u);
            EXPECT_GT(failed, 0u);
            ExpectLogMatchesDisk(log, full.path());
        }
        {
            // One deleted file into a folder nobody may write: a failure, and nothing there.
            SmallMount ro(MS_RDONLY, "size=64k");
            ASSERT_TRUE(ro.Mounted()) << std::strerror(errno);
            SaveLog log;
            OpenImage v(name, &log);
            std::vector<PItemData> deleted;
            _EnumOptions o = undelix::test::EnumOptionsFor(-2, 0, et_deleted);
            _EnumResult r{};
            EnumSubItems(&r, v.h, &o, CollectFiles, &deleted);
            ASSERT_FALSE(deleted.empty());
            // Saving one deleted file into a read-only mount yields exactly one outcome,
            // FILE_FAILED.
            EXPECT_EQ(SaveEntry(v.h, deleted[0], ro.path().u16string().c_str(), 1, LogOutcomes, &log), -1);
            ASSERT_EQ(log.files.size(), 1u);
            EXPECT_EQ(log.files[0].status, UNDELFS_PROGRESS_FILE_FAILED);
            EXPECT_EQ(log.files[0].reason, "Read-only file system");
            // The would-be target lies directly in the mount point, and the mount stays empty.
            EXPECT_EQ(fs::path(log.files[0].target).parent_path(), ro.path());
            EXPECT_TRUE(fs::is_empty(ro.path()));
        }
    }
}

TEST(UndelfsApi, AStopAnswerEndsTheSaveAfterTheFileItHeardOf) {
    SaveLog log;
    // Stop after the first saved file.
    log.stop_after_saved = 1;
    OpenImage v("fat16.img", &log);
    TempDir out;
    // A stop answer also makes SaveEntry return -1.
    EXPECT_EQ(SaveEntry(v.h, v.root, out.path().u16string().c_str(), 0, LogOutcomes, &log), -1);
    // Only the file whose report triggered the stop is logged and written; no later file is begun.
    ASSERT_EQ(log.files.size(), 1u);
    EXPECT_EQ(RegularFiles(out.path()).size(), 1u);
    ExpectLogMatchesDisk(log, out.path());
}

TEST(UndelfsApi, SourceAndPartitionFailuresSayWhy) {
    char letter = 0;
    // Mapping a missing path fails, and the error text carries the system's reason.
    EXPECT_EQ(MapSource("/nonexistent/disk.img", -1, &letter), UNDELFS_ERR_OPEN_VOLUME);
    EXPECT_NE(LastError().find("No such file"), std::string::npos) << LastError();

    const auto mbr = FixtureImage("part-mbr.img");
    // Partition 9 does not exist on the two-partition image, so the argument is refused and the
    // text lists the valid indices.
    EXPECT_EQ(MapSource(mbr.c_str(), 9, &letter), UNDELFS_ERR_INVALID_ARGUMENT);
    EXPECT_NE(LastError().find("partitions: 1, 2"), std::string::npos) << LastError();

    // The whole disk is no volume; the reason names its partitions.
    _EnumResult r{};
    UndelfsHandle h = 0;
    // Opening the partitioned disk whole fails, and the text mentions the partition table.
    OpenVolumeByPath(&r, mbr.c_str(), -1, &h, 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(h, UNDELFS_NO_VOLUME);
    EXPECT_EQ(Val(r.errorcode), UNDELFS_ERR_OPEN_VOLUME);
    EXPECT_NE(LastError().find("partition table"), std::string::npos) << LastError();

    std::vector<_PartitionInfo> parts;
    EXPECT_EQ(EnumPartitions("/nonexistent/disk.img", Collect, &parts), UNDELFS_ERR_OPEN_VOLUME);
    // A null callback is refused as an invalid argument.
    EXPECT_EQ(EnumPartitions(mbr.c_str(), nullptr, nullptr), UNDELFS_ERR_INVALID_ARGUMENT);
}

TEST(UndelfsApi, DriveFactsMatchTheManifests) {
    for (const char* name : {"fat12.img", "fat16.img", "fat32.img", "ntfs.img"}) {
        SCOPED_TRACE(name);
        const Manifest m = LoadManifest(name);
        char letter = 0;
        ASSERT_EQ(MapSource(m.ImagePath().c_str(), -1, &letter), UNDELFS_OK);
        _VolumeFacts f{};
        // cbSize is still zero from the value-initialization, so the call is refused.
        EXPECT_EQ(GetVolumeFacts(letter, &f), UNDELFS_ERR_INVALID_ARGUMENT);  // cbSize not set
        f.cbSize = sizeof f;
        ASSERT_EQ(GetVolumeFacts(letter, &f), UNDELFS_OK);
        EXPECT_EQ(std::string(f.szFileSystem), m.fs);
        EXPECT_EQ(std::string(f.szLabel), m.label);
        EXPECT_EQ(Val(f.dwBytesPerCluster), m.cluster_size);
        // -1 because the image was mapped whole, not as a partition.
        EXPECT_EQ(Val(f.iPartition), -1);
        // A whole image holds its whole volume.
        EXPECT_GT(Val(f.lVolumeSize), 0);
        // The volume fits inside the source, unlike the truncated image above.
        EXPECT_LE(Val(f.lVolumeSize), Val(f.lSourceSize));
        EXPECT_EQ(Val(f.lSourceSize), static_cast<int64_t>(m.image_size));
        EXPECT_EQ(UnmapSource(letter), UNDELFS_OK);
        // A second unmap finds no mapping, and facts for the freed letter fail with the
        // open-volume code.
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
    // Rules shown by the cases: "." and ".." become "_", trailing spaces are trimmed, slashes,
    // backslashes and tabs become "_", and non-ASCII letters come out as UTF-8 (Ü as C3 9C).
    for (const auto& c : cases) {
        char buf[300];
        // The return value is the length of the UTF-8 name produced.
        const int32_t n = GetSafeFileName(c.name.c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.want);
    }
    // Long names are cut to 255 bytes, keeping the extension; a short buffer gets a prefix.
    const std::u16string longname = std::u16string(300, u'x') + u".jpg";
    char buf[400];
    const int32_t n = GetSafeFileName(longname.c_str(), buf, sizeof buf);
    // 304 characters are cut to 255 bytes: 251 x's and then ".jpg", so the extension starts at
    // index 251.
    EXPECT_EQ(n, 255);
    EXPECT_EQ(std::string(buf).substr(251), ".jpg");
    char small[8];
    // The return is the full length 9 though the 8-byte buffer holds only the first 7 bytes and a
    // terminator.
    EXPECT_EQ(GetSafeFileName(u"photo.jpg", small, sizeof small), 9);
    EXPECT_STREQ(small, "photo.j");
}

}  // namespace
