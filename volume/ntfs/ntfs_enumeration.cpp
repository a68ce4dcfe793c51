// NtfsVolume: paths, folder questions and enumeration over the tree OpenVolume built.
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "commonfs_funcs.h"
#include "log.h"
#include "ntfs/ntfs_internal.h"
#include "ntfs/ntfs_volume.h"
#include "text.h"

namespace undelix {

namespace {

// Widens each byte to one code unit, which serves the ASCII text built in this file.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Example: number 42, sequence 3 gives "Unknown Folder (42_3) ". It does not end in a backslash,
// so BuildPaths adds a separator before the name.
std::u16string UnknownFolderText(int64_t number, int64_t seq) {
    return U16("Unknown Folder (" + std::to_string(number) + "_" + std::to_string(seq) + ") ");
}

// Stream name handed out for items that carry no data stream.
const char16_t kEmpty16[] = u"";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Paths

void NtfsVolume::BuildPaths(NtfsFileNameAttribute* start) {
    // Walk up until a name whose paths are known, the root, a missing parent or a loop; then
    // build the paths top-down.
    // Kept between calls: listing many entries must not allocate per entry.
    // Each name goes with its folder's first name (found once: the lookups are cache misses).
    struct Link {
        // The name that gets its paths in the top-down pass.
        NtfsFileNameAttribute* name;
        // First name of the record ResolveParent finds for `name`; null when there is none or that
        // record has no names.
        NtfsFileNameAttribute* folder;
    };
    // Cleared on each call but keeps its capacity. It is per thread, so concurrent calls do not
    // share it.
    thread_local std::vector<Link> chain;
    chain.clear();
    NtfsFileNameAttribute* cur = start;
    // Stops at a null folder, at a name whose paths are built, or at a name already marked
    // visiting_ in this walk, so a folder loop ends the walk.
    while (cur && !cur->paths_ && !cur->visiting_) {
        cur->visiting_ = true;
        NtfsMftRecord* rec = cur->Record();
        NtfsMftRecord* parent = rec->ResolveParent(cur);
        NtfsFileNameAttribute* folder = parent && parent->fileNameCount_ ? parent->FileName(0) : nullptr;
        chain.push_back({cur, folder});
        // Record 5 is treated as the root: it joins the chain and the walk ends there.
        if (rec->refnr() == 5) break;
        cur = folder;
    }
    // Runs backwards from the top-most name. When the walk went on from chain[i], chain[i].folder
    // is chain[i+1].name, so its paths are already built here.
    for (size_t i = chain.size(); i-- > 0;) {
        NtfsFileNameAttribute* f = chain[i].name;
        NtfsMftRecord* rec = f->Record();
        NtfsFileNameAttribute* pf = chain[i].folder;
        std::u16string_view parentPath;
        // A folder without paths means a null folder, or a loop member still in the chain. Such
        // names fall back to the unknown-folder text, stored once per parentRef_ and then shared.
        if (pf && pf->paths_) {
            parentPath = pf->paths_->full;  // up to a NUL a name may hold, as a C text ends there
        } else {
            const uint64_t key = f->parentRef_;
            auto it = unknownFolderTexts_.find(key);
            if (it == unknownFolderTexts_.end())
                it = unknownFolderTexts_.emplace(key, arena_.Store(UnknownFolderText(f->ParentRefNr(), f->ParentSeqNr()))).first;
            parentPath = it->second;
        }
        const char16_t* fullPath;
        size_t fullLen;
        // The root's full path is a copy of rootString_, whatever name it holds.
        if (rec->refnr() == 5) {
            fullPath = arena_.Store(rootString_);
            fullLen = rootString_.size();
        } else {
            // Written once, straight into the arena: the folder's path, a separator, the name.
            const bool sep = parentPath.empty() || parentPath.back() != u'\\';
            const std::u16string_view name = f->Filename();
            // Example: parent "C:\Docs\" (8), file "a.txt" (5) gives 8+0+5+0 = 13. Folder "b"
            // gives 8+0+1+1 = 10, that is "C:\Docs\b\". Folder paths end in a backslash.
            fullLen = parentPath.size() + (sep ? 1 : 0) + name.size() + (rec->FisDir ? 1 : 0);
            // One extra unit for the terminating NUL written below.
            auto* out = static_cast<char16_t*>(arena_.Allocate((fullLen + 1) * sizeof(char16_t)));
            char16_t* o = std::copy(parentPath.begin(), parentPath.end(), out);
            if (sep) *o++ = u'\\';
            o = std::copy(name.begin(), name.end(), o);
            if (rec->FisDir) *o++ = u'\\';
            *o = 0;
            fullPath = out;
        }
        // Placement-new in the arena: the Paths is never freed on its own. The parent path is
        // pointed to, not copied.
        f->paths_ = new (arena_.Allocate(sizeof(NtfsFileNameAttribute::Paths)))
            NtfsFileNameAttribute::Paths{parentPath.data(), fullPath, uint32_t(fullLen)};
    }
    // Clears the marks only after all paths are built, so a loop member seen twice in one walk is
    // still caught.
    for (const Link& l : chain) l.name->visiting_ = false;
    if (!start->paths_) {  // unreachable: every chain member gets its paths
        static const NtfsFileNameAttribute::Paths kNone{u"", u"", 0};
        start->paths_ = &kNone;
    }
}

// ---------------------------------------------------------------------------------------------
// Folder questions

void NtfsVolume::ListedDeletedFirstClusters(std::vector<int64_t>& out) {
    // Appends, without clearing `out`, one cluster per data-run part that starts at VCN 0. It
    // takes the part's first run only, and skips that run if it is sparse or empty. Records
    // considered are deleted, non-directory user records with non-resident default data.
    for (const auto& rec : fileRecords_) {
        if (!rec || !rec->Deleted() || rec->refnr() < kFirstUserRecord || rec->isDirectory()) continue;
        auto* data = dynamic_cast<NtfsNonResidentAttribute*>(rec->DefaultDataAttribute());
        if (!data || !data->HasRuns()) continue;
        for (const DataRunPart& part : data->DataRunParts()) {
            if (part.StartVCN() != 0) continue;
            for (const DataRun& run : part.DataRuns()) {
                if (!run.Sparse() && run.Length > 0) out.push_back(run.FirstCluster);
                break;
            }
        }
    }
}

// A null entry or an ID and sequence pair FindRecord does not know counts as empty.
bool NtfsVolume::isFolderEmpty(PItemData entry) {
    NtfsMftRecord* r = entry ? FindRecord(entry->lEntryID, entry->lEntryIDEx) : nullptr;
    return !r || !r->hasFiles_;
}

// False for a null entry or an unknown record.
bool NtfsVolume::HasDeletedChilds(PItemData entry) {
    NtfsMftRecord* r = entry ? FindRecord(entry->lEntryID, entry->lEntryIDEx) : nullptr;
    return r && r->hasDeletedChilds_;
}

// Zero for a null entry or an unknown record.
int32_t NtfsVolume::SubFolderCount(PItemData entry) {
    NtfsMftRecord* r = entry ? FindRecord(entry->lEntryID, entry->lEntryIDEx) : nullptr;
    return r ? r->SubFolderCount() : 0;
}

// Uses the first name whose parent matches the entry's own parent ID and sequence. If no name
// matches, the answer is false.
bool NtfsVolume::EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) {
    NtfsMftRecord* r = entry ? FindRecord(entry->lEntryID, entry->lEntryIDEx) : nullptr;
    if (!r) return false;
    for (int k = 0; k < r->fileNameCount_; ++k) {
        NtfsFileNameAttribute* fn = r->FileName(k);
        if (fn->ParentRefNr() == entry->lParentFolderID && fn->ParentSeqNr() == entry->lParentFolderIDEx)
            return r->IsIndirectChildOf(fn, parentId, parentIdEx);
    }
    return false;
}

// Compares case-insensitively by upper-casing both sides, and returns the first match in
// record-index order. On failure id and idx stay -1. Folder paths end in a backslash, so a folder
// is found only when `path` ends in one too.
bool NtfsVolume::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) {
    const std::u16string want = ToUpper16(path);
    id = -1;
    idx = -1;
    const int64_t all = MFTRecordCount();
    // A summary record (a live file) is built only when its folder's path is the start of `path`.
    std::unordered_map<const NtfsMftRecord*, bool> folderMatches;
    // Results are cached per parent record, so each folder's path is upper-cased once. Example:
    // parent "C:\Docs\" and want "C:\DOCS\A.TXT" give true; want must be strictly longer than the
    // prefix.
    auto underFolder = [&](const NtfsMftRecord* r) {
        const NtfsMftRecord* parent = r->ResolveParentRef(r->summaryParentRef_);
        if (!parent || parent->fileNameCount_ == 0) return true;  // an unknown folder: look closer
        auto [it, fresh] = folderMatches.try_emplace(parent, false);
        if (fresh) {
            std::u16string prefix(parent->FileName(0)->FullPath());
            if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
            it->second = want.size() > prefix.size() && ToUpper16(prefix) == std::u16string_view(want).substr(0, prefix.size());
        }
        return it->second;
    };
    for (int64_t p = 0; p < all; ++p) {
        NtfsMftRecord* r = GetRecordByIndex(p);
        if (!r) continue;
        if (r->IsSummary() && !underFolder(r)) continue;
        for (int k = 0; k < r->fileNameCount_; ++k) {
            std::u16string full(r->FileName(k)->FullPath());
            if (r->FisDir && (full.empty() || full.back() != u'\\')) full += u'\\';
            // The length test comes first, so most names skip the upper-case copy.
            if (full.size() != want.size()) continue;
            if (ToUpper16(full) == want) {
                id = r->refnr();
                idx = r->seqNr_;
                return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Enumeration

struct NtfsVolume::EnumCtx {
    // Built only for masks other than "*" and "*.*".
    std::unique_ptr<MaskMatcher> matcher;
    bool maskAll = false;
    // "*.*" passes every name of a file and no name of a folder.
    bool maskStarDot = false;
    std::unordered_set<NtfsMftRecord*> onStack;  // recursion guard against folder loops
    bool stopped = false;
};

// Returns one item per (name, stream) pair of a record. A later call with the same pair returns
// the same cached pointer, found through Reserved1 and Reserverd2. A null name gives parent IDs of
// -1, the record's dummy name and no folder or full path.
PItemData NtfsVolume::ItemFor(NtfsMftRecord* rec, NtfsFileNameAttribute* fn, NtfsAttribute* data) {
    NtfsMftRecord::ItemNode** slot = &rec->Ext().items;
    for (; *slot; slot = &(*slot)->next)
        if ((*slot)->item.Reserved1 == fn && (*slot)->item.Reserverd2 == data) return &(*slot)->item;
    // In the arena: a listing of many entries costs no heap block per entry.
    auto* node = new (arena_.Allocate(sizeof(NtfsMftRecord::ItemNode))) NtfsMftRecord::ItemNode;
    _ItemData& d = node->item;
    d.lEntryID = rec->refnr();
    d.lEntryIDEx = rec->seqNr_;
    d.bisDirectory = rec->FisDir;
    d.bisDeleted = rec->deleted_;
    d.Reserved1 = fn;
    d.Reserverd2 = data;
    if (fn) {
        d.lParentFolderID = fn->ParentRefNr();
        d.lParentFolderIDEx = fn->ParentSeqNr();
        d.strFileName = fn->Filename().data();
        d.strFolder = fn->ParentFolderPath().data();
        d.strFullPath = fn->FullPath().data();
    } else {
        d.lParentFolderID = -1;
        d.lParentFolderIDEx = -1;
        d.strFileName = rec->DummyFilename().data();
    }
    // Times and flags come from the standard information if present, else from the file name; with
    // neither they keep their defaults.
    if (auto* si = rec->InformationAttribute()) {
        d.lCreateTime = si->CreateTime();
        d.lModifiedTime = si->AlteredTime();
        d.lLastReadTime = si->ReadTime();
        d.dwFileFlags = si->FileFlags();
    } else if (fn) {
        d.lCreateTime = fn->CreateTime();
        d.lModifiedTime = fn->AlteredTime();
        d.lLastReadTime = fn->ReadTime();
        d.dwFileFlags = fn->FileFlags();
    }
    d.lStreamDataSize = data ? data->DataLen() : 0;
    // Stream name, quality and the stream object are filled only with undelete support.
    if (undeleteSupport_) {
        d.strDataStreamName = data ? data->AttributeNameText() : kEmpty16;
        d.wQuality = data ? data->Quality() : 0;
        if (data) {
            node->stream.SetNTFSAttribute(data);
            d.Reserved3 = &node->stream;
        }
    }
    // Folder sizes go only on a directory's stream-less item.
    if (!data && rec->FisDir) {
        d.lFolderBaseSize = rec->FolderBasesize();
        d.lFolderTotalSize = rec->Totalfolderize();
    }
    *slot = node;  // appended: hand-out order
    return &node->item;
}

// Error 20 means null options, or a parent ID of 0 or more that FindRecord cannot resolve. A
// negative ID leaves the parent null. A null or empty mask becomes "*". Exceptions are logged and
// the result keeps what the worker set.
void NtfsVolume::StartEnumeration(PEnumOptions options, _EnumResult* result) {
    if (!result) return;
    *result = _EnumResult{};
    if (!options) {
        result->errorcode = 20;
        return;
    }
    NtfsMftRecord* parent = nullptr;
    if (options->lParentFolderID >= 0) {
        parent = FindRecord(options->lParentFolderID, options->lParentFolderIDEx);
        if (!parent) {
            result->errorcode = 20;
            return;
        }
    }
    try {
        EnumCtx ctx;
        const std::u16string mask(options->strWildMask && *options->strWildMask ? options->strWildMask : u"*");
        ctx.maskAll = mask == u"*";
        ctx.maskStarDot = mask == u"*.*";
        if (!ctx.maskAll && !ctx.maskStarDot) ctx.matcher = std::make_unique<MaskMatcher>(mask);
        EnumerateWorker(*options, parent, *result, ctx);
    } catch (const std::exception& e) {
        Log(std::string("NTFS: enumeration failed: ") + e.what());
    }
}

// ID -2 forces a deleted-only listing. Records are walked by MFT index for -2, for a recursive
// listing from 5, or with no parent; otherwise the parent's children are walked. Without a parent
// and with ID not -2, only nameless records are listed.
void NtfsVolume::EnumerateWorker(_EnumOptions& o, NtfsMftRecord* P, _EnumResult& R, EnumCtx& ctx) {
    if (o.lParentFolderID == -2) o.eEnumType = et_deleted;
    R = _EnumResult{};
    const int64_t id = o.lParentFolderID;
    const bool recurse = o.bRecurseFolders != 0;
    const bool walkAll = id == -2 || (recurse && id == 5) || !P;
    const int64_t T = walkAll ? MFTRecordCount() : int64_t(P->Children().size());
    // -2 lists deleted records only: walk the positions of those.
    const bool deletedOnly = id == -2 && deletedPositionsValid_;
    const int64_t steps = deletedOnly ? int64_t(deletedPositions_.size()) : T;
    const bool nameMode = id >= 0 || id == -2;
    // These walks cover every record, so names need not sit under the parent.
    const bool parentTestFree = (recurse && id == 5) || id == -2;
    const bool wantDeleted = (o.eEnumType & et_deleted) != 0;
    const bool wantLive = (o.eEnumType & et_nondeleted) != 0;
    // Marks this folder as open, so a loop back to it is not descended again. Every exit below
    // erases the mark.
    if (P) ctx.onStack.insert(P);

    // At most 256 names and 256 streams per record are listed; further ones are dropped.
    NtfsFileNameAttribute* names[256];
    NtfsAttribute* streams[256];
    for (int64_t step = 0; step < steps; ++step) {
        DoSlowDown();
        // k is the record's index, also used for progress.
        const int64_t k = deletedOnly ? int64_t(deletedPositions_[size_t(step)]) : step;
        NtfsMftRecord* rec = walkAll ? GetRecordByIndex(k) : P->Children()[size_t(k)];
        if (!rec || rec->refnr() < kFirstUserRecord) continue;

        // The lost entries' placeholder folders have no file name but the one they are listed
        // under; they are the only way to the orphans below them.
        const bool lostFolder = !nameMode && rec->fileNameCount_ == 0 && rec->FisDir && rec->Children().size() != 0;
        // Subfolders are listed before the folder's own item. Whole-volume walks (5 and -2) do not
        // recurse, since they already visit every record.
        if (recurse && id != 5 && id != -2 && rec->FisDir && !ctx.onStack.count(rec)) {
            _EnumResult sub{};
            if (lostFolder) {
                // Below a placeholder the entries have names: list them as that folder's.
                _EnumOptions inner = o;
                inner.lParentFolderID = rec->refnr();
                inner.lParentFolderIDEx = rec->seqNr_;
                EnumerateWorker(inner, rec, sub, ctx);
            } else {
                EnumerateWorker(o, rec, sub, ctx);
            }
            // Error 10 comes from ReportItem asking to stop; it passes up through every level.
            if (sub.errorcode == 10) {
                R.errorcode = 10;
                break;
            }
            R.itotalfiles += sub.itotalfiles;
            R.itotalfolders += sub.itotalfolders;
            R.ideletedfiles += sub.ideletedfiles;
            R.ideletedfolders += sub.ideletedfolders;
        }

        // Selection by state.
        if (!((wantDeleted && rec->deleted_) || (wantLive && !rec->deleted_))) continue;
        // Nameless records are kept here only when they are placeholder folders.
        if ((o.eEnumType & et_musthavevalidfilename) && rec->fileNameCount_ == 0 && !lostFolder) continue;
        if ((o.eEnumType & et_musthavevaliddata) && !rec->HasDataAttribute()) continue;

        // Names.
        int nNames = 0;
        if (nameMode) {
            for (auto* a : rec->Attributes()) {
                if (a->AttributeType() != kNtfsAttrFileName) continue;
                auto* fn = static_cast<NtfsFileNameAttribute*>(a);
                bool pass;
                if (ctx.maskAll)
                    pass = true;
                else if (ctx.maskStarDot)
                    pass = !rec->FisDir;
                else
                    pass = ctx.matcher->Matches(fn->Filename());
                if (!pass) continue;
                if (!parentTestFree) {
                    if (!P || fn->ParentRefNr() != P->refnr()) continue;
                    // A parent sequence mismatch is accepted when the request's sequence is -1.
                    if (fn->ParentSeqNr() != P->seqNr_ && o.lParentFolderIDEx != -1) continue;
                }
                if (nNames < 256) names[nNames++] = fn;
            }
            // A nameless record still gets one item, with the dummy name, in the -2 listing.
            if (nNames == 0 && !(rec->fileNameCount_ == 0 && id == -2)) continue;
        } else if (rec->fileNameCount_ != 0) {
            continue;
        }
        if (nNames == 0 && !rec->FisDir && (o.eEnumType & et_musthavedataorfilename)) continue;

        // Dates and flags.
        if (o.lDateFrom >= 0) {
            auto* si = rec->InformationAttribute();
            if (!si || !MatchesDate(si->CreateTime(), si->AlteredTime(), si->ReadTime(), o)) continue;
        }
        // Exactly ff_directory compares only the directory bit with FisDir; any other check needs
        // standard information.
        if (o.eCheckFlags == ff_directory) {
            if (rec->FisDir != ((o.eFileFlags & ff_directory) != 0)) continue;
        } else if (o.eCheckFlags != 0) {
            auto* si = rec->InformationAttribute();
            if (!si || !MatchesFlags(rec->FisDir, si->FileFlags(), o)) continue;
        }

        // Data streams.
        int nStreams = 0;
        // Directories take no streams, so each of their names yields one stream-less item.
        if (!rec->FisDir) {
            for (auto* a : rec->Attributes()) {
                if (a->AttributeType() != kNtfsAttrData) continue;
                if (!o.enumalternatedatastreams && !a->AttributeName().empty()) continue;
                const int64_t len = a->DataLen();
                // -1 means no bound. Example: from 100, to -1 rejects 50 and passes 5000.
                const bool sizeOk = o.lSizeFrom == -1 || (o.lSizeFrom <= len && (o.lSizeTo == -1 || len <= o.lSizeTo));
                if (!sizeOk) continue;
                if (a->Quality() < o.wMinQuality) continue;
                if (nStreams < 256) streams[nStreams++] = a;
            }
            // A file with no passing stream is still listed, stream-less, only when there is no
            // quality minimum and lSizeFrom is at most 0.
            if (nStreams == 0 && !(o.wMinQuality == 0 && o.lSizeFrom <= 0)) continue;
        }

        // Every name pairs with every stream: 2 names and 3 streams give 6 items and 6 counts. An
        // empty side counts as one null slot.
        const int nn = nNames ? nNames : 1;
        const int ns = nStreams ? nStreams : 1;
        for (int a = 0; a < nn; ++a) {
            for (int b = 0; b < ns; ++b) {
                if (rec->deleted_)
                    ++(rec->FisDir ? R.ideletedfolders : R.ideletedfiles);
                else
                    ++(rec->FisDir ? R.itotalfolders : R.itotalfiles);
                PItemData item = ItemFor(rec, nNames ? names[a] : nullptr, nStreams ? streams[b] : nullptr);
                // True from ReportItem stops the whole listing with error 10.
                if (ReportItem(item, k + 1, T)) {
                    R.errorcode = 10;
                    if (P) ctx.onStack.erase(P);
                    return;
                }
            }
        }
    }
    if (P) ctx.onStack.erase(P);
}

}  // namespace undelix
