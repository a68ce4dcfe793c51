// undelix-cli recover: entries, folders and selections saved to a host folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text.h"
#include "cli_format.h"
#include "cli_shared.h"
#include "commands.h"
#include "host_checks.h"
#include "session.h"
#include "source_checks.h"
#include "text.h"

namespace fs = std::filesystem;

namespace undelix::cli {

bool SetTimes(const fs::path& target, const _ItemData& item) {
    return SetHostTimes(target, item.lLastReadTime, item.lModifiedTime);
}

namespace {

std::string SafeName(const undelfs_char16* name) {
    const int32_t n = g_api->GetSafeFileName(name, nullptr, 0);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    g_api->GetSafeFileName(name, out.data(), n + 1);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The folder an item is saved into: its folders below the listed one, each made a safe host
// name by the library's rule; created when missing, never through a link.
fs::path TargetFolder(const fs::path& dest, const _ItemData& item, const std::u16string& base, std::string& error) {
    const std::u16string folder = item.strFolder ? item.strFolder : u"";
    auto parts = PartsBelow(folder, base);
    // An orphan's folder is a placeholder outside the drive's tree ("Unknown Folder (37_1) \"):
    // it is kept, so the orphan lands in the same place however it was selected.
    const bool on_drive = folder.size() >= 2 && folder[1] == u':';
    if (!parts && !folder.empty() && !on_drive) parts = SplitVolumePath(folder);
    fs::path out = dest;
    for (const auto& name : parts.value_or(std::vector<std::u16string>{})) {
        out /= SafeName(name.c_str());
        struct stat st {};
        if (::lstat(out.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            error = "a file of that name is in the way";
            return out;
        }
        if (::mkdir(out.c_str(), 0755) != 0) {
            error = std::string(std::strerror(errno));
            return out;
        }
    }
    return out;
}

// The times of everything a folder's save wrote: files where the library said it put them,
// folders by the same safe-name rule the library uses; entries not written are passed over.
bool SetTreeTimes(Session& s, const _ItemData& folder, const fs::path& target, const std::vector<FileOutcome>& files) {
    std::map<std::string, std::vector<std::string>> written;
    for (const auto& f : files) {
        if (!f.ok) continue;
        // A named stream's file ("C:\a.txt:notes") takes the times of its file.
        std::string key = f.source;
        const size_t colon = key.rfind(':');
        if (colon != std::string::npos && colon > 1 && key.find('\\', colon) == std::string::npos) key.resize(colon);
        written[key].push_back(f.target);
    }
    std::u16string base = folder.strFullPath ? folder.strFullPath : u"";
    if (!base.empty() && base.back() != u'\\') base += u'\\';
    Selection all;
    all.recursive = true;
    const std::u16string none;
    _EnumOptions o = BuildEnumOptions(all, none, none, folder.lEntryID, folder.lEntryIDEx);
    std::vector<PItemData> below;
    s.Enumerate(o, below);
    bool ok = true;
    for (PItemData i : below) {
        if (!i->bisDirectory) {
            const auto it = written.find(ItemPath(*i));
            if (it == written.end()) continue;
            for (const auto& t : it->second) ok = SetTimes(t, *i) && ok;
            continue;
        }
        const auto parts = PartsBelow(i->strFullPath ? i->strFullPath : u"", base);
        if (!parts || parts->empty()) continue;
        fs::path host = target;
        for (const auto& name : *parts) host /= SafeName(name.c_str());
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        ok = SetTimes(host, *i) && ok;
    }
    return SetTimes(target, folder) && ok;
}
}  // namespace

int CheckDestination(const CliOptions& o, const fs::path& dest) {
    const std::string point = MountOfSourceHolding(dest, o.source, o.partition);
    if (!point.empty()) {
        Error("refusing to recover into " + dest.string() + ": it lies on the mounted source volume (" + point +
              "); writing there can overwrite the deleted data. Choose a folder on another drive.");
        return kUsage;
    }
    if (DestinationOnDevices(dest, DevicesOfSource(o.source, o.partition).disk))
        Error("warning: " + dest.string() + " is on the same device as " + o.source +
              "; writing there may overwrite deleted data that is still to be recovered");
    return kOk;
}


namespace {

// Whether the selection picks entries one by one, where a folder's save would take all of its
// deleted (or, with --all-files, all) descendants.
bool PicksEntriesOneByOne(const Selection& sel) {
    return !sel.mask.empty() || sel.deleted || sel.existing || sel.date_from >= 0 || sel.date_to >= 0 ||
           sel.size_from >= 0 || sel.size_to >= 0 || sel.check_flags != 0 || sel.min_quality > 0;
}

// What to try when a selection matched nothing.
std::string NothingMatchedHint(const CliOptions& o) {
    std::vector<std::string> tips;
    const bool all_deleted = o.sel.parent == ParentKind::AllDeleted;
    if (!o.sel.recursive && !all_deleted) tips.push_back("-r to look in sub-folders");
    if (!all_deleted) tips.push_back("--all-deleted for every deleted file of the volume");
    if (!o.all_files && !o.sel.deleted) tips.push_back("--all-files to include existing files");
    if (!o.sel.mask.empty()) tips.push_back("a wider --mask");
    std::string text;
    for (size_t i = 0; i < tips.size(); ++i)
        text += (i == 0 ? "; try " : i + 1 == tips.size() ? ", or " : ", ") + tips[i];
    return text;
}

std::string Plural(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

using Identity = std::pair<int64_t, int64_t>;
struct IdentityHash {
    size_t operator()(const Identity& p) const noexcept {
        return std::hash<int64_t>()(p.first) ^ (std::hash<int64_t>()(p.second) * 0x9E3779B97F4A7C15ULL);
    }
};
using IdentitySet = std::unordered_set<Identity, IdentityHash>;
Identity IdOf(const _ItemData& i) { return {int64_t(i.lEntryID), int64_t(i.lEntryIDEx)}; }
Identity ParentIdOf(const _ItemData& i) { return {int64_t(i.lParentFolderID), int64_t(i.lParentFolderIDEx)}; }

// What a recovery will write, learnt from one recursive listing of each selected folder: the
// tree below it, the folders that lead to deleted entries (without --all-files the library
// saves only those) and to files of quality 0, the files' count and bytes, and each entry by
// its volume path for the library's per-file reports.
class RecoverPlan {
public:
    RecoverPlan(Session& s, const CliOptions& o) : s_(s), o_(o) {}

    // A file's clusters all hold other data: it is left out unless asked for.
    bool SkippedForQuality(const _ItemData& i) const {
        return !o_.include_zero_quality && i.bisDeleted && !i.bisDirectory && i.wQuality <= 0;
    }
    // Whether the library's save of a folder writes this entry below it.
    bool Selected(const _ItemData& i) const {
        return o_.all_files || i.bisDeleted || (i.bisDirectory && deleted_below_.count(IdOf(i)));
    }
    bool LeadsToSkippedFile(const _ItemData& folder) const { return zero_below_.count(IdOf(folder)) > 0; }
    const std::vector<PItemData>& Children(const _ItemData& folder) const {
        static const std::vector<PItemData> none;
        const auto it = children_.find(IdOf(folder));
        return it == children_.end() ? none : it->second;
    }
    // The entry a volume path reported by the library stands for (null when unknown).
    PItemData Lookup(const std::string& volume_path) const {
        std::u16string key = ToUpper16(ToUtf16(volume_path));
        while (key.size() > 1 && key.back() == u'\\') key.pop_back();
        const auto it = by_path_.find(key);
        if (it != by_path_.end()) return it->second;
        // "C:\a.txt:notes": a named stream, with its own size and quality, listed beside its file.
        const size_t colon = key.rfind(u':');
        if (colon == std::u16string::npos || colon <= 1 || key.find(u'\\', colon) != std::u16string::npos) return nullptr;
        const auto file = by_path_.find(key.substr(0, colon));
        if (file == by_path_.end()) return nullptr;
        const auto cached = streams_.find(key);
        if (cached != streams_.end()) return cached->second;
        Selection with_streams;
        with_streams.streams = true;
        const std::u16string none;
        const PItemData f = file->second;
        _EnumOptions eo = BuildEnumOptions(with_streams, none, none, f->lParentFolderID, f->lParentFolderIDEx);
        std::vector<PItemData> siblings;
        s_.Enumerate(eo, siblings);
        PItemData found = nullptr;
        for (PItemData i : siblings)
            if (IdOf(*i) == IdOf(*f) && i->strDataStreamName && i->strDataStreamName[0] &&
                ToUpper16(i->strDataStreamName) == key.substr(colon + 1))
                found = i;
        streams_.emplace(key, found);
        return found;
    }

    // The files a save of `folder` would write (the count a folder that cannot be made fails).
    int64_t FilesBelow(const _ItemData& folder) const {
        int64_t n = 0;
        std::vector<const _ItemData*> stack{&folder};
        IdentitySet seen{IdOf(folder)};
        while (!stack.empty()) {
            const _ItemData* f = stack.back();
            stack.pop_back();
            for (PItemData c : Children(*f)) {
                if (!Selected(*c)) continue;
                if (c->bisDirectory) {
                    if (seen.insert(IdOf(*c)).second) stack.push_back(c);
                } else if (!SkippedForQuality(*c)) {
                    ++n;
                }
            }
        }
        return n;
    }

    void AddFile(PItemData i) {
        Index(i);
        if (SkippedForQuality(*i)) return;
        ++files;
        bytes += std::max<int64_t>(0, int64_t(i->lStreamDataSize));
    }

    void AddFolder(PItemData f) {
        Index(f);
        Selection all;
        all.recursive = true;
        const std::u16string none;
        _EnumOptions eo = BuildEnumOptions(all, none, none, f->lEntryID, f->lEntryIDEx);
        std::vector<PItemData> below;
        s_.Enumerate(eo, below);
        std::unordered_map<Identity, PItemData, IdentityHash> folders{{IdOf(*f), f}};
        for (PItemData i : below) {
            Index(i);
            if (i->bisDirectory) folders.emplace(IdOf(*i), i);
            if (IdOf(*i) != IdOf(*f)) children_[ParentIdOf(*i)].push_back(i);
        }
        // Marked upwards from each entry, stopping at a folder marked before: linear in the tree.
        auto mark_up = [&](const _ItemData& i, IdentitySet& set) {
            Identity up = ParentIdOf(i);
            while (set.insert(up).second && up != IdOf(*f)) {
                const auto it = folders.find(up);
                if (it == folders.end()) break;
                up = ParentIdOf(*it->second);
            }
        };
        for (PItemData i : below) {
            if (!i->bisDeleted) continue;
            mark_up(*i, deleted_below_);
            if (SkippedForQuality(*i)) mark_up(*i, zero_below_);
        }
        std::vector<PItemData> stack{f};
        IdentitySet seen{IdOf(*f)};
        while (!stack.empty()) {
            PItemData n = stack.back();
            stack.pop_back();
            for (PItemData c : Children(*n)) {
                if (!Selected(*c)) continue;
                if (c->bisDirectory) {
                    if (seen.insert(IdOf(*c)).second) stack.push_back(c);
                } else if (!SkippedForQuality(*c)) {
                    ++files;
                    bytes += std::max<int64_t>(0, int64_t(c->lStreamDataSize));
                }
            }
        }
    }

    // A folder made without its contents (they are listed, and saved, one by one).
    void AddListedFolder(PItemData f) { Index(f); }

    int64_t files = 0, bytes = 0;

private:
    void Index(PItemData i) {
        if (!i->strFullPath) return;
        std::u16string key = ToUpper16(i->strFullPath);
        while (key.size() > 1 && key.back() == u'\\') key.pop_back();
        auto [it, added] = by_path_.emplace(std::move(key), i);
        // A deleted entry and an existing one may share a path; the deleted one is what a
        // recovery is about.
        if (!added && !it->second->bisDeleted && i->bisDeleted) it->second = i;
    }

    Session& s_;
    const CliOptions& o_;
    std::unordered_map<Identity, std::vector<PItemData>, IdentityHash> children_;
    IdentitySet deleted_below_, zero_below_;
    std::unordered_map<std::u16string, PItemData> by_path_;
    mutable std::unordered_map<std::u16string, PItemData> streams_;
};

// Runs the saves: one SaveEntry per selected entry (a folder in one call), except folders
// that hold files to leave out, which are walked.  Reports each file as the library writes
// it, with one progress line for the whole job.
class Recovery : public SaveListener {
public:
    Recovery(Session& s, const CliOptions& o, const RecoverPlan& plan)
        : s_(s), o_(o), plan_(plan), progress_(!o.quiet && (o.progress || ::isatty(2) == 1)) {
        progress_.Start("");
    }

    void File(FileOutcome f) override {
        call_outcomes_.push_back(f);
        ++files_done_;
        const PItemData item = plan_.Lookup(f.source);
        const int quality = item && item->bisDeleted && !item->bisDirectory ? item->wQuality : -1;
        if (f.ok) {
            ++sum_.saved;
            sum_.bytes += f.bytes;
            switch (NameChangeOf(f, item)) {
                case NameChange::Renamed: renamed_.insert(f.source); break;
                case NameChange::Cleaned: cleaned_.insert(f.source); break;
                case NameChange::None: break;
            }
            if (quality >= 0 && quality < 50) ++low_quality_;
        } else {
            // A folder that could not be made fails every file it holds.
            sum_.failed += item && item->bisDirectory ? std::max<int64_t>(1, plan_.FilesBelow(*item)) : 1;
            if (f.bytes > 0 && f.target.ends_with(".part")) parts_.emplace_back(f.target, f.bytes);
        }
        progress_.Finish();
        if (o_.json) {
            const std::string line = SavedFileJson({f.source, f.target, f.bytes, quality, f.ok, f.reason}) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        } else if (f.ok) {
            if (!o_.quiet) {
                std::string detail = Plural(static_cast<size_t>(f.bytes), "byte", "bytes");
                if (quality >= 0) detail += ", quality " + std::to_string(quality) + "%";
                std::printf("saved   %s -> %s (%s)%s\n", Printable(f.source).c_str(), Printable(f.target).c_str(),
                            detail.c_str(),
                            quality >= 0 && quality < 50 ? "  warning: quality below 50%, parts may hold other data" : "");
            }
        } else {
            const bool folder = item && item->bisDirectory;
            const std::string detail =
                folder ? std::string("folder")
                       : std::to_string(f.bytes) + " of " + Plural(static_cast<size_t>(f.size), "byte", "bytes");
            std::printf("FAILED  %s -> %s (%s): %s\n", Printable(f.source).c_str(), Printable(f.target).c_str(),
                        detail.c_str(), Printable(f.reason).c_str());
        }
        std::fflush(stdout);
        ShowProgress(false);
    }

    void Bytes(int64_t current) override {
        call_bytes_ = current;
        ShowProgress(false);
    }

    // Saves `item` into the host folder `into`.
    void SaveTree(PItemData item, const fs::path& into) {
        if (g_interrupted) {
            ++sum_.skipped;
            return;
        }
        if (!walked_.insert(IdOf(*item)).second) return;  // a folder loop
        if (!item->bisDirectory) {
            if (plan_.SkippedForQuality(*item)) {
                ++sum_.zero_quality_skipped;
                Note("skipped " + Printable(ItemPath(*item)) +
                     " (quality 0%: its clusters hold other data; --include-zero-quality saves it)");
                return;
            }
            const fs::path target = into / SafeName(item->strFileName);
            struct stat st {};
            if (o_.skip_existing && ::lstat(target.c_str(), &st) == 0) {
                ++sum_.existing_skipped;
                Note("skipped " + Printable(ItemPath(*item)) + ": " + Printable(target.string()) + " exists");
                return;
            }
            Save(item, into);
            return;
        }
        const fs::path host = into / SafeName(item->strFileName);
        struct stat st {};
        const bool there = ::lstat(host.c_str(), &st) == 0;
        const bool walk = item != s_.Root() && (plan_.LeadsToSkippedFile(*item) || (o_.skip_existing && there));
        if (!walk) {
            Save(item, into);
            return;
        }
        // The folder is made here and its entries saved one by one.
        if (there && !S_ISDIR(st.st_mode)) {
            File({false, host.string(), ItemPath(*item), "a file of that name is in the way", 0, 0});
            return;
        }
        if (!there && ::mkdir(host.c_str(), 0755) != 0) {
            File({false, host.string(), ItemPath(*item), std::strerror(errno), 0, 0});
            return;
        }
        for (PItemData c : plan_.Children(*item))
            if (plan_.Selected(*c)) SaveTree(c, host);
        if (o_.preserve_times && !SetTimes(host, *item)) TimesFailed(host.string());
    }

    // A listed folder made on its own; its times are set once everything is saved into it.
    void MakeFolder(PItemData item, const fs::path& into) {
        const fs::path host = into / SafeName(item->strFileName);
        struct stat st {};
        if (::lstat(host.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                File({false, host.string(), ItemPath(*item), "a file of that name is in the way", 0, 0});
                return;
            }
        } else if (::mkdir(host.c_str(), 0755) != 0) {
            File({false, host.string(), ItemPath(*item), std::strerror(errno), 0, 0});
            return;
        }
        if (o_.preserve_times) made_folders_.emplace_back(host, item);
    }

    // Deepest first, so a folder's own time is not changed again by what is set below it.
    void SetFolderTimes() {
        std::stable_sort(made_folders_.begin(), made_folders_.end(),
                         [](const auto& a, const auto& b) { return a.first.string().size() > b.first.string().size(); });
        for (const auto& [host, item] : made_folders_)
            if (!SetTimes(host, *item)) TimesFailed(host.string());
        made_folders_.clear();
    }

    // A failure before the library was asked (the folder it goes into cannot be made).
    void Refused(PItemData item, const fs::path& target, const std::string& why) {
        File({false, target.string(), ItemPath(*item), why, 0, 0});
    }

    // The closing lines; the exit code.
    int Finish(const fs::path& dest, size_t not_found) {
        ShowProgress(true);
        progress_.Finish();
        sum_.failed += static_cast<int64_t>(not_found);
        sum_.renamed = static_cast<int64_t>(renamed_.size());
        sum_.cleaned = static_cast<int64_t>(cleaned_.size());
        if (o_.json) {
            std::printf("%s\n", RecoverSummaryJson(sum_).c_str());
        } else {
            std::string line = Plural(static_cast<size_t>(sum_.saved), "file", "files") + " saved (" + HumanSize(sum_.bytes) +
                               ") to " + dest.string() + ", " + std::to_string(sum_.failed) + " failed";
            if (sum_.renamed)
                line += ", " + std::to_string(sum_.renamed) + " renamed (a file of that name was there; --skip-existing skips them)";
            if (sum_.cleaned)
                line += ", " + std::to_string(sum_.cleaned) + " under a cleaned name (characters a file name cannot hold replaced)";
            if (low_quality_) line += ", " + std::to_string(low_quality_) + " of quality below 50%";
            if (sum_.zero_quality_skipped)
                line += ", " + std::to_string(sum_.zero_quality_skipped) +
                        " skipped for quality 0% (--include-zero-quality saves them)";
            if (sum_.existing_skipped) line += ", " + std::to_string(sum_.existing_skipped) + " skipped as already there";
            if (sum_.skipped) line += ", " + std::to_string(sum_.skipped) + " skipped (interrupted)";
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (!parts_.empty()) {
            std::fprintf(stderr, "incomplete files kept under their .part names (their bytes may still be of use):\n");
            for (const auto& [path, bytes] : parts_)
                std::fprintf(stderr, "  %s (%lld bytes)\n", Printable(path).c_str(), static_cast<long long>(bytes));
        }
        if (g_interrupted) return kInterrupted;
        return sum_.failed ? kFailed : kOk;
    }

private:
    void Save(PItemData item, const fs::path& into) {
        call_outcomes_.clear();
        call_bytes_ = 0;
        s_.Context()->save = this;
        const int64_t rc = g_api->SaveEntry(s_.Handle(), item, into.u16string().c_str(), o_.all_files ? 0 : 1,
                                            OnProgress, s_.Context());
        s_.Context()->save = nullptr;
        bytes_finished_ += call_bytes_;
        call_bytes_ = 0;
        bool failed = false;
        std::string target;
        for (const auto& f : call_outcomes_) {
            failed = failed || !f.ok;
            if (target.empty()) target = f.target;
        }
        if (item->bisDirectory && item != s_.Root()) NoteFolderRenamed(*item, into);
        if (rc < 0 && !failed) {
            // Refused as a whole (no file got as far as the disk).
            std::string why = g_interrupted ? "interrupted" : g_api->LastError();
            if (why.empty()) why = "the save failed";
            Refused(item, into / SafeName(item->strFileName), why);
            return;
        }
        if (failed || g_interrupted || !o_.preserve_times) return;
        if (item->bisDirectory) {
            const fs::path folder = into / SafeName(item->strFileName);
            if (!SetTreeTimes(s_, *item, folder, call_outcomes_)) TimesFailed(folder.string());
        } else if (!target.empty() && !SetTimes(target, *item)) {
            TimesFailed(target);
        }
    }

    // A folder saved whole lands as "Photos(1)" when "Photos" is taken (by a file or a link):
    // its files keep their names, so the folder is what was renamed.
    void NoteFolderRenamed(const _ItemData& folder, const fs::path& into) {
        if (!folder.strFileName || !*folder.strFileName) return;
        const std::string own = SafeName(folder.strFileName);
        for (const auto& f : call_outcomes_) {
            if (!f.ok) continue;
            const fs::path rel = fs::path(f.target).lexically_relative(into);
            if (rel.empty() || rel.begin() == rel.end()) continue;
            const std::string first = rel.begin()->string();
            if (first != own && first.starts_with(own + "(")) renamed_.insert(ItemPath(folder));
            return;
        }
    }

    void TimesFailed(const std::string& target) {
        Error("cannot set the times of " + target + ": " + std::strerror(errno));
        ++sum_.failed;
    }

    // Renamed: the library made a "(1)" copy beside a file of that name.  Cleaned: the entry's
    // own name held what a file name cannot (a backslash, a control character, "..") and was
    // written by the safe-name rule.  A named stream is written as "name:stream" (or
    // "name_stream").
    enum class NameChange { None, Renamed, Cleaned };
    NameChange NameChangeOf(const FileOutcome& f, const _ItemData* item) const {
        std::u16string name16;
        if (item && item->strFileName && !item->bisDirectory) {
            name16 = item->strFileName;
        } else {
            std::string leaf = f.source;
            while (!leaf.empty() && leaf.back() == '\\') leaf.pop_back();
            leaf = leaf.substr(leaf.find_last_of('\\') + 1);
            // "name:stream": the stream's file is named after its file.
            if (const size_t colon = leaf.find(':'); colon != std::string::npos) leaf.resize(colon);
            name16 = ToUtf16(leaf);
        }
        const std::string own = SafeName(name16.c_str());
        const std::string written = fs::path(f.target).filename().string();
        if (written != own && !written.starts_with(own + ":") && !written.starts_with(own + "_")) return NameChange::Renamed;
        return own == Utf8(name16.c_str()) ? NameChange::None : NameChange::Cleaned;
    }

    void Note(const std::string& line) {
        if (o_.quiet || o_.json) return;
        progress_.Finish();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void ShowProgress(bool final) {
        // Named streams are saved with their file and counted only as they come.
        const int64_t bytes = std::max(bytes_finished_ + call_bytes_, sum_.bytes);
        progress_.UpdateBulk(files_done_, std::max(plan_.files, files_done_), bytes, std::max(plan_.bytes, bytes), final);
    }

    Session& s_;
    const CliOptions& o_;
    const RecoverPlan& plan_;
    Progress progress_;
    RecoverSummary sum_;
    int64_t low_quality_ = 0;
    int64_t files_done_ = 0;
    int64_t bytes_finished_ = 0, call_bytes_ = 0;
    std::vector<FileOutcome> call_outcomes_;
    std::set<std::string> renamed_, cleaned_;
    std::vector<std::pair<std::string, int64_t>> parts_;
    IdentitySet walked_;
    std::vector<std::pair<fs::path, PItemData>> made_folders_;
};
}  // namespace

int CmdRecover(const CliOptions& o) {
    const fs::path dest = fs::absolute(o.to);
    if (const int rc = CheckDestination(o, dest); rc != kOk) return rc;
    CheckSourceLength(o);
    Session s(o);
    if (const int rc = s.Open(); rc != kOk) return rc;

    size_t not_found = 0;
    std::vector<PItemData> items;
    std::u16string base;
    if (!o.entries.empty() || !o.ids.empty()) {
        for (const auto& e : o.entries) {
            size_t found = 0;
            for (PItemData c : s.Resolve(e, false)) {
                if ((o.sel.deleted && !c->bisDeleted) || (o.sel.existing && c->bisDeleted)) continue;
                items.push_back(c);
                ++found;
            }
            if (!found) {
                Error("no entry " + e + " in the volume");
                ++not_found;
            }
        }
        for (const auto& id : o.ids) {
            size_t found = 0;
            for (PItemData c : s.FindById(id, false)) {
                if ((o.sel.deleted && !c->bisDeleted) || (o.sel.existing && c->bisDeleted)) continue;
                items.push_back(c);
                ++found;
            }
            if (!found) {
                Error("no entry with id " + std::to_string(id.id) + (id.idx ? ":" + std::to_string(*id.idx) : "") +
                      " in the volume");
                ++not_found;
            }
        }
    } else {
        if (const int rc = s.List(o.sel, items, base); rc != kOk) return rc;
        // Existing files only on request; existing folders for the deleted content below them.
        if (!o.all_files && !o.sel.existing) {
            std::erase_if(items, [&](PItemData i) {
                if (i->bisDeleted) return false;
                return !i->bisDirectory || !g_api->HasDeletedChilds(s.Handle(), i);
            });
        }
    }
    if (g_interrupted) return kInterrupted;

    // Each entry once (names and streams of one entry are saved together), and nothing that a
    // selected folder saves already.
    std::map<std::pair<int64_t, int64_t>, PItemData> by_id;
    std::vector<PItemData> unique;
    for (PItemData i : items)
        if (by_id.emplace(std::pair<int64_t, int64_t>{int64_t(i->lEntryID), int64_t(i->lEntryIDEx)}, i).second)
            unique.push_back(i);
    // Answers are kept per folder, so a deep tree is walked once, not once per entry.
    std::map<std::pair<int64_t, int64_t>, bool> below_selected;
    auto inside_selected_folder = [&](PItemData i) {
        std::vector<std::pair<int64_t, int64_t>> path;
        std::set<std::pair<int64_t, int64_t>> seen;
        std::pair<int64_t, int64_t> up{int64_t(i->lParentFolderID), int64_t(i->lParentFolderIDEx)};
        bool answer = false;
        while (seen.insert(up).second) {
            if (const auto known = below_selected.find(up); known != below_selected.end()) {
                answer = known->second;
                break;
            }
            auto it = by_id.find(up);
            if (it == by_id.end()) break;
            if (it->second->bisDirectory) {
                answer = true;
                break;
            }
            path.push_back(up);
            up = {int64_t(it->second->lParentFolderID), int64_t(it->second->lParentFolderIDEx)};
        }
        for (const auto& p : path) below_selected[p] = answer;
        return answer;
    };
    // A filter that picks entries one by one (a mask, sizes, dates, attributes, existing or
    // deleted only) is not what a folder's save picks: every listed file is then saved on its
    // own and every listed folder made, so a recursive recovery holds what the listing shows.
    const bool per_entry = o.entries.empty() && o.ids.empty() &&
                           (o.sel.recursive || o.sel.parent == ParentKind::AllDeleted) && PicksEntriesOneByOne(o.sel);
    if (!per_entry) std::erase_if(unique, inside_selected_folder);

    if (unique.empty()) {
        // Nothing is created for nothing.
        if (not_found) {
            std::fprintf(stderr, "nothing saved: %s not found\n", Plural(not_found, "entry", "entries").c_str());
            return kFailed;
        }
        std::fprintf(stderr, "nothing matched%s\n", o.entries.empty() ? NothingMatchedHint(o).c_str() : "");
        return kOk;
    }
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest)) {
        // The command was right; the destination could not take it: a failure to write.
        Error("cannot create " + dest.string() + (ec ? ": " + ec.message() : ""));
        return kFailed;
    }

    RecoverPlan plan(s, o);
    for (PItemData item : unique) {
        if (g_interrupted) return kInterrupted;
        if (item->bisDirectory && per_entry)
            plan.AddListedFolder(item);
        else if (item->bisDirectory)
            plan.AddFolder(item);
        else
            plan.AddFile(item);
    }
    Recovery run(s, o, plan);
    for (PItemData item : unique) {
        std::string error;
        const fs::path folder = base.empty() ? dest : TargetFolder(dest, *item, base, error);
        if (!error.empty())
            run.Refused(item, folder, error);
        else if (item->bisDirectory && per_entry)
            run.MakeFolder(item, folder);
        else
            run.SaveTree(item, folder);
    }
    run.SetFolderTimes();
    return run.Finish(dest, not_found);
}

}  // namespace undelix::cli
