// The FAT reader: folder queries, path lookup and enumeration.
#include "fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "fat/fat_format.h"
#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

using namespace fatfmt;

// ---------------------------------------------------------------------------------------------
// Folder queries

bool TFATVolume::isFolderEmpty(PItemData entry) {
    const TFatDirEntry* n = Locate(entry);
    return !n || !n->FHasFiles;
}

bool TFATVolume::HasDeletedChilds(PItemData entry) {
    const TFatDirEntry* n = Locate(entry);
    return n && n->FHasDeleted;
}

int32_t TFATVolume::SubFolderCount(PItemData entry) {
    const TFatDirEntry* n = Locate(entry);
    if (!n) return 0;
    return static_cast<int32_t>(
        std::count_if(n->FChildren.begin(), n->FChildren.end(), [](const TFatDirEntry* c) { return c->FisDirectory; }));
}

bool TFATVolume::EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) {
    const TFatDirEntry* e = Locate(entry);
    if (!e) return false;
    // The folder may be anywhere on the entry's parent chain; -1 as the second half matches any.
    for (const TFatDirEntry* p = e->FParentDirEntry; p; p = p->FParentDirEntry) {
        if (p->FEntrySector == parentId && (parentIdEx == -1 || p->FEntryOffset == static_cast<int32_t>(parentIdEx)))
            return true;
    }
    return false;
}

bool TFATVolume::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) {
    id = -1;
    idx = -1;
    const std::u16string want = ToUpper16(path);
    for (const auto& node : FNodes) {
        const TFatDirEntry* n = node.get();
        if (n != FRootDir && n->FParentDirEntry == nullptr) continue;
        // Lengths first, without copying: on a deep tree most paths are long and almost none
        // has the length asked for.
        const std::u16string& full = n->FFullPath;
        const bool slash = n->FisDirectory && (full.empty() || full.back() != u'\\');
        if (full.size() + slash != want.size()) continue;
        if (slash && want.back() != u'\\') continue;
        if (ToUpper16(full) != std::u16string_view(want).substr(0, full.size())) continue;
        id = n->FEntrySector;
        idx = n->FEntryOffset;
        return true;
    }
    return false;
}

void TFATVolume::ListedDeletedFirstClusters(std::vector<int64_t>& out) {
    for (const auto& node : FNodes) {
        const TFatDirEntry* n = node.get();
        if (n->FisDeleted && !n->FisDirectory && n->FFilesize > 0 && IsValidCluster(n->FFirstCluster))
            out.push_back(n->FFirstCluster);
    }
}

// ---------------------------------------------------------------------------------------------
// Enumeration

void TFATVolume::FillItemData(TFatDirEntry* N) {
    _ItemData* d = N->Data();
    d->lEntryID = N->FEntrySector;
    d->lEntryIDEx = N->FEntryOffset;
    if (const TFatDirEntry* p = N->FParentDirEntry) {
        d->lParentFolderID = p->FEntrySector;
        d->lParentFolderIDEx = p->FEntryOffset;
    } else {
        d->lParentFolderID = -1;
        d->lParentFolderIDEx = -1;
    }
    d->bisDirectory = N->FisDirectory;
    d->bisDeleted = N->FisDeleted;
    d->lCreateTime = N->FCreateTime;
    d->lModifiedTime = N->FAlteredTime;
    d->lLastReadTime = N->FReadTime;
    d->dwFileFlags = N->FFileFlags;
    d->lStreamDataSize = N->FFilesize;
    d->lFolderBaseSize = N->FBaseSize;
    d->lFolderTotalSize = N->FTotalSize;
    d->wQuality = N->FQuality;
    d->strFileName = N->FLongFilename.c_str();
    d->strFolder = N->Folder().c_str();
    d->strFullPath = N->FFullPath.c_str();
    d->strDataStreamName = nullptr;
    d->Reserved3 = FUndeleteSupport ? N->CommonStream() : nullptr;
}

void TFATVolume::StartEnumeration(PEnumOptions options, _EnumResult* result) {
    if (!result) return;
    *result = {};
    if (!options) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    if (options->lParentFolderID == -2) {
        options->eEnumType = et_deleted;
        options->bRecurseFolders = 1;
    }
    TFatDirEntry* start = (options->lParentFolderID == -1 || options->lParentFolderID == -2)
                              ? FRootDir
                              : GetEntryBySectorOffset(options->lParentFolderID,
                                                       static_cast<int32_t>(options->lParentFolderIDEx));
    if (!start) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    const std::u16string_view maskText =
        options->strWildMask && options->strWildMask[0] ? std::u16string_view(options->strWildMask) : u"*";
    const MaskMatcher mask(maskText);
    const bool finished = EnumerateEntries(start, *options, mask, *result);
    result->errorcode = finished ? UNDELFS_OK : UNDELFS_CANCELLED;
}

bool TFATVolume::EnumerateEntries(TFatDirEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                                  _EnumResult& result) {
    // Depth-first without recursion; a folder's descendants are reported before the folder.
    struct Frame {
        TFatDirEntry* D;
        size_t i;
        bool descended;  // the subtree of child i has been enumerated
    };
    const int64_t parent = options.lParentFolderID;
    std::vector<Frame> stack{{start, 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.i >= f.D->FChildren.size()) {
            stack.pop_back();
            continue;
        }
        TFatDirEntry* C = f.D->FChildren[f.i];
        if (parent != -2 && C->FDeepScanFound != (parent == -1)) {
            ++f.i;
            continue;
        }
        if (options.bRecurseFolders && !f.descended && C->FisDirectory && !C->FChildren.empty()) {
            f.descended = true;
            stack.push_back({C, 0, false});  // invalidates `f`
            continue;
        }
        const int64_t index = static_cast<int64_t>(f.i);
        const int64_t total = static_cast<int64_t>(f.D->FChildren.size());
        ++f.i;
        f.descended = false;
        bool selected = ((options.eEnumType & et_deleted) && C->FisDeleted) ||
                        ((options.eEnumType & et_nondeleted) && !C->FisDeleted);
        if (selected && !mask.MatchesAll()) selected = mask.Matches(C->FLongFilename);
        if (selected && options.lDateFrom >= 0)
            selected = MatchesDate(C->FCreateTime, C->FAlteredTime, C->FReadTime, options);
        if (selected && options.eCheckFlags != 0) selected = MatchesFlags(C->FisDirectory, C->FFileFlags, options);
        if (selected && options.lSizeFrom >= 0)
            selected = options.lSizeFrom <= C->FFilesize && (options.lSizeTo == -1 || C->FFilesize <= options.lSizeTo);
        if (!selected) continue;
        if (C->FisDeleted)
            ++(C->FisDirectory ? result.ideletedfolders : result.ideletedfiles);
        else
            ++(C->FisDirectory ? result.itotalfolders : result.itotalfiles);
        FillItemData(C);
        // A stop answer ends the enumeration (code 10).
        if (ReportItem(C->Data(), index, total)) return false;
        DoSlowDown();
    }
    return true;
}

}  // namespace undelix
