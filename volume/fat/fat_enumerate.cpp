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

bool FatVolume::isFolderEmpty(PItemData entry) {
    // Entries that Locate cannot find count as empty; hasFiles_ is set by ComputeFolderFacts and
    // is true for any file anywhere below, so a folder holding only empty subfolders is empty.
    const FatDirEntry* n = Locate(entry);
    return !n || !n->hasFiles_;
}

bool FatVolume::HasDeletedChilds(PItemData entry) {
    const FatDirEntry* n = Locate(entry);
    return n && n->hasDeleted_;
}

// Only direct children that are folders are counted, not folders further down.
int32_t FatVolume::SubFolderCount(PItemData entry) {
    const FatDirEntry* n = Locate(entry);
    if (!n) return 0;
    return static_cast<int32_t>(
        std::count_if(n->children_.begin(), n->children_.end(), [](const FatDirEntry* c) { return c->FisDirectory; }));
}

bool FatVolume::EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) {
    const FatDirEntry* e = Locate(entry);
    if (!e) return false;
    // The folder may be anywhere on the entry's parent chain; -1 as the second half matches any.
    for (const FatDirEntry* p = e->parentDirEntry_; p; p = p->parentDirEntry_) {
        // The search starts at the entry's parent, so an entry never matches itself; parentIdEx is
        // cut to 32 bits before it is compared with the offset.
        if (p->entrySector_ == parentId && (parentIdEx == -1 || p->entryOffset_ == static_cast<int32_t>(parentIdEx)))
            return true;
    }
    return false;
}

// A linear search over every node, compared without regard to case; id and idx stay -1 when
// nothing matches.
bool FatVolume::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) {
    id = -1;
    idx = -1;
    const std::u16string want = ToUpper16(path);
    for (const auto& node : nodes_) {
        const FatDirEntry* n = node.get();
        // Nodes with no parent other than the root are skipped; they hang in no tree.
        if (n != rootDir_ && n->parentDirEntry_ == nullptr) continue;
        // Lengths first, without copying: on a deep tree most paths are long and almost none
        // has the length asked for.
        const std::u16string& full = n->fullPath_;
        // A folder only matches when the path ends in a backslash: folder "\DOCS" (5 characters)
        // matches "\docs\" (6 = 5 + 1) but not "\docs".
        const bool slash = n->FisDirectory && (full.empty() || full.back() != u'\\');
        if (full.size() + slash != want.size()) continue;
        if (slash && want.back() != u'\\') continue;
        // Only the first full.size() characters are compared; for a folder the one left over is
        // the backslash checked above.
        if (ToUpper16(full) != std::u16string_view(want).substr(0, full.size())) continue;
        id = n->entrySector_;
        idx = n->entryOffset_;
        return true;
    }
    return false;
}

// Appends to out without clearing it, and only deleted files with a size above zero and a valid
// first cluster.
void FatVolume::ListedDeletedFirstClusters(std::vector<int64_t>& out) {
    for (const auto& node : nodes_) {
        const FatDirEntry* n = node.get();
        if (n->FisDeleted && !n->FisDirectory && n->filesize_ > 0 && IsValidCluster(n->firstCluster_))
            out.push_back(n->firstCluster_);
    }
}

// ---------------------------------------------------------------------------------------------
// Enumeration

void FatVolume::FillItemData(FatDirEntry* N) {
    // The string fields point into N's own strings, not copies.
    _ItemData* d = N->Data();
    d->lEntryID = N->entrySector_;
    d->lEntryIDEx = N->entryOffset_;
    if (const FatDirEntry* p = N->parentDirEntry_) {
        d->lParentFolderID = p->entrySector_;
        d->lParentFolderIDEx = p->entryOffset_;
    } else {
        // An entry without a parent gets -1, the same value StartEnumeration takes as the root.
        d->lParentFolderID = -1;
        d->lParentFolderIDEx = -1;
    }
    d->bisDirectory = N->FisDirectory;
    d->bisDeleted = N->FisDeleted;
    d->lCreateTime = N->createTime_;
    d->lModifiedTime = N->alteredTime_;
    d->lLastReadTime = N->readTime_;
    d->dwFileFlags = N->fileFlags_;
    d->lStreamDataSize = N->filesize_;
    d->lFolderBaseSize = N->baseSize_;
    d->lFolderTotalSize = N->totalSize_;
    d->wQuality = N->quality_;
    d->strFileName = N->longFilename_.c_str();
    d->strFolder = N->Folder().c_str();
    d->strFullPath = N->fullPath_.c_str();
    d->strDataStreamName = nullptr;
    // The stream is only handed out when undelete is supported.
    d->Reserved3 = undeleteSupport_ ? N->CommonStream() : nullptr;
}

void FatVolume::StartEnumeration(PEnumOptions options, _EnumResult* result) {
    if (!result) return;
    *result = {};
    if (!options) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    // -2 asks for every deleted item in the whole tree, whatever type and recursion were asked
    // for.
    if (options->lParentFolderID == -2) {
        options->eEnumType = et_deleted;
        options->bRecurseFolders = 1;
    }
    // Otherwise the two ids are the sector and offset of a folder's record.
    FatDirEntry* start = (options->lParentFolderID == -1 || options->lParentFolderID == -2)
                              ? rootDir_
                              : GetEntryBySectorOffset(options->lParentFolderID,
                                                       static_cast<int32_t>(options->lParentFolderIDEx));
    if (!start) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    // A missing or empty mask becomes "*".
    const std::u16string_view maskText =
        options->strWildMask && options->strWildMask[0] ? std::u16string_view(options->strWildMask) : u"*";
    const MaskMatcher mask(maskText);
    const bool finished = EnumerateEntries(start, *options, mask, *result);
    result->errorcode = finished ? UNDELFS_OK : UNDELFS_CANCELLED;
}

bool FatVolume::EnumerateEntries(FatDirEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                                  _EnumResult& result) {
    // Depth-first without recursion; a folder's descendants are reported before the folder.
    struct Frame {
        FatDirEntry* D;
        size_t i;
        bool descended;  // the subtree of child i has been enumerated
    };
    const int64_t parent = options.lParentFolderID;
    std::vector<Frame> stack{{start, 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.i >= f.D->children_.size()) {
            stack.pop_back();
            continue;
        }
        FatDirEntry* C = f.D->children_[f.i];
        // Parent -1 lists only entries the deep scan found, any other folder only entries from the
        // normal walk, and -2 lists both; the filter holds at every level, so a skipped folder's
        // contents are not reached either.
        if (parent != -2 && C->deepScanFound_ != (parent == -1)) {
            ++f.i;
            continue;
        }
        // A folder with children is entered first; descended stops it from being entered again
        // when the walk comes back, and the folder itself is then reported after its contents.
        if (options.bRecurseFolders && !f.descended && C->FisDirectory && !C->children_.empty()) {
            f.descended = true;
            stack.push_back({C, 0, false});  // invalidates `f`
            continue;
        }
        // index and total count all siblings, including those the filters skip.
        const int64_t index = static_cast<int64_t>(f.i);
        const int64_t total = static_cast<int64_t>(f.D->children_.size());
        ++f.i;
        f.descended = false;
        // Each filter runs only while the item is still selected; an lSizeTo of -1 means no upper
        // bound.
        bool selected = ((options.eEnumType & et_deleted) && C->FisDeleted) ||
                        ((options.eEnumType & et_nondeleted) && !C->FisDeleted);
        if (selected && !mask.MatchesAll()) selected = mask.Matches(C->longFilename_);
        if (selected && options.lDateFrom >= 0)
            selected = MatchesDate(C->createTime_, C->alteredTime_, C->readTime_, options);
        if (selected && options.eCheckFlags != 0) selected = MatchesFlags(C->FisDirectory, C->fileFlags_, options);
        if (selected && options.lSizeFrom >= 0)
            selected = options.lSizeFrom <= C->filesize_ && (options.lSizeTo == -1 || C->filesize_ <= options.lSizeTo);
        if (!selected) continue;
        // The result counts only items that pass every filter and are reported.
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
