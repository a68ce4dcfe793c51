// The exFAT reader: data streams, folder queries, path lookup, enumeration and saving.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "exfat/exfat_volume.h"
#include "fat/fat_format.h"
#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

using fatfmt::kReadPiece;
using fatfmt::SaturatingAdd;

// ---------------------------------------------------------------------------------------------
// TExfatDataStream

int64_t TExfatDataStream::Size() const { return FEntry->FDataLength; }

int64_t TExfatDataStream::Seek(int64_t offset, SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::Begin: FPosition = offset; break;
        case SeekOrigin::Current: FPosition = SaturatingAdd(FPosition, offset); break;
        case SeekOrigin::End: FPosition = SaturatingAdd(FEntry->FDataLength, offset); break;
    }
    return FPosition;
}

int64_t TExfatDataStream::Read(void* buffer, int64_t count) {
    FFailed = FCancelled = false;
    const int64_t p = FPosition;
    if (p < 0 || count <= 0 || !buffer) return 0;
    const int64_t size = FEntry->FDataLength;
    if (p >= size) return 0;
    const int64_t b = std::min(count, size - p);
    TExfatVolume& v = *FEntry->FVolume;
    auto* dst = static_cast<uint8_t*>(buffer);
    const auto& runs = FEntry->Runs();
    const int64_t bpc = v.BytesPerCluster();
    const int64_t valid = FEntry->FValidDataLength;
    int64_t got = 0;
    size_t r = 0;
    int64_t runStart = 0;
    while (got < b) {
        const int64_t pos = p + got;
        int64_t n;
        if (pos >= valid) {
            // Past the valid length the file was never written: it reads as zeros.
            n = b - got;
            std::memset(dst + got, 0, static_cast<size_t>(n));
        } else {
            while (r < runs.size() && runStart + int64_t{runs[r].second} * bpc <= pos) {
                runStart += int64_t{runs[r].second} * bpc;
                ++r;
            }
            if (r == runs.size()) break;  // the clusters end before the data does
            const int64_t span = runStart + int64_t{runs[r].second} * bpc - pos;
            n = std::min({b - got, span, valid - pos, kReadPiece});
            const uint64_t at = v.ClusterOffset(runs[r].first) + static_cast<uint64_t>(pos - runStart);
            if (!v.ReadVolume(at, dst + got, static_cast<size_t>(n))) break;
        }
        got += n;
        if (v.ReportProgress(0, n, n)) {
            FCancelled = true;
            break;
        }
    }
    if (got < b) FFailed = true;
    FPosition += got;
    return got;
}

// ---------------------------------------------------------------------------------------------
// Folder queries

bool TExfatVolume::isFolderEmpty(PItemData entry) {
    const TExfatEntry* n = Locate(entry);
    return !n || !n->FHasFiles;
}

bool TExfatVolume::HasDeletedChilds(PItemData entry) {
    const TExfatEntry* n = Locate(entry);
    return n && n->FHasDeleted;
}

int32_t TExfatVolume::SubFolderCount(PItemData entry) {
    const TExfatEntry* n = Locate(entry);
    if (!n) return 0;
    return static_cast<int32_t>(
        std::count_if(n->FChildren.begin(), n->FChildren.end(), [](const TExfatEntry* c) { return c->FIsDirectory; }));
}

bool TExfatVolume::EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) {
    const TExfatEntry* e = Locate(entry);
    if (!e) return false;
    for (const TExfatEntry* p = e->FParent; p; p = p->FParent)
        if (p->FEntrySector == parentId && (parentIdEx == -1 || p->FEntryOffset == static_cast<int32_t>(parentIdEx)))
            return true;
    return false;
}

bool TExfatVolume::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) {
    id = -1;
    idx = -1;
    const std::u16string want = ToUpper16(path);
    bool found = false;
    ForEachNode([&](TExfatEntry* n) {
        if (found || n->FPathLength + 1 < want.size() || n->FPathLength > want.size()) return;
        const std::u16string& full = n->FullPath();
        const bool slash = n->FIsDirectory && (full.empty() || full.back() != u'\\');
        if (full.size() + slash != want.size()) return;
        if (slash && want.back() != u'\\') return;
        if (ToUpper16(full) != std::u16string_view(want).substr(0, full.size())) return;
        id = n->FEntrySector;
        idx = n->FEntryOffset;
        found = true;
    });
    return found;
}

void TExfatVolume::ListedDeletedFirstClusters(std::vector<int64_t>& out) {
    ForEachNode([&](TExfatEntry* n) {
        if (n->FIsDeleted && !n->FIsDirectory && n->FDataLength > 0 && IsHeapCluster(n->FFirstCluster))
            out.push_back(n->FFirstCluster);
    });
}

// ---------------------------------------------------------------------------------------------
// Enumeration

void TExfatVolume::FillItemData(TExfatEntry* N) {
    _ItemData* d = N->Data();
    d->cbSize = sizeof(_ItemData);
    d->lEntryID = N->FEntrySector;
    d->lEntryIDEx = N->FEntryOffset;
    if (const TExfatEntry* p = N->FParent) {
        d->lParentFolderID = p->FEntrySector;
        d->lParentFolderIDEx = p->FEntryOffset;
    } else {
        d->lParentFolderID = -1;
        d->lParentFolderIDEx = -1;
    }
    d->bisDirectory = N->FIsDirectory;
    d->bisDeleted = N->FIsDeleted;
    d->lCreateTime = N->FCreateTime;
    d->lModifiedTime = N->FModifiedTime;
    d->lLastReadTime = N->FAccessTime;
    d->dwFileFlags = N->FAttributes;
    d->lStreamDataSize = N->FIsDirectory ? 0 : N->FDataLength;
    d->lFolderBaseSize = N->FBaseSize;
    d->lFolderTotalSize = N->FTotalSize;
    d->wQuality = N->FQuality;
    d->strFileName = N->FName.data();
    d->strFolder = N->Folder().c_str();
    d->strFullPath = N->FullPath().c_str();
    d->strDataStreamName = nullptr;
    d->Reserved3 = FUndeleteSupport && !N->FIsDirectory ? N->CommonStream() : nullptr;
}

void TExfatVolume::StartEnumeration(PEnumOptions options, _EnumResult* result) {
    if (!result) return;
    *result = {};
    if (!options || !FRoot) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    if (options->lParentFolderID == -2) {
        options->eEnumType = et_deleted;
        options->bRecurseFolders = 1;
    }
    TExfatEntry* start = (options->lParentFolderID == -1 || options->lParentFolderID == -2)
                             ? FRoot
                             : EntryAt(options->lParentFolderID, static_cast<int32_t>(options->lParentFolderIDEx));
    if (!start) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    const std::u16string_view maskText =
        options->strWildMask && options->strWildMask[0] ? std::u16string_view(options->strWildMask) : u"*";
    const MaskMatcher mask(maskText);
    result->errorcode = EnumerateEntries(start, *options, mask, *result) ? UNDELFS_OK : UNDELFS_CANCELLED;
}

bool TExfatVolume::EnumerateEntries(TExfatEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                                    _EnumResult& result) {
    // Depth-first without recursion; a folder's descendants are reported before the folder.
    struct Frame {
        TExfatEntry* D;
        size_t i;
        bool descended;
    };
    const int64_t parent = options.lParentFolderID;
    std::vector<Frame> stack{{start, 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.i >= f.D->FChildren.size()) {
            stack.pop_back();
            continue;
        }
        TExfatEntry* C = f.D->FChildren[f.i];
        // The lost entries (-1) are those the deep scan found; -2 is every deleted entry.
        if (parent != -2 && C->FDeepScanFound != (parent == -1)) {
            ++f.i;
            continue;
        }
        if (options.bRecurseFolders && !f.descended && C->FIsDirectory && !C->FChildren.empty()) {
            f.descended = true;
            stack.push_back({C, 0, false});  // invalidates `f`
            continue;
        }
        const int64_t index = static_cast<int64_t>(f.i);
        const int64_t total = static_cast<int64_t>(f.D->FChildren.size());
        ++f.i;
        f.descended = false;
        bool selected = ((options.eEnumType & et_deleted) && C->FIsDeleted) ||
                        ((options.eEnumType & et_nondeleted) && !C->FIsDeleted);
        if (selected && !mask.MatchesAll()) selected = mask.Matches(C->FName);
        if (selected && options.lDateFrom >= 0)
            selected = MatchesDate(C->FCreateTime, C->FModifiedTime, C->FAccessTime, options);
        if (selected && options.eCheckFlags != 0) selected = MatchesFlags(C->FIsDirectory, C->FAttributes, options);
        const int64_t size = C->FIsDirectory ? 0 : C->FDataLength;
        if (selected && options.lSizeFrom >= 0)
            selected = options.lSizeFrom <= size && (options.lSizeTo == -1 || size <= options.lSizeTo);
        if (selected && options.wMinQuality > 0 && C->FIsDeleted) selected = C->FQuality >= options.wMinQuality;
        if (!selected) continue;
        if (C->FIsDeleted)
            ++(C->FIsDirectory ? result.ideletedfolders : result.ideletedfiles);
        else
            ++(C->FIsDirectory ? result.itotalfolders : result.itotalfiles);
        FillItemData(C);
        if (ReportItem(C->Data(), index, total)) return false;
        DoSlowDown();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving

int64_t TExfatVolume::RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                                   bool RestoreExistingFiles) {
    TExfatEntry* D = Locate(entry);
    if (!D) return 0;
    try {
        bool failed = false, cancelled = false;
        BeginRecycling(D->FullPath(), 0);
        FTotalRecylingSize = SizeOfTree(D, RestoreExistingFiles);
        FCurrentRecylingRead = 0;
        std::error_code ec;
        std::filesystem::create_directories(DestinationFolder, ec);
        int64_t result = 0;
        if (!std::filesystem::is_directory(DestinationFolder, ec)) {
            ReportFileFailed(DestinationFolder, ec ? ec.message() : "not a folder", 0, 0);
            failed = true;
        } else {
            result = SaveTree(D, DestinationFolder, RestoreExistingFiles, failed, cancelled);
        }
        EndRecycling();
        return (failed || cancelled) ? kRecycleFailed : result;
    } catch (const std::exception& e) {
        Log(std::string("exFAT: save failed: ") + e.what());
        EndRecycling();
        return kRecycleFailed;
    }
}

bool TExfatVolume::Selected(const TExfatEntry* c, bool includeAll) { return includeAll || c->FIsDeleted || c->FHasDeleted; }

int64_t TExfatVolume::SizeOfTree(TExfatEntry* N, bool includeAll) const {
    int64_t total = 0;
    std::vector<TExfatEntry*> stack{N};
    while (!stack.empty()) {
        TExfatEntry* n = stack.back();
        stack.pop_back();
        if (!n->FIsDirectory) {
            total = SaturatingAdd(total, n->FDataLength);
            continue;
        }
        for (TExfatEntry* c : n->FChildren)
            if (Selected(c, includeAll)) stack.push_back(c);
    }
    return total;
}

int64_t TExfatVolume::SaveTree(TExfatEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                               bool& cancelled) {
    // Recursion is bounded by the host's path length: a folder that cannot be made ends its branch.
    if (cancelled) return 0;
    if (!N->FIsDirectory) return SaveFile(N, T, failed, cancelled);
    std::string err;
    const std::filesystem::path P = N == FRoot ? T : MakeChildFolder(T, N->FName, &err);
    if (P.empty()) {
        FCurrentData = N->FullPath();
        if (ReportFileFailed(T / SafeHostName(N->FName), err, 0, 0)) cancelled = true;
        failed = true;
        return 0;
    }
    int64_t total = 0;
    for (TExfatEntry* c : N->FChildren) {
        if (cancelled) break;
        if (Selected(c, includeAll)) total += SaveTree(c, P, includeAll, failed, cancelled);
    }
    return total;
}

int64_t TExfatVolume::SaveFile(TExfatEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled) {
    FCurrentData = N->FullPath();
    const int64_t size = N->FDataLength;
    std::string err;
    PartFile f = PartFile::Create(T, SafeHostName(N->FName), &err);
    if (!f.Valid()) {
        if (ReportFileFailed(f.IntendedPath(), err, 0, size)) cancelled = true;
        failed = true;
        return 0;
    }
    auto* s = static_cast<TExfatDataStream*>(N->DataStream());
    s->Seek(0, SeekOrigin::Begin);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), kReadPiece)));
    int64_t total = 0;
    while (total < size) {
        const int64_t n = s->Read(buf.data(), static_cast<int64_t>(buf.size()));
        if (n > 0 && !f.Write(buf.data(), static_cast<size_t>(n), &err)) break;
        if (n > 0) total += n;
        if (SaveStopped() || s->LastReadCancelled()) {
            err = "stopped";
            cancelled = true;
            break;
        }
        if (n <= 0 || s->LastReadFailed()) {
            if (total < size) err = "cannot read the volume at byte " + std::to_string(total) + " of the file";
            break;
        }
    }
    if (err.empty() && total < size) err = "only " + std::to_string(total) + " of " + std::to_string(size) + " bytes could be read";
    std::filesystem::path done;
    if (err.empty()) done = f.Commit(&err);
    if (done.empty()) {
        const std::filesystem::path left = f.Abandon();
        const int64_t kept = left.empty() ? 0 : static_cast<int64_t>(f.Written());
        if (ReportFileFailed(left.empty() ? f.IntendedPath() : left, err, kept, size)) cancelled = true;
        failed = true;
        return kept;
    }
    if (ReportFileSaved(done, total, size)) cancelled = true;
    return total;
}

}  // namespace undelix
