// The flat C API of libundelfs.  Each export is a thin forwarder onto CommonVolume; nothing
// thrown inside may cross this boundary, so every body runs under Guard.
#include "undelfs.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "boot_sector.h"
#include "carve/carved_tree.h"
#include "common_volume.h"
#include "drive_infos.h"
#include "exfat/exfat_format.h"
#include "exfat/exfat_volume.h"
#include "fat/fat_format.h"
#include "fat/fat_volume.h"
#include "log.h"
#include "ntfs/ntfs_volume.h"
#include "partition/partition_table.h"
#include "platform/source.h"
#include "text.h"
#include "unique_name.h"

#ifndef UNDELFS_VERSION
#define UNDELFS_VERSION "0.0.0"
#endif

using namespace undelix;

namespace {

// Each calling thread sees only its own last message, so GetLastErrorText reports the failure of a
// call made on that same thread. Nothing in this file clears it, so a message stays until the next
// SetError on that thread.
thread_local std::string t_last_error;

void SetError(std::string text) {
    Log(text);
    t_last_error = std::move(text);
}

// Runs `body`; any escaping exception becomes `fallback` and a log line.
template <typename R, typename F>
R Guard(const char* where, R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            SetError(std::string(where) + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            SetError(std::string(where) + ": unknown failure");
        } catch (...) {
        }
    }
    return fallback;
}

// Zero and UNDELFS_NO_VOLUME both mean no volume. Any other value is converted straight back into
// the CommonVolume pointer that OpenWithFlags handed out, with no lookup or validation.
CommonVolume* Volume(UndelfsHandle h) {
    if (h == 0 || h == UNDELFS_NO_VOLUME) return nullptr;
    return reinterpret_cast<CommonVolume*>(h);
}

// The tree of files found by content when `entry` is one of its records, else null.
carve::CarvedTree* CarvedOwner(CommonVolume* vol, const _ItemData* entry) {
    // Records found by content belong to the carved tree, not to the file system. Each per-entry
    // export asks this first and routes such records to the tree.
    carve::CarvedTree* tree = vol ? vol->Carved() : nullptr;
    return tree && tree->Owns(entry) ? tree : nullptr;
}

// Letters that OpenVolumeByPath mapped itself, released again by CloseVolume.
std::mutex g_owned_mutex;
// Holds one entry per volume that OpenVolumeByPathEx opened on a drive letter it mapped itself.
// CloseVolume removes the entry and unmaps that letter. The mutex guards the map because opens and
// closes may run on different threads.
std::map<CommonVolume*, char16_t> g_owned_letters;

// Backs up from the cut point past UTF-8 continuation bytes (10xxxxxx). For example, "héllo" with
// size 3 starts at n=2, where 0xA9 is a continuation byte, drops back to n=1, and stores "h" plus
// the terminator.
void CopyText(char* dst, size_t size, std::string_view text) {
    if (size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    // Never cut a UTF-8 sequence in half.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Returns the full text length in bytes, not the number copied, and caps it at INT32_MAX. A caller
// can pass a null buffer to learn the size, then retry with length+1 bytes; a result at or above
// `size` means the text was cut.
int32_t CopyOut(const std::string& text, char* buffer, int32_t size) {
    if (buffer && size > 0) CopyText(buffer, static_cast<size_t>(size), text);
    return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// A negative `partition` selects the whole file. Otherwise the partition table is read and the
// matching index opens a window of p.start/p.size bytes. `code` is written only on failure.
std::shared_ptr<VolumeSource> OpenSource(const char* path, int32_t partition, int32_t& code) {
    SourceError err;
    auto whole = OpenFileSource(path, 0, std::nullopt, &err);
    if (!whole) {
        SetError(err.message);
        code = UNDELFS_ERR_OPEN_VOLUME;
        return nullptr;
    }
    if (partition < 0) return whole;
    const PartitionTable table = ReadPartitionTable(*whole);
    std::string known;
    for (const auto& p : table.partitions) {
        if (p.index == partition) {
            auto window = OpenFileSource(path, p.start, p.size, &err);
            if (!window) {
                SetError(err.message);
                code = UNDELFS_ERR_OPEN_VOLUME;
                return nullptr;
            }
            window->PartitionIndex = partition;
            return window;
        }
        known += (known.empty() ? "" : ", ") + std::to_string(p.index);
    }
    // The message lists the indices that do exist, e.g. "disk.img has no partition 3 (partitions:
    // 1, 2)". With no table it says so instead.
    SetError(std::string(path) + " has no partition " + std::to_string(partition) +
             (known.empty() ? " (no partition table)" : " (partitions: " + known + ")"));
    code = UNDELFS_ERR_INVALID_ARGUMENT;
    return nullptr;
}

// The volume's extent as its boot sector declares it; 0 when the sector is not FAT or NTFS.
int64_t DeclaredVolumeBytes(VolumeSource& src) {
    // The first 512 bytes are tried as NTFS, then as FAT. exFAT is tried last, reading its own
    // boot region from the source.
    std::vector<std::byte> s(512);
    if (src.Size() < s.size() || !src.ReadAt(0, s.data(), s.size())) return 0;
    if (const auto n = ParseNtfsBoot(s)) {
        // Refuses a product that would pass INT64_MAX and returns 0 instead. For example,
        // 1,000,000 sectors of 512 bytes gives 512,000,000.
        if (n->total_sectors > static_cast<uint64_t>(INT64_MAX) / n->bytes_per_sector) return 0;
        return static_cast<int64_t>(n->total_sectors * n->bytes_per_sector);
    }
    // Widening to int64 before multiplying keeps the FAT product from overflowing 32 bits.
    if (const auto f = ParseFatBpb(s)) return int64_t{f->total_sectors} * f->bytes_per_sector;
    if (const auto x = exfat::ReadBootRegion(src)) {
        // exFAT stores sector size as a shift. With shift 9 (512-byte sectors), a length of
        // 2,097,152 sectors becomes 2,097,152 << 9 = 1 GiB. A length that would overflow after the
        // shift yields 0.
        if (x->boot.volume_length > static_cast<uint64_t>(INT64_MAX) >> x->boot.sector_shift) return 0;
        return static_cast<int64_t>(x->boot.volume_length << x->boot.sector_shift);
    }
    return 0;
}

// The name of a file system this library does not read, by its signature; empty when none is
// recognised.
std::string OtherFileSystem(VolumeSource& src) {
    // Each probe first checks that the signature lies wholly inside the source, so a short source
    // simply fails to match instead of reading past its end.
    auto at = [&](uint64_t offset, std::string_view magic) {
        std::string got(magic.size(), '\0');
        return offset + magic.size() <= src.Size() && src.ReadAt(offset, got.data(), got.size()) && got == magic;
    };
    if (at(3, "ReFS")) return "ReFS";
    if (at(1024 + 56, "\x53\xEF")) return "ext2/3/4";
    if (at(0, "XFSB")) return "XFS";
    if (at(65536 + 64, "_BHRfS_M")) return "Btrfs";
    if (at(1024, "H+") || at(1024, "HX")) return "HFS+";
    if (at(32, "NXSB")) return "APFS";
    if (at(32769, "CD001")) return "ISO 9660";
    return {};
}

// Why a mapped source holds no volume we can read, for the error text (the caller names the
// source).
std::string WhyNoFileSystem(char16_t letter) {
    // Order matters for the message: a partition table is reported first, then a recognised
    // foreign file system, then the generic text.
    auto src = SourceForDrive(letter);
    if (!src) return "nothing mapped";
    const PartitionTable t = ReadPartitionTable(*src);
    if (!t.partitions.empty()) {
        std::string list;
        for (const auto& p : t.partitions) list += (list.empty() ? "" : ", ") + std::to_string(p.index);
        return "it holds a partition table (partitions " + list + "); choose one partition";
    }
    if (const std::string other = OtherFileSystem(*src); !other.empty())
        return "it holds " + other + ", which is not FAT, exFAT or NTFS";
    return "no FAT, exFAT or NTFS file system found";
}

}  // namespace

namespace {

// OpenVolume with the open flags of OpenVolumeByPathEx.
void OpenWithFlags(_EnumResult* result, char drive, UndelfsHandle* handle, uint8_t extendedscan,
                   uint8_t undeletesupport, uint8_t slowdown, TOnProgressCallback progress, void* userdata,
                   uint32_t flags) {
    // The 0 result is discarded. On an escaping exception, the caller sees the error code preset
    // below and a handle of UNDELFS_NO_VOLUME.
    Guard("OpenVolume", 0, [&] {
        // The handle is cleared first so that every early return and every exception leaves "no
        // volume" behind.
        if (handle) *handle = UNDELFS_NO_VOLUME;
        if (!result || !handle) {
            if (result) result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
            return 0;
        }
        // Preset so that any later return or exception without an explicit code reports a failed
        // open.
        result->errorcode = UNDELFS_ERR_OPEN_VOLUME;
        const char16_t letter = static_cast<char16_t>(static_cast<unsigned char>(drive));
        DriveFsType kind;
        {
            DriveFacts info(letter);
            kind = info.DriveFSType();
        }
        // A code page of 0 leaves the FAT volume on its default. Any other value must be one that
        // fatfmt recognises.
        const int codepage = static_cast<int>((flags & UNDELFS_OPEN_CODEPAGE_MASK) >> UNDELFS_OPEN_CODEPAGE_SHIFT);
        if (codepage != 0 && !fatfmt::KnownOemCodePage(codepage)) {
            SetError("code page " + std::to_string(codepage) + " is not one of 437, 850, 852, 866, 1252");
            result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
            return 0;
        }
        CommonVolume* vol = nullptr;
        // FAT is the fallback for every recognised kind other than NTFS and exFAT. Smart mode and
        // the code page apply only to that branch.
        if (kind == dfst_NTFS) {
            vol = new NtfsVolume();
        } else if (kind == dfst_EXFAT) {
            vol = new ExfatVolume();
        } else if (kind != dfst_UNKNOWN) {
            auto* fat = new FatVolume();
            fat->SetSmartMode((flags & UNDELFS_OPEN_SMART) != 0);
            if (codepage != 0) fat->SetCodePage(codepage);
            vol = fat;
        } else {
            // An unknown file system leaves the preset open error in `result` and records the
            // reason as the error text.
            SetError(WhyNoFileSystem(letter));
            return 0;
        }
        vol->SetSlowDown(slowdown != 0);
        vol->SetCallBackUserData(userdata);
        vol->SetOnProgressCallBack(progress);
        // A search by content during the deep scan needs both the CARVE flag and an extended scan.
        vol->SetCarveWithDeepScan((flags & UNDELFS_OPEN_CARVE) && extendedscan);
        int32_t code;
        // The volume is not yet owned by any handle, so it is deleted here before the exception
        // reaches Guard.
        try {
            code = vol->OpenVolume(letter, extendedscan != 0, undeletesupport != 0);
        } catch (...) {
            delete vol;
            throw;
        }
        // The search by content follows the open on the same worker, or ran beside its deep scan;
        // a volume that opened with damage (9) is searched too, one that did not open is not.  A
        // stopped deep scan keeps what the search beside it found so far.
        if ((flags & UNDELFS_OPEN_CARVE) &&
            (code == UNDELFS_OK || code == UNDELFS_ERR_SECTOR_CORRUPT || vol->CarveStarted())) {
            // The carve result changes the outcome only when it was cancelled. Any other carve
            // result keeps the open code.
            const int32_t carved = vol->CarveFreeSpace();
            if (carved == UNDELFS_CANCELLED) code = UNDELFS_CANCELLED;
        }
        *result = vol->Stats();
        result->errorcode = code;
        // A FAT root problem is reported as error text even though the volume is returned.
        if (auto* fat = dynamic_cast<FatVolume*>(vol); fat && !fat->RootProblem().empty()) SetError(fat->RootProblem());
        *handle = reinterpret_cast<UndelfsHandle>(vol);
        return 0;
    });
}

}  // namespace

extern "C" {

UNDELFS_API void UNDELFS_CALL OpenVolume(_EnumResult* result, char drive, UndelfsHandle* handle,
                                         uint8_t extendedscan, uint8_t undeletesupport, uint8_t slowdown,
                                         TOnProgressCallback progress, void* userdata) {
    // Flags 0 means no search by content, no smart mode and the default code page.
    OpenWithFlags(result, drive, handle, extendedscan, undeletesupport, slowdown, progress, userdata, 0);
}

UNDELFS_API int32_t UNDELFS_CALL CloseVolume(UndelfsHandle handle) {
    // A zero handle is an error, while UNDELFS_NO_VOLUME is treated as already closed. Any
    // escaping exception still reports UNDELFS_CLOSED.
    return Guard("CloseVolume", int32_t{UNDELFS_CLOSED}, [&] {
        if (handle == 0) return int32_t{UNDELFS_ERR_INVALID_HANDLE};
        CommonVolume* vol = Volume(handle);
        if (!vol) return int32_t{UNDELFS_CLOSED};
        char16_t owned = 0;
        {
            // The owned letter is taken out of the map under the lock. It is unmapped only after
            // the volume is deleted, so the volume is gone before its mapped source is.
            std::lock_guard lock(g_owned_mutex);
            if (auto it = g_owned_letters.find(vol); it != g_owned_letters.end()) {
                owned = it->second;
                g_owned_letters.erase(it);
            }
        }
        delete vol;
        if (owned) UnmapDrive(owned);
        return int32_t{UNDELFS_CLOSED};
    });
}

UNDELFS_API void UNDELFS_CALL EnumSubItems(_EnumResult* result, UndelfsHandle handle, PEnumOptions options,
                                           TEnumSubItems_Callback callback, void* userdata) {
    if (!result) return;
    // The value -1 means the enumeration filled `result` itself. A non-negative value is an error
    // code written at the end, and an exception counts as an invalid argument.
    const int32_t failed = Guard("EnumSubItems", int32_t{UNDELFS_ERR_INVALID_ARGUMENT}, [&] {
        CommonVolume* vol = Volume(handle);
        if (!vol) return int32_t{UNDELFS_ERR_INVALID_HANDLE};
        if (!callback || !options || options->cbSize != UNDELFS_ENUMOPTIONS_SIZE) return int32_t{UNDELFS_ERR_INVALID_ARGUMENT};
        vol->SetCallBackUserData(userdata);
        vol->SetOnEnumerateCallBack(callback);
        carve::CarvedTree* carved = vol->Carved();
        // A path, when given, overrides the IDs in `options`. A trailing backslash is appended, so
        // u"Docs" is looked up as u"Docs\\". The carved tree is asked before the file system.
        if (options->strParentFolderPath && options->strParentFolderPath[0] != 0) {
            std::u16string path(options->strParentFolderPath);
            if (path.back() != u'\\') path += u'\\';
            int64_t id = -1, idx = -1;
            if (carved && carved->PathToID(path, id, idx)) {
                // The resolved IDs are written back into the caller's options, so the caller can
                // see which folder was listed.
                options->lParentFolderID = id;
                options->lParentFolderIDEx = idx;
                carved->Enumerate(*options, *result);
                return int32_t{-1};
            }
            const bool found = vol->PathToID(path, id, idx);
            options->lParentFolderID = id;
            options->lParentFolderIDEx = idx;
            // A FAT root legitimately has the identity -1; only an unresolved path is refused.
            const PItemData root = vol->RootEntry();
            const bool is_root = root && id == root->lEntryID && idx == root->lEntryIDEx;
            if (!found || (id == -1 && !is_root)) {
                SetError("no folder " + ToUtf8(path));
                return int32_t{UNDELFS_ERR_INVALID_ARGUMENT};
            }
        }
        // Parent IDs in the carved tree's range are listed by the tree. A volume with no carved
        // tree refuses them.
        if (carve::CarvedTree::IsTreeParent(options->lParentFolderID)) {
            if (!carved) return int32_t{UNDELFS_ERR_INVALID_ARGUMENT};
            carved->Enumerate(*options, *result);
            return int32_t{-1};
        }
        vol->StartEnumeration(options, result);
        return int32_t{-1};
    });
    if (failed >= 0) result->errorcode = failed;
}

UNDELFS_API uint8_t UNDELFS_CALL IsFolderEmpty(UndelfsHandle handle, PItemData entry) {
    // Errors, a null entry and an unknown handle all report "empty" (1).
    return Guard("IsFolderEmpty", uint8_t{1}, [&] {
        CommonVolume* vol = Volume(handle);
        if (carve::CarvedTree* tree = CarvedOwner(vol, entry)) return static_cast<uint8_t>(tree->IsFolderEmpty(entry));
        return static_cast<uint8_t>(vol && entry ? vol->isFolderEmpty(entry) : true);
    });
}

UNDELFS_API uint8_t UNDELFS_CALL HasDeletedChilds(UndelfsHandle handle, PItemData entry) {
    return Guard("HasDeletedChilds", uint8_t{0}, [&] {
        CommonVolume* vol = Volume(handle);
        // For carved records, every child counts as deleted, so this is simply "not empty".
        if (carve::CarvedTree* tree = CarvedOwner(vol, entry)) return static_cast<uint8_t>(!tree->IsFolderEmpty(entry));
        return static_cast<uint8_t>(vol && entry && vol->HasDeletedChilds(entry));
    });
}

UNDELFS_API int32_t UNDELFS_CALL GetSubFolderCount(UndelfsHandle handle, PItemData entry) {
    return Guard("GetSubFolderCount", int32_t{0}, [&] {
        CommonVolume* vol = Volume(handle);
        if (carve::CarvedTree* tree = CarvedOwner(vol, entry)) return tree->SubFolderCount(entry);
        return vol && entry ? vol->SubFolderCount(entry) : int32_t{0};
    });
}

UNDELFS_API void UNDELFS_CALL GetBaseEntries(UndelfsHandle handle, PItemData* root, PItemData* lost) {
    // Either out pointer may be null. An unknown handle writes null to those that are given.
    Guard("GetBaseEntries", 0, [&] {
        CommonVolume* vol = Volume(handle);
        if (root) *root = vol ? vol->RootEntry() : nullptr;
        if (lost) *lost = vol ? vol->UnknownFilesAndFolders() : nullptr;
        return 0;
    });
}

UNDELFS_API int64_t UNDELFS_CALL SaveEntry(UndelfsHandle handle, PItemData entry, const undelfs_char16* destination,
                                           uint8_t onlydeleted, TOnProgressCallback progress, void* userdata) {
    // An unknown handle yields 0, a missing entry or empty destination yields -1, and an exception
    // also yields -1. Otherwise the byte result of the tree or volume save is returned.
    return Guard("SaveEntry", int64_t{-1}, [&] {
        CommonVolume* vol = Volume(handle);
        if (!vol) return int64_t{0};
        if (!entry || !destination || destination[0] == 0) return int64_t{-1};
        vol->SetCallBackUserData(userdata);
        vol->SetOnProgressCallBack(progress);
        const std::filesystem::path dest(ToUtf8(destination));
        if (carve::CarvedTree* tree = CarvedOwner(vol, entry)) return tree->Save(entry, dest);
        // The flag is inverted on the way in: onlydeleted == 0 passes true.
        return vol->RecycleEntry(entry, dest, onlydeleted == 0);
    });
}

UNDELFS_API uint8_t UNDELFS_CALL EntryIsIndirectChildOf(UndelfsHandle handle, PItemData entry, int64_t parentId,
                                                        int64_t parentIdEx) {
    return Guard("EntryIsIndirectChildOf", uint8_t{0}, [&] {
        CommonVolume* vol = Volume(handle);
        if (carve::CarvedTree* tree = CarvedOwner(vol, entry))
            return static_cast<uint8_t>(tree->IsIndirectChildOf(entry, parentId, parentIdEx));
        return static_cast<uint8_t>(vol && entry && vol->EntryIsIndirectChildOf(entry, parentId, parentIdEx));
    });
}

UNDELFS_API PItemData UNDELFS_CALL GetCarvedEntry(UndelfsHandle handle) {
    return Guard("GetCarvedEntry", PItemData{nullptr}, [&] {
        CommonVolume* vol = Volume(handle);
        // Returns null when no search by content has built a carved tree on this volume.
        return vol && vol->Carved() ? vol->Carved()->Base() : PItemData{nullptr};
    });
}

// The version is a string literal with static lifetime; the caller must not free it.
UNDELFS_API const char* UNDELFS_CALL GetLibraryVersion(void) { return UNDELFS_VERSION; }

UNDELFS_API int32_t UNDELFS_CALL GetLastErrorText(char* buffer, int32_t size) {
    // Reads the calling thread's last message, using CopyOut's length convention.
    return Guard("GetLastErrorText", int32_t{0}, [&] { return CopyOut(t_last_error, buffer, size); });
}

UNDELFS_API int32_t UNDELFS_CALL MapSource(const char* path, int32_t partition, char* drive) {
    return Guard("MapSource", int32_t{UNDELFS_ERR_OPEN_VOLUME}, [&] {
        if (!path || !drive) return int32_t{UNDELFS_ERR_INVALID_ARGUMENT};
        int32_t code = 0;
        // The 0 start value of `code` is never returned: OpenSource sets it on every failure path.
        auto src = OpenSource(path, partition, code);
        if (!src) return code;
        // A returned letter of 0 means no free drive letter was left for the source.
        const char16_t letter = MapDrive(src);
        if (!letter) {
            SetError("no free drive letter for " + src->Describe());
            return int32_t{UNDELFS_ERR_OPEN_VOLUME};
        }
        *drive = static_cast<char>(letter);
        return int32_t{UNDELFS_OK};
    });
}

UNDELFS_API int32_t UNDELFS_CALL UnmapSource(char drive) {
    return Guard("UnmapSource", int32_t{UNDELFS_ERR_INVALID_HANDLE}, [&] {
        const char16_t letter = static_cast<char16_t>(static_cast<unsigned char>(drive));
        // A letter with nothing mapped is reported as an invalid handle.
        if (!SourceForDrive(letter)) return int32_t{UNDELFS_ERR_INVALID_HANDLE};
        UnmapDrive(letter);
        return int32_t{UNDELFS_OK};
    });
}

UNDELFS_API void UNDELFS_CALL OpenVolumeByPath(_EnumResult* result, const char* path, int32_t partition,
                                               UndelfsHandle* handle, uint8_t extendedscan, uint8_t undeletesupport,
                                               uint8_t slowdown, TOnProgressCallback progress, void* userdata) {
    // Flags 0 give the same defaults as OpenVolume.
    OpenVolumeByPathEx(result, path, partition, handle, extendedscan, undeletesupport, slowdown, progress, userdata, 0);
}

UNDELFS_API void UNDELFS_CALL OpenVolumeByPathEx(_EnumResult* result, const char* path, int32_t partition,
                                                 UndelfsHandle* handle, uint8_t extendedscan, uint8_t undeletesupport,
                                                 uint8_t slowdown, TOnProgressCallback progress, void* userdata,
                                                 uint32_t flags) {
    Guard("OpenVolumeByPath", 0, [&] {
        // The handle is cleared first, as in OpenWithFlags, so every failure leaves "no volume".
        if (handle) *handle = UNDELFS_NO_VOLUME;
        if (!result || !handle || !path) {
            if (result) result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
            return 0;
        }
        char letter = 0;
        // Going through the exported MapSource keeps its error codes and error text for this call.
        const int32_t mapped = MapSource(path, partition, &letter);
        if (mapped != UNDELFS_OK) {
            result->errorcode = mapped;
            return 0;
        }
        OpenWithFlags(result, letter, handle, extendedscan, undeletesupport, slowdown, progress, userdata, flags);
        CommonVolume* vol = Volume(*handle);
        // A failed open owns no volume, so the letter mapped above is released here.
        if (!vol) {
            UnmapDrive(static_cast<char16_t>(static_cast<unsigned char>(letter)));
            return 0;
        }
        std::lock_guard lock(g_owned_mutex);
        // Recording the letter lets CloseVolume unmap it once the volume is deleted.
        g_owned_letters[vol] = static_cast<char16_t>(static_cast<unsigned char>(letter));
        return 0;
    });
}

UNDELFS_API int32_t UNDELFS_CALL EnumPartitions(const char* path, TEnumPartitions_Callback callback, void* userdata) {
    return Guard("EnumPartitions", int32_t{UNDELFS_ERR_OPEN_VOLUME}, [&] {
        if (!path || !callback) return int32_t{UNDELFS_ERR_INVALID_ARGUMENT};
        SourceError err;
        auto src = OpenFileSource(path, 0, std::nullopt, &err);
        if (!src) {
            SetError(err.message);
            return int32_t{UNDELFS_ERR_OPEN_VOLUME};
        }
        const PartitionTable table = ReadPartitionTable(*src);
        for (const auto& p : table.partitions) {
            _PartitionInfo info{};
            // The structure is zero-filled, so fields for a partition whose window cannot be
            // opened stay 0 or empty.
            info.cbSize = sizeof info;
            info.iIndex = p.index;
            info.lStart = static_cast<int64_t>(p.start);
            info.lSize = static_cast<int64_t>(p.size);
            info.bScheme = static_cast<uint8_t>(p.scheme);
            info.bMbrType = p.mbr_type;
            CopyText(info.szType, sizeof info.szType, p.type);
            CopyText(info.szName, sizeof info.szName, p.name);
            if (auto window = WindowSource(src, p.start, p.size)) {
                const DetectedFileSystem fs = DetectFileSystem(*window);
                info.eFileSystem = fs.kind;
                CopyText(info.szFileSystem, sizeof info.szFileSystem, FileSystemName(fs.kind));
                CopyText(info.szLabel, sizeof info.szLabel, fs.label);
            }
            // A non-zero return from the callback stops the listing with UNDELFS_CANCELLED.
            if (callback(&info, userdata)) return int32_t{UNDELFS_CANCELLED};
        }
        return int32_t{UNDELFS_OK};
    });
}

UNDELFS_API int32_t UNDELFS_CALL GetVolumeFacts(char drive, _VolumeFacts* facts) {
    return Guard("GetVolumeFacts", int32_t{UNDELFS_ERR_OPEN_VOLUME}, [&] {
        // Two layouts are accepted: the full structure, or the prefix that ends just before
        // lVolumeSize.
        constexpr uint32_t kShortFacts = offsetof(_VolumeFacts, lVolumeSize);
        if (!facts || (facts->cbSize != sizeof(_VolumeFacts) && facts->cbSize != kShortFacts))
            return int32_t{UNDELFS_ERR_INVALID_ARGUMENT};
        const uint32_t size = facts->cbSize;
        const char16_t letter = static_cast<char16_t>(static_cast<unsigned char>(drive));
        // Facts are read only for letters that map a source, whether mapped by MapSource or by
        // OpenVolumeByPath.
        auto src = SourceForDrive(letter);
        if (!src) {
            SetError(std::string("drive ") + drive + ": maps nothing");
            return int32_t{UNDELFS_ERR_OPEN_VOLUME};
        }
        const DriveFacts info(letter);
        _VolumeFacts f{};
        f.cbSize = sizeof f;
        f.eFileSystem = info.DriveFSType();
        f.eDriveType = info.DriveType();
        CopyText(f.szFileSystem, sizeof f.szFileSystem, info.FileSystemText());
        f.lTotalSize = info.TotalSizeBytes();
        f.lFreeSize = info.TotalFreeBytes();
        f.dwBytesPerCluster = static_cast<uint32_t>(info.BytesPerCluster());
        f.dwSectorsPerCluster = static_cast<uint32_t>(info.SectorsPerCluster());
        f.lSerial = info.VolumeSerial();
        f.iPartition = src->PartitionIndex;
        f.lOffset = static_cast<int64_t>(src->WindowOffset());
        f.lSourceSize = static_cast<int64_t>(src->Size());
        CopyText(f.szLabel, sizeof f.szLabel, ToUtf8(info.VolumeLabel()));
        CopyText(f.szDisplayName, sizeof f.szDisplayName, ToUtf8(info.DriveLabel()));
        f.lVolumeSize = DeclaredVolumeBytes(*src);
        // The reason for an unknown file system is stored as error text, but the call still
        // returns UNDELFS_OK.
        if (f.eFileSystem == dfst_UNKNOWN) SetError(WhyNoFileSystem(letter));
        // Only `size` bytes are copied back, so a caller with the short layout never has bytes
        // past its structure written. Its own cbSize is restored.
        f.cbSize = size;
        std::memcpy(facts, &f, size);
        return int32_t{UNDELFS_OK};
    });
}

UNDELFS_API int64_t UNDELFS_CALL ReadEntryData(UndelfsHandle handle, PItemData entry, int64_t offset, void* buffer,
                                               int64_t count) {
    return Guard("ReadEntryData", int64_t{-1}, [&] {
        CommonVolume* vol = Volume(handle);
        // Reserved3 carries the entry's EntryStream. A null buffer is allowed only with count 0.
        if (!vol || !entry || !entry->Reserved3 || offset < 0 || count < 0 || (!buffer && count > 0)) return int64_t{-1};
        ByteStream* stream = static_cast<EntryStream*>(entry->Reserved3)->Stream();
        if (!stream) return int64_t{-1};
        // A read at or past the end of the stream returns 0 rather than an error.
        if (count == 0 || offset >= stream->Size()) return int64_t{0};
        if (stream->Seek(offset, SeekOrigin::Begin) != offset) return int64_t{-1};
        const int64_t got = stream->Read(buffer, count);
        // Short reads are allowed. For example, a 100-byte stream read at offset 90 for 20 bytes
        // returns 10. A short read is an error only when the stream reports a failed read.
        if (got < 0 || (got < count && stream->LastReadFailed())) return int64_t{-1};
        return got;
    });
}

// The copy runs outside Guard. It counts UTF-16 units up to the terminator and returns null when
// allocation fails. The copy must be released with FreeText.
UNDELFS_API undelfs_char16* UNDELFS_CALL AllocText(const undelfs_char16* text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    auto* copy = static_cast<undelfs_char16*>(std::malloc((n + 1) * sizeof(undelfs_char16)));
    if (copy) std::memcpy(copy, text, (n + 1) * sizeof(undelfs_char16));
    return copy;
}

// The copy comes from std::malloc, so it is released with std::free.
UNDELFS_API void UNDELFS_CALL FreeText(undelfs_char16* text) { std::free(text); }

UNDELFS_API int32_t UNDELFS_CALL GetSafeFileName(const undelfs_char16* name, char* buffer, int32_t size) {
    return Guard("GetSafeFileName", int32_t{0}, [&] {
        if (!name) return int32_t{0};
        // The returned value follows CopyOut's length convention, and a null name yields 0.
        return CopyOut(SafeHostName(name), buffer, size);
    });
}

}  // extern "C"
