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
// ExfatDataStream

int64_t ExfatDataStream::Size() const { return entry_->dataLength_; }

// Begin stores the offset as given, even a negative one; Current and End saturate instead of
// wrapping. A negative position makes Read return 0.
int64_t ExfatDataStream::Seek(int64_t offset, SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::Begin: position_ = offset; break;
        case SeekOrigin::Current: position_ = SaturatingAdd(position_, offset); break;
        case SeekOrigin::End: position_ = SaturatingAdd(entry_->dataLength_, offset); break;
    }
    return position_;
}

// Maps the file position onto cluster runs (first cluster, cluster count). It reads each piece
// from the volume and zero-fills the part past the valid data length. failed_ and cancelled_
// describe only the latest call.
int64_t ExfatDataStream::Read(void* buffer, int64_t count) {
    failed_ = cancelled_ = false;
    const int64_t p = position_;
    if (p < 0 || count <= 0 || !buffer) return 0;
    const int64_t size = entry_->dataLength_;
    if (p >= size) return 0;
    // The request is clipped to the data length: with 100 bytes left, a read of 4096 returns at
    // most 100.
    const int64_t b = std::min(count, size - p);
    ExfatVolume& v = *entry_->volume_;
    auto* dst = static_cast<uint8_t*>(buffer);
    const auto& runs = entry_->Runs();
    const int64_t bpc = v.BytesPerCluster();
    const int64_t valid = entry_->validDataLength_;
    int64_t got = 0;
    // r and runStart survive across chunks because pos only grows, so the run list is scanned
    // forward once per call.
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
            // Skips runs that end at or before pos. With 4096-byte clusters, runs {(10,2),(50,3)}
            // and pos 9000: the first run covers 0..8191 and is passed (runStart 8192). The second
            // covers up to 20479, giving span 11480 and disk offset ClusterOffset(50) + 808.
            while (r < runs.size() && runStart + int64_t{runs[r].second} * bpc <= pos) {
                runStart += int64_t{runs[r].second} * bpc;
                ++r;
            }
            if (r == runs.size()) break;  // the clusters end before the data does
            const int64_t span = runStart + int64_t{runs[r].second} * bpc - pos;
            // Capping at valid − pos keeps a chunk from crossing into the zero-filled tail;
            // kReadPiece bounds each volume read.
            n = std::min({b - got, span, valid - pos, kReadPiece});
            const uint64_t at = v.ClusterOffset(runs[r].first) + static_cast<uint64_t>(pos - runStart);
            if (!v.ReadVolume(at, dst + got, static_cast<size_t>(n))) break;
        }
        got += n;
        // A true return from the progress report means the user asked to stop.
        if (v.ReportProgress(0, n, n)) {
            cancelled_ = true;
            break;
        }
    }
    // Set whenever fewer bytes than clipped were delivered: by a read error, by runs ending early,
    // or by a cancel before the last chunk.
    if (got < b) failed_ = true;
    // The position advances only by the bytes actually delivered, so a caller can resume after a
    // short read.
    position_ += got;
    return got;
}

// ---------------------------------------------------------------------------------------------
// Folder queries

bool ExfatVolume::isFolderEmpty(PItemData entry) {
    // An entry that cannot be located counts as empty.
    const ExfatEntry* n = Locate(entry);
    return !n || !n->hasFiles_;
}

bool ExfatVolume::HasDeletedChilds(PItemData entry) {
    const ExfatEntry* n = Locate(entry);
    return n && n->hasDeleted_;
}

// Counts direct child folders only, not deeper ones.
int32_t ExfatVolume::SubFolderCount(PItemData entry) {
    const ExfatEntry* n = Locate(entry);
    if (!n) return 0;
    return static_cast<int32_t>(
        std::count_if(n->children_.begin(), n->children_.end(), [](const ExfatEntry* c) { return c->isDirectory_; }));
}

// Checks the ancestors, not the entry itself. A parentIdEx of −1 matches any offset within the
// parent's sector.
bool ExfatVolume::EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) {
    const ExfatEntry* e = Locate(entry);
    if (!e) return false;
    for (const ExfatEntry* p = e->parent_; p; p = p->parent_)
        if (p->entrySector_ == parentId && (parentIdEx == -1 || p->entryOffset_ == static_cast<int32_t>(parentIdEx)))
            return true;
    return false;
}

// Case-insensitive lookup where folders match only with a trailing backslash. Folder "\PHOTOS" (7
// chars) matches "\PHOTOS\" (7 + 1 = 8) but not "\PHOTOS". Only the first match is kept; with
// none, both ids stay −1.
bool ExfatVolume::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) {
    id = -1;
    idx = -1;
    const std::u16string want = ToUpper16(path);
    bool found = false;
    ForEachNode([&](ExfatEntry* n) {
        // A cheap length test on pathLength_ skips most nodes before FullPath is built.
        if (found || n->pathLength_ + 1 < want.size() || n->pathLength_ > want.size()) return;
        const std::u16string& full = n->FullPath();
        const bool slash = n->isDirectory_ && (full.empty() || full.back() != u'\\');
        if (full.size() + slash != want.size()) return;
        if (slash && want.back() != u'\\') return;
        if (ToUpper16(full) != std::u16string_view(want).substr(0, full.size())) return;
        id = n->entrySector_;
        idx = n->entryOffset_;
        found = true;
    });
    return found;
}

// Appends without clearing out, so calls accumulate. Only deleted, non-empty files whose first
// cluster lies in the heap are added.
void ExfatVolume::ListedDeletedFirstClusters(std::vector<int64_t>& out) {
    ForEachNode([&](ExfatEntry* n) {
        if (n->isDeleted_ && !n->isDirectory_ && n->dataLength_ > 0 && IsHeapCluster(n->firstCluster_))
            out.push_back(n->firstCluster_);
    });
}

// ---------------------------------------------------------------------------------------------
// Enumeration

void ExfatVolume::FillItemData(ExfatEntry* N) {
    // Maps the parent onto the ids of the containing entry; the root has none and gets −1/−1.
    _ItemData* d = N->Data();
    d->cbSize = sizeof(_ItemData);
    d->lEntryID = N->entrySector_;
    d->lEntryIDEx = N->entryOffset_;
    if (const ExfatEntry* p = N->parent_) {
        d->lParentFolderID = p->entrySector_;
        d->lParentFolderIDEx = p->entryOffset_;
    } else {
        d->lParentFolderID = -1;
        d->lParentFolderIDEx = -1;
    }
    d->bisDirectory = N->isDirectory_;
    d->bisDeleted = N->isDeleted_;
    d->lCreateTime = N->createTime_;
    d->lModifiedTime = N->modifiedTime_;
    d->lLastReadTime = N->accessTime_;
    d->dwFileFlags = N->attributes_;
    d->lStreamDataSize = N->isDirectory_ ? 0 : N->dataLength_;
    d->lFolderBaseSize = N->baseSize_;
    d->lFolderTotalSize = N->totalSize_;
    d->wQuality = N->quality_;
    d->strFileName = N->name_.data();
    d->strFolder = N->Folder().c_str();
    d->strFullPath = N->FullPath().c_str();
    d->strDataStreamName = nullptr;
    // A stream is handed out only for files, and only when undeleting is supported.
    d->Reserved3 = undeleteSupport_ && !N->isDirectory_ ? N->CommonStream() : nullptr;
}

// The result is zeroed first, so a caller always sees fresh counters and an error code.
void ExfatVolume::StartEnumeration(PEnumOptions options, _EnumResult* result) {
    if (!result) return;
    *result = {};
    if (!options || !root_) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    // −2 writes back into the caller's options: it forces a recursive, deleted-only listing from
    // the root.
    if (options->lParentFolderID == -2) {
        options->eEnumType = et_deleted;
        options->bRecurseFolders = 1;
    }
    ExfatEntry* start = (options->lParentFolderID == -1 || options->lParentFolderID == -2)
                             ? root_
                             : EntryAt(options->lParentFolderID, static_cast<int32_t>(options->lParentFolderIDEx));
    if (!start) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    // A null or empty mask behaves as "*".
    const std::u16string_view maskText =
        options->strWildMask && options->strWildMask[0] ? std::u16string_view(options->strWildMask) : u"*";
    const MaskMatcher mask(maskText);
    // EnumerateEntries returns false only when ReportItem asks to stop, which maps to
    // UNDELFS_CANCELLED.
    result->errorcode = EnumerateEntries(start, *options, mask, *result) ? UNDELFS_OK : UNDELFS_CANCELLED;
}

bool ExfatVolume::EnumerateEntries(ExfatEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                                    _EnumResult& result) {
    // Depth-first without recursion; a folder's descendants are reported before the folder.
    struct Frame {
        ExfatEntry* D;
        size_t i;
        bool descended;
    };
    const int64_t parent = options.lParentFolderID;
    std::vector<Frame> stack{{start, 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        // A frame whose children are all handled is popped. The parent frame then sees its same
        // child again, with descended set, and reports it.
        if (f.i >= f.D->children_.size()) {
            stack.pop_back();
            continue;
        }
        ExfatEntry* C = f.D->children_[f.i];
        // The lost entries (-1) are those the deep scan found; -2 is every deleted entry.
        if (parent != -2 && C->deepScanFound_ != (parent == -1)) {
            // A skipped folder is never descended, so its whole subtree is left out as well.
            ++f.i;
            continue;
        }
        // Descends before reporting. For a folder A holding file b, b is reported first and then A
        // on the next pass, because descended is now true.
        if (options.bRecurseFolders && !f.descended && C->isDirectory_ && !C->children_.empty()) {
            f.descended = true;
            stack.push_back({C, 0, false});  // invalidates `f`
            continue;
        }
        // index and total are the position among all siblings, counting those the filters drop.
        const int64_t index = static_cast<int64_t>(f.i);
        const int64_t total = static_cast<int64_t>(f.D->children_.size());
        ++f.i;
        // Cleared so that the next sibling folder gets its own descent.
        f.descended = false;
        // eEnumType is a bit set, so et_deleted together with et_nondeleted lists both kinds.
        bool selected = ((options.eEnumType & et_deleted) && C->isDeleted_) ||
                        ((options.eEnumType & et_nondeleted) && !C->isDeleted_);
        if (selected && !mask.MatchesAll()) selected = mask.Matches(C->name_);
        // A negative lDateFrom turns the date filter off; likewise lSizeFrom < 0 turns off the
        // size filter, and lSizeTo −1 leaves the top open.
        if (selected && options.lDateFrom >= 0)
            selected = MatchesDate(C->createTime_, C->modifiedTime_, C->accessTime_, options);
        if (selected && options.eCheckFlags != 0) selected = MatchesFlags(C->isDirectory_, C->attributes_, options);
        const int64_t size = C->isDirectory_ ? 0 : C->dataLength_;
        if (selected && options.lSizeFrom >= 0)
            selected = options.lSizeFrom <= size && (options.lSizeTo == -1 || size <= options.lSizeTo);
        // The quality floor applies only to deleted entries; live ones always pass it.
        if (selected && options.wMinQuality > 0 && C->isDeleted_) selected = C->quality_ >= options.wMinQuality;
        if (!selected) continue;
        // The counters count only entries that pass every filter and are reported.
        if (C->isDeleted_)
            ++(C->isDirectory_ ? result.ideletedfolders : result.ideletedfiles);
        else
            ++(C->isDirectory_ ? result.itotalfolders : result.itotalfiles);
        FillItemData(C);
        // A true return from ReportItem stops the walk at once and leaves the remaining entries
        // unreported.
        if (ReportItem(C->Data(), index, total)) return false;
        DoSlowDown();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving

int64_t ExfatVolume::RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                                   bool RestoreExistingFiles) {
    // Returns the bytes saved, or kRecycleFailed if any item failed or the user cancelled, even
    // when some files were written.
    ExfatEntry* D = Locate(entry);
    if (!D) return 0;
    try {
        bool failed = false, cancelled = false;
        BeginRecycling(D->FullPath(), 0);
        // The total is computed before saving so that progress has a fixed denominator.
        totalRecyclingSize_ = SizeOfTree(D, RestoreExistingFiles);
        currentRecyclingRead_ = 0;
        std::error_code ec;
        // Errors from making the folders are ignored here; the is_directory test decides, and its
        // message falls back to "not a folder".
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

// With includeAll every child is taken; otherwise only deleted entries and those flagged
// hasDeleted_.
bool ExfatVolume::Selected(const ExfatEntry* c, bool includeAll) { return includeAll || c->isDeleted_ || c->hasDeleted_; }

// An iterative walk that sums file lengths with saturation; folders add nothing, and N itself is
// not filtered.
int64_t ExfatVolume::SizeOfTree(ExfatEntry* N, bool includeAll) const {
    int64_t total = 0;
    std::vector<ExfatEntry*> stack{N};
    while (!stack.empty()) {
        ExfatEntry* n = stack.back();
        stack.pop_back();
        if (!n->isDirectory_) {
            total = SaturatingAdd(total, n->dataLength_);
            continue;
        }
        for (ExfatEntry* c : n->children_)
            if (Selected(c, includeAll)) stack.push_back(c);
    }
    return total;
}

int64_t ExfatVolume::SaveTree(ExfatEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                               bool& cancelled) {
    // Recursion is bounded by the host's path length: a folder that cannot be made ends its branch.
    if (cancelled) return 0;
    // A file given as the start is saved straight into T.
    if (!N->isDirectory_) return SaveFile(N, T, failed, cancelled);
    std::string err;
    // The root's contents go directly into T; any other folder gets its own child folder under T.
    const std::filesystem::path P = N == root_ ? T : MakeChildFolder(T, N->name_, &err);
    // An empty path means the folder could not be made. The branch is dropped and reported, and
    // the save goes on with its siblings.
    if (P.empty()) {
        currentData_ = N->FullPath();
        if (ReportFileFailed(T / SafeHostName(N->name_), err, 0, 0)) cancelled = true;
        failed = true;
        return 0;
    }
    int64_t total = 0;
    for (ExfatEntry* c : N->children_) {
        if (cancelled) break;
        if (Selected(c, includeAll)) total += SaveTree(c, P, includeAll, failed, cancelled);
    }
    return total;
}

// Writes into a PartFile that is committed only when every byte was read and written; otherwise
// the partial file is abandoned.
int64_t ExfatVolume::SaveFile(ExfatEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled) {
    currentData_ = N->FullPath();
    const int64_t size = N->dataLength_;
    std::string err;
    PartFile f = PartFile::Create(T, SafeHostName(N->name_), &err);
    if (!f.Valid()) {
        if (ReportFileFailed(f.IntendedPath(), err, 0, size)) cancelled = true;
        failed = true;
        return 0;
    }
    auto* s = static_cast<ExfatDataStream*>(N->DataStream());
    s->Seek(0, SeekOrigin::Begin);
    // At least 1 byte, so a zero-length file still has a buffer; at most kReadPiece, so large
    // files are copied in pieces.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), kReadPiece)));
    int64_t total = 0;
    // A zero-length file skips the loop and is committed empty.
    while (total < size) {
        const int64_t n = s->Read(buf.data(), static_cast<int64_t>(buf.size()));
        // A write error leaves err set and ends the loop.
        if (n > 0 && !f.Write(buf.data(), static_cast<size_t>(n), &err)) break;
        if (n > 0) total += n;
        if (SaveStopped() || s->LastReadCancelled()) {
            err = "stopped";
            cancelled = true;
            break;
        }
        // A zero, negative or failed read ends the loop. err is filled only if bytes remain, so a
        // short final read at the end of the data is not an error.
        if (n <= 0 || s->LastReadFailed()) {
            if (total < size) err = "cannot read the volume at byte " + std::to_string(total) + " of the file";
            break;
        }
    }
    // Catches a loop that ended short without any message, for example after a write error left
    // err empty.
    if (err.empty() && total < size) err = "only " + std::to_string(total) + " of " + std::to_string(size) + " bytes could be read";
    std::filesystem::path done;
    if (err.empty()) done = f.Commit(&err);
    // done is empty when err was set or Commit failed. Abandon returns the leftover partial file,
    // or nothing, and only in the first case are written bytes counted as kept.
    if (done.empty()) {
        const std::filesystem::path left = f.Abandon();
        const int64_t kept = left.empty() ? 0 : static_cast<int64_t>(f.Written());
        if (ReportFileFailed(left.empty() ? f.IntendedPath() : left, err, kept, size)) cancelled = true;
        failed = true;
        return kept;
    }
    // A true return from the report asks to cancel the rest of the save.
    if (ReportFileSaved(done, total, size)) cancelled = true;
    return total;
}

}  // namespace undelix
