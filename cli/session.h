// One open volume of a command: opened from the options, closed (and its letter released) on
// destruction.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_shared.h"
#include "text.h"

namespace undelix::cli {

// Holds one open volume for a command, along with the root, lost-entries and carved entries the
// library hands back, and runs every enumeration through the shared callback context. Open has to
// succeed before the members below are used, because they dereference root_ and pass handle_;
// Facts alone works on an unopened source.
class Session {
public:
    // Progress is shown unless --quiet is given, and then only with --progress or when stderr is a
    // terminal. ctx_ points at this object's progress_, so a copy's context would still report
    // into the original's.
    explicit Session(const CliOptions& o) : opts_(o), progress_(!o.quiet && (o.progress || ::isatty(2) == 1)) {
        ctx_.progress = &progress_;
    }
    // Only a handle that Open actually obtained is closed; a failed or never-run Open leaves
    // nothing to release.
    ~Session() {
        if (handle_ != UNDELFS_NO_VOLUME) g_api->CloseVolume(handle_);
    }

    // The drive facts of the source (file system, sizes); read once.
    const _VolumeFacts* Facts() {
        // The result is cached, and cbSize doubles as the success flag: after a failed read it
        // stays 0, so later calls return null without trying again.
        if (facts_read_) return facts_.cbSize ? &facts_ : nullptr;
        facts_read_ = true;
        char letter = 0;
        // The facts are read through a drive letter, so the source is mapped only for this call
        // and unmapped straight after, whether or not the facts came back.
        if (g_api->MapSource(opts_.source.c_str(), opts_.partition, &letter) != UNDELFS_OK) return nullptr;
        facts_.cbSize = sizeof facts_;
        if (g_api->GetVolumeFacts(letter, &facts_) != UNDELFS_OK) facts_.cbSize = 0;
        g_api->UnmapSource(letter);
        return facts_.cbSize ? &facts_ : nullptr;
    }

    int Open() {
        // --deep on an NTFS source is rejected as a usage error before any scan. When the facts
        // cannot be read, the option is let through.
        if (opts_.deep) {
            const _VolumeFacts* f = Facts();
            if (f && f->eFileSystem == UNDELFS_FS_NTFS) {
                Error("--deep looks for lost FAT folders; " + opts_.source + " holds NTFS, whose every record is read anyway");
                std::fprintf(stderr, "%s\n", TryHelp(opts_.command).c_str());
                return kUsage;
            }
        }
        _EnumResult r{};
        progress_.Start(opts_.deep ? "Scanning (deep)" : "Scanning");
        // Any of --smart, --codepage or --carve needs the extended open entry point, and --carve
        // also needs GetCarvedEntry. When either is missing the command stops with a usage error
        // that names the first of carve, smart and codepage that is set.
        uint32_t flags = opts_.smart ? UNDELFS_OPEN_SMART : 0;
        if (opts_.codepage) flags |= UNDELFS_OPEN_CODEPAGE(opts_.codepage);
        if (opts_.carve) flags |= UNDELFS_OPEN_CARVE;
        if (flags && (!g_api->OpenVolumeByPathEx || (opts_.carve && !g_api->GetCarvedEntry))) {
            progress_.Finish();
            Error(std::string(opts_.carve ? "--carve" : opts_.smart ? "--smart" : "--codepage") +
                  ": this libundelfs does not offer it");
            return kUsage;
        }
        // Without flags the plain entry point is used, so a library that lacks the extended one
        // can still open volumes.
        if (flags)
            g_api->OpenVolumeByPathEx(&r, opts_.source.c_str(), opts_.partition, &handle_, opts_.deep ? 1 : 0, 1, 0,
                                      OnProgress, &ctx_, flags);
        else
            g_api->OpenVolumeByPath(&r, opts_.source.c_str(), opts_.partition, &handle_, opts_.deep ? 1 : 0, 1, 0,
                                    OnProgress, &ctx_);
        progress_.Finish();
        // Interruption is checked before the handle. A cancelled scan returns 130 even when a
        // handle was opened, and the destructor then closes it.
        if (g_interrupted || r.errorcode == UNDELFS_CANCELLED) return kInterrupted;
        if (handle_ == UNDELFS_NO_VOLUME) {
            const std::string why = g_api->LastError();
            Error("cannot open " + opts_.source + ": " + WhyNotOpened(opts_, why.empty() ? CodeText(r.errorcode) : why));
            // An invalid argument together with an explicit partition number is treated as a bad
            // option (1); every other failure to open is a source error (2).
            return r.errorcode == UNDELFS_ERR_INVALID_ARGUMENT && opts_.partition >= 0 ? kUsage : kSource;
        }
        // A sector-corrupt code is a partial success, so only then are the facts consulted. On a
        // non-NTFS volume it means the root folder is unreadable: without --deep that fails with
        // code 3, with --deep it becomes a warning. On NTFS, or when the facts are unknown, it
        // means damaged MFT records. Any other non-OK code is a source error.
        const _VolumeFacts* facts = r.errorcode == UNDELFS_ERR_SECTOR_CORRUPT ? Facts() : nullptr;
        if (facts && facts->eFileSystem != UNDELFS_FS_NTFS) {
            // A FAT root folder that cannot be read: nothing below it can be listed.
            const std::string why = g_api->LastError();
            const std::string text = "the root folder of " + opts_.source + " cannot be read: " +
                                     (why.empty() ? CodeText(r.errorcode) : why);
            if (!opts_.deep) {
                Error(text + " (--deep searches the data area for lost folders)");
                return kFailed;
            }
            Error("warning: " + text + "; only what the deep scan found is listed");
        } else if (r.errorcode == UNDELFS_ERR_SECTOR_CORRUPT) {
            Error("warning: " + CodeText(r.errorcode) + ": some MFT records are damaged and left out");
        } else if (r.errorcode != UNDELFS_OK) {
            Error("cannot read " + opts_.source + ": " + CodeText(r.errorcode));
            return kSource;
        }
        g_api->GetBaseEntries(handle_, &root_, &lost_);
        if (!root_) {
            Error("the volume has no root folder");
            return kSource;
        }
        // GetCarvedEntry is present whenever carve is set, because Open already returned for a
        // library without it.
        if (opts_.carve) carved_ = g_api->GetCarvedEntry(handle_);
        root_path_ = root_->strFullPath ? std::u16string(root_->strFullPath) : std::u16string();
        return kOk;
    }

    UndelfsHandle Handle() const { return handle_; }
    Progress& progress() { return progress_; }
    CallbackContext* Context() { return &ctx_; }
    const std::u16string& RootPath() const { return root_path_; }

    // One enumeration; code of the result.
    int32_t Enumerate(_EnumOptions& o, std::vector<PItemData>& items) {
        // ctx_.items points at the caller's vector only for the length of this call, so
        // CollectItem has somewhere to append. An interruption overrides whatever code the library
        // returned.
        _EnumResult r{};
        ctx_.items = &items;
        g_api->EnumSubItems(&r, handle_, &o, CollectItem, &ctx_);
        ctx_.items = nullptr;
        return g_interrupted ? UNDELFS_CANCELLED : r.errorcode;
    }

    // Errors of the enumeration are ignored here; the caller gets whatever items were collected,
    // possibly none.
    std::vector<PItemData> Children(const _ItemData& folder, bool streams) {
        Selection all;
        all.streams = streams;
        const std::u16string none;
        _EnumOptions o = BuildEnumOptions(all, none, none, folder.lEntryID, folder.lEntryIDEx);
        std::vector<PItemData> items;
        Enumerate(o, items);
        return items;
    }

    // The entries a volume path names (several when deleted and existing ones share it).
    // Folders on the way are matched by name, existing ones before deleted ones.
    std::vector<PItemData> Resolve(const std::string& typed, bool streams) {
        // Walks the path one component at a time from the root, and an empty path yields the root
        // itself. Only the last component may match a non-folder, and only there are streams asked
        // for. Duplicates are collapsed only on intermediate levels, so a folder reached twice is
        // walked once, while every match of the last component is kept. The stable sort by
        // bisDeleted puts existing entries before deleted ones and keeps enumeration order within
        // each group. For example, with an existing and a deleted "a", both are searched for "b".
        const std::vector<std::u16string> parts = SplitVolumePath(VolumePath(typed, u"", false));
        std::vector<PItemData> level{root_};
        if (parts.empty()) return level;
        for (size_t i = 0; i < parts.size() && !level.empty(); ++i) {
            const bool last = i + 1 == parts.size();
            std::vector<PItemData> next;
            for (PItemData folder : level) {
                for (PItemData c : Children(*folder, last && streams)) {
                    if (!SameName(c->strFileName, parts[i]) || (!last && !c->bisDirectory)) continue;
                    bool dup = false;
                    for (PItemData n : next) dup = dup || (SameIdentity(*n, *c) && !last);
                    if (!dup) next.push_back(c);
                }
            }
            std::stable_sort(next.begin(), next.end(), [](PItemData a, PItemData b) { return a->bisDeleted < b->bisDeleted; });
            level = std::move(next);
        }
        return level;
    }

    // Parent of a listing: fills the identity (and the path text the library resolves).
    int ParentOf(const Selection& sel, std::u16string& path16, int64_t& id, int64_t& idx, std::u16string& base) {
        // Only the Path case fills path16, and the library resolves that text relative to the
        // root. The special parents pass an identity instead: AllDeleted uses the pair (-2, -1), a
        // missing lost collection gives (-1, 0), and a missing carved entry is reported as a
        // source error.
        switch (sel.parent) {
            case ParentKind::Root:
                id = root_->lEntryID;
                idx = root_->lEntryIDEx;
                base = root_path_;
                return kOk;
            case ParentKind::AllDeleted:
                id = -2;
                idx = -1;
                base = root_path_;
                return kOk;
            case ParentKind::Lost:
                id = lost_ ? lost_->lEntryID : -1;
                idx = lost_ ? lost_->lEntryIDEx : 0;
                base = lost_ && lost_->strFullPath ? lost_->strFullPath : u"";
                return kOk;
            case ParentKind::Carved:
                if (!carved_) {
                    Error("the search by content found no free space to search on " + opts_.source);
                    return kSource;
                }
                id = carved_->lEntryID;
                idx = carved_->lEntryIDEx;
                base = carved_->strFullPath ? carved_->strFullPath : u"";
                return kOk;
            case ParentKind::Path:
                break;
        }
        path16 = VolumePath(sel.path, root_path_, true);
        base = path16;
        id = root_->lEntryID;
        idx = root_->lEntryIDEx;
        return kOk;
    }

    // The entries with one identity (a file and its named streams), searched in every
    // deleted entry, then below the root, then among the lost entries.
    std::vector<PItemData> FindById(const EntryId& want, bool streams) {
        std::vector<PItemData> found;
        // Without an index in `want`, every entry with that id matches, whatever its index.
        auto matches = [&](const _ItemData& i) { return i.lEntryID == want.id && (!want.idx || i.lEntryIDEx == *want.idx); };
        // The root and the lost collection are never listed as children, so they are matched
        // directly first.
        for (PItemData top : {root_, lost_})
            if (top && matches(*top)) found.push_back(top);
        if (!found.empty()) return found;
        // Packed fields are copied, never bound by reference.
        const std::pair<int64_t, int64_t> parents[] = {
            {-2, -1},
            {int64_t(root_->lEntryID), int64_t(root_->lEntryIDEx)},
            {lost_ ? int64_t(lost_->lEntryID) : -1, lost_ ? int64_t(lost_->lEntryIDEx) : 0}};
        // Searches all deleted entries, then below the root, then the lost entries, recursively,
        // and stops at the first parent that yields any match. The lost parent is skipped when the
        // volume has none. `seen` drops pointers that appear more than once within the same
        // enumeration.
        for (const auto& [id, idx] : parents) {
            if (id == -1 && !lost_) continue;
            Selection all;
            all.recursive = true;
            all.streams = streams;
            const std::u16string none;
            _EnumOptions o = BuildEnumOptions(all, none, none, id, idx);
            std::vector<PItemData> items;
            Enumerate(o, items);
            std::set<PItemData> seen(found.begin(), found.end());
            for (PItemData i : items)
                if (matches(*i) && seen.insert(i).second) found.push_back(i);
            if (!found.empty() || g_interrupted) break;
        }
        return found;
    }

    // Runs the listing of a selection.  Falls back to walking the folders by name when the
    // reader cannot resolve a path itself.
    int List(const Selection& sel, std::vector<PItemData>& items, std::u16string& base) {
        std::u16string path16;
        int64_t id = 0, idx = 0;
        // A failure from ParentOf, such as no carved entry, is passed through unchanged.
        if (const int why = ParentOf(sel, path16, id, idx, base); why != kOk) return why;
        const std::u16string mask16 = ToUtf16(sel.mask);
        _EnumOptions o = BuildEnumOptions(sel, mask16, path16, id, idx);
        int32_t code = Enumerate(o, items);
        // The reader rejected the path text, so the folder is found by name instead. Streams are
        // left out because only a folder is wanted, and the first folder among the matches is
        // used, which is an existing one when one exists, thanks to the ordering in Resolve. It is
        // then listed by its identity.
        if (code == UNDELFS_ERR_INVALID_ARGUMENT && !path16.empty()) {
            items.clear();
            PItemData folder = nullptr;
            for (PItemData c : Resolve(sel.path, false))
                if (c->bisDirectory && !folder) folder = c;
            if (!folder) {
                Error("no folder " + sel.path + " in the volume");
                return kUsage;
            }
            const std::u16string none;
            o = BuildEnumOptions(sel, mask16, none, folder->lEntryID, folder->lEntryIDEx);
            code = Enumerate(o, items);
        }
        // Cancellation maps to 130.
        if (code == UNDELFS_CANCELLED) return kInterrupted;
        if (code != UNDELFS_OK) {
            Error("listing failed: " + CodeText(code));
            return kSource;
        }
        // Quality rates deleted files; a bound on it selects those alone.  The FAT reader
        // leaves the bound to its caller, so it is applied here for both.
        if (sel.min_quality > 0)
            std::erase_if(items, [&](PItemData i) {
                // With a bound above 0, existing entries and folders are dropped outright, even
                // when their quality is high enough. A bound of 0 keeps everything.
                return !i->bisDeleted || i->bisDirectory || i->wQuality < sel.min_quality;
            });
        return kOk;
    }

    // How many deleted entries the selection would find below its folder (with -r) and on
    // the whole volume.
    int64_t CountDeleted(Selection sel, bool whole_volume) {
        // The selection is taken by value, so forcing it to deleted-only and recursive leaves the
        // caller's copy as it was. On the whole volume the AllDeleted parent replaces any path. A
        // failed listing counts as 0, but List has already printed its error.
        sel.deleted = true;
        sel.existing = false;
        sel.recursive = true;
        if (whole_volume) {
            sel.parent = ParentKind::AllDeleted;
            sel.path.clear();
        }
        std::vector<PItemData> items;
        std::u16string base;
        if (List(sel, items, base) != kOk) return 0;
        return static_cast<int64_t>(items.size());
    }

    PItemData Root() const { return root_; }
    // The root and the lost-entries collection are folders, whatever their records say.
    bool IsFolder(const _ItemData* i) const { return i && (i->bisDirectory || i == root_ || i == lost_); }

private:
    // This is a reference, so the CliOptions passed in must outlive the Session.
    const CliOptions& opts_;
    Progress progress_;
    CallbackContext ctx_;
    UndelfsHandle handle_ = UNDELFS_NO_VOLUME;
    PItemData root_ = nullptr;
    PItemData lost_ = nullptr;
    PItemData carved_ = nullptr;
    std::u16string root_path_;
    // cbSize is non-zero only after a successful read (see Facts).
    _VolumeFacts facts_{};
    bool facts_read_ = false;
};

}  // namespace undelix::cli
