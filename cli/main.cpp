// undelix-cli: identify, list, read and recover through libundelfs's exports only.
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

#include "cli_format.h"
#include "cli_options.h"
#include "host_checks.h"
#include "recycle_cmd.h"
#include "source_checks.h"
#include "text.h"
#include "undelfs_loader.h"

namespace fs = std::filesystem;
using namespace undelix;
using namespace undelix::cli;

namespace {

enum Exit { kOk = 0, kUsage = 1, kSource = 2, kFailed = 3, kInterrupted = 130 };

volatile std::sig_atomic_t g_interrupted = 0;

void OnSigint(int) { g_interrupted = 1; }

const UndelfsApi* g_api = nullptr;

void Error(const std::string& text) { std::fprintf(stderr, "undelix-cli: %s\n", text.c_str()); }

std::string CodeText(int32_t code) {
    switch (code) {
        case 1: return "Error opening volume.";
        case 2: return "Error opening MFT";
        case 3: return "Invalid Handle";
        case 8: return "MFT corrupt (sector fixup error)";
        case 9: return "Sector corrupt";
        case 10: return "cancelled";
        case 20: return "invalid argument";
        default: return "error " + std::to_string(code);
    }
}

// Progress on stderr: redrawn in place on a terminal, one line a second otherwise.
class Progress {
public:
    Progress(bool enabled) : enabled_(enabled), tty_(::isatty(2) == 1) {}
    ~Progress() { Finish(); }
    void Start(std::string label) {
        Finish();
        label_ = std::move(label);
        records_seen_ = 0;
        start_ = std::chrono::steady_clock::now();
        last_ = {};
    }
    void Update(int32_t status, int64_t current, int64_t total) {
        if (!enabled_) return;
        if (status == UNDELFS_PROGRESS_CARVE && label_ != kCarveLabel) {
            // The search by content follows the scan: a phase of its own, timed from its start.
            label_ = kCarveLabel;
            start_ = std::chrono::steady_clock::now();
        }
        RealScanCount(status, current, total, records_seen_);
        if (!Due(current >= total)) return;
        Show(label_ + "  " + ProgressLine(status, current, total, Elapsed()));
    }
    // Bulk recovery: one line for the whole job.
    void UpdateBulk(int64_t files_done, int64_t files_total, int64_t bytes_done, int64_t bytes_total, bool final) {
        if (!enabled_ || !Due(final)) return;
        Show(BulkProgressLine(files_done, files_total, bytes_done, bytes_total, Elapsed()));
    }
    // Clears the line on a terminal so that other output starts on a clean line.
    void Finish() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    static constexpr const char* kCarveLabel = "Searching free space";
    bool Due(bool final) {
        const auto now = std::chrono::steady_clock::now();
        const auto gap = tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < gap && !final) return false;
        last_ = now;
        return true;
    }
    double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    void Show(const std::string& line) {
        if (tty_) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    bool enabled_;
    bool tty_;
    bool drawn_ = false;
    int64_t records_seen_ = 0;
    std::string label_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point last_{};
};

// How one file of a save ended, as the library reports it.
struct FileOutcome {
    bool ok = false;
    std::string target;  // host path: the final name, or the .part file left behind
    std::string source;  // path in the volume
    std::string reason;  // the system's words; empty when saved
    int64_t bytes = 0;   // written to `target`
    int64_t size = 0;    // the entry's size
};

// Hears a save as it runs: each file's outcome, and the bytes of the running SaveEntry.
class SaveListener {
public:
    virtual ~SaveListener() = default;
    virtual void File(FileOutcome f) = 0;
    virtual void Bytes(int64_t current) = 0;
};

// The volume keeps one user value for both callbacks and calls the progress callback from
// later operations too (reads included), so both share this context for the volume's life.
struct CallbackContext {
    Progress* progress = nullptr;
    std::vector<PItemData>* items = nullptr;
    SaveListener* save = nullptr;
};

uint8_t UNDELFS_CALL OnProgress(int32_t status, const undelfs_char16* data, int64_t current, int64_t total, void* user) {
    auto* ctx = static_cast<CallbackContext*>(user);
    if (status == UNDELFS_PROGRESS_FILE_SAVED || status == UNDELFS_PROGRESS_FILE_FAILED) {
        if (ctx && ctx->save && data) {
            FileOutcome f;
            f.ok = status == UNDELFS_PROGRESS_FILE_SAVED;
            f.target = Utf8(data);
            const undelfs_char16* src = UndelfsNextText(data);
            f.source = Utf8(src);
            f.reason = Utf8(UndelfsNextText(src));
            f.bytes = current;
            f.size = total;
            ctx->save->File(std::move(f));
        }
    } else if (ctx && ctx->save) {
        if (status == UNDELFS_PROGRESS_READ) ctx->save->Bytes(current);
    } else if (ctx && ctx->progress) {
        ctx->progress->Update(status, current, total);
    }
    return g_interrupted ? 1 : 0;
}

uint8_t UNDELFS_CALL CollectItem(PItemData item, int64_t, int64_t, void* user) {
    auto* ctx = static_cast<CallbackContext*>(user);
    if (item && ctx && ctx->items) ctx->items->push_back(item);
    return g_interrupted ? 1 : 0;
}

bool SameName(const undelfs_char16* a, const std::u16string& b) { return a && ToUpper16(a) == ToUpper16(b); }

bool SameIdentity(const _ItemData& a, const _ItemData& b) {
    return a.lEntryID == b.lEntryID && a.lEntryIDEx == b.lEntryIDEx;
}

std::vector<std::u16string> SplitVolumePath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The names of `path` below the folder `base` (case ignored); nullopt when it is not below.
std::optional<std::vector<std::u16string>> PartsBelow(const std::u16string& path, const std::u16string& base) {
    if (base.empty() || path.size() < base.size() || ToUpper16(path.substr(0, base.size())) != ToUpper16(base))
        return std::nullopt;
    return SplitVolumePath(std::u16string_view(path).substr(base.size()));
}

uint8_t UNDELFS_CALL CountPartition(const _PartitionInfo*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

struct PartitionList {
    std::vector<_PartitionInfo> parts;
};

uint8_t UNDELFS_CALL CollectPartition(const _PartitionInfo* p, void* user) {
    static_cast<PartitionList*>(user)->parts.push_back(*p);
    return 0;
}

bool IsExtendedType(uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

// When the chosen partition is an MBR extended container: the logical partitions it holds
// (possibly none).  nullopt for anything else.
std::optional<std::vector<int>> ContainerContents(const CliOptions& o) {
    if (o.partition < 0) return std::nullopt;
    PartitionList list;
    if (g_api->EnumPartitions(o.source.c_str(), CollectPartition, &list) != UNDELFS_OK) return std::nullopt;
    bool container = false;
    std::vector<int> inside;
    for (const auto& p : list.parts) {
        const int index = p.iIndex;  // a packed field: copied, never bound to a reference
        if (p.bScheme != UNDELFS_SCHEME_MBR) continue;
        if (index == o.partition && IsExtendedType(p.bMbrType)) container = true;
        if (index >= 5) inside.push_back(index);
    }
    if (!container) return std::nullopt;
    return inside;
}

std::string JoinNumbers(const std::vector<int>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    return out;
}

std::string ContainerText(const CliOptions& o, const std::vector<int>& inside) {
    std::string t = "partition " + std::to_string(o.partition) + " is the extended container";
    if (inside.empty()) return t + " and holds no logical partition";
    return t + " of partition" + (inside.size() > 1 ? "s " : " ") + JoinNumbers(inside);
}

// The library's reason, with how to pick a partition when the source is a whole disk.
std::string WhyNotOpened(const CliOptions& o, std::string why) {
    if (const auto inside = ContainerContents(o))
        return ContainerText(o, *inside) + "; it holds no file system of its own" +
               (inside->empty() ? std::string() : ": choose " + (inside->size() > 1 ? "one of them" : std::string("that one")));
    int partitions = 0;
    if (o.partition < 0 && g_api->EnumPartitions(o.source.c_str(), CountPartition, &partitions) == UNDELFS_OK &&
        partitions > 0)
        why += " (SOURCE@N or --partition N; 'undelix-cli partitions " + o.source + "' lists them)";
    return why;
}

// A source cut short (a partial image copy) opens as a volume of the size its boot sector
// claims; say so before anything is listed as if it were whole.
void WarnIfCutShort(const _VolumeFacts& f) {
    if (f.lVolumeSize > 0 && f.lSourceSize < f.lVolumeSize)
        Error("warning: the source ends at byte " + std::to_string(f.lSourceSize) + " of a volume of " +
              std::to_string(f.lVolumeSize) + " bytes; what lies past its end cannot be read");
}

void CheckSourceLength(const CliOptions& o) {
    char letter = 0;
    if (g_api->MapSource(o.source.c_str(), o.partition, &letter) != UNDELFS_OK) return;
    _VolumeFacts f{};
    f.cbSize = sizeof f;
    if (g_api->GetVolumeFacts(letter, &f) == UNDELFS_OK && f.eFileSystem != UNDELFS_FS_UNKNOWN) WarnIfCutShort(f);
    g_api->UnmapSource(letter);
}

// One open volume; closed (and its letter released) on destruction.
class Session {
public:
    explicit Session(const CliOptions& o) : opts_(o), progress_(!o.quiet && (o.progress || ::isatty(2) == 1)) {
        ctx_.progress = &progress_;
    }
    ~Session() {
        if (handle_ != UNDELFS_NO_VOLUME) g_api->CloseVolume(handle_);
    }

    // The drive facts of the source (file system, sizes); read once.
    const _VolumeFacts* Facts() {
        if (facts_read_) return facts_.cbSize ? &facts_ : nullptr;
        facts_read_ = true;
        char letter = 0;
        if (g_api->MapSource(opts_.source.c_str(), opts_.partition, &letter) != UNDELFS_OK) return nullptr;
        facts_.cbSize = sizeof facts_;
        if (g_api->GetVolumeFacts(letter, &facts_) != UNDELFS_OK) facts_.cbSize = 0;
        g_api->UnmapSource(letter);
        return facts_.cbSize ? &facts_ : nullptr;
    }

    int Open() {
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
        uint32_t flags = opts_.smart ? UNDELFS_OPEN_SMART : 0;
        if (opts_.codepage) flags |= UNDELFS_OPEN_CODEPAGE(opts_.codepage);
        if (opts_.carve) flags |= UNDELFS_OPEN_CARVE;
        if (flags && (!g_api->OpenVolumeByPathEx || (opts_.carve && !g_api->GetCarvedEntry))) {
            progress_.Finish();
            Error(std::string(opts_.carve ? "--carve" : opts_.smart ? "--smart" : "--codepage") +
                  ": this libundelfs does not offer it");
            return kUsage;
        }
        if (flags)
            g_api->OpenVolumeByPathEx(&r, opts_.source.c_str(), opts_.partition, &handle_, opts_.deep ? 1 : 0, 1, 0,
                                      OnProgress, &ctx_, flags);
        else
            g_api->OpenVolumeByPath(&r, opts_.source.c_str(), opts_.partition, &handle_, opts_.deep ? 1 : 0, 1, 0,
                                    OnProgress, &ctx_);
        progress_.Finish();
        if (g_interrupted || r.errorcode == UNDELFS_CANCELLED) return kInterrupted;
        if (handle_ == UNDELFS_NO_VOLUME) {
            const std::string why = g_api->LastError();
            Error("cannot open " + opts_.source + ": " + WhyNotOpened(opts_, why.empty() ? CodeText(r.errorcode) : why));
            return r.errorcode == UNDELFS_ERR_INVALID_ARGUMENT && opts_.partition >= 0 ? kUsage : kSource;
        }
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
        _EnumResult r{};
        ctx_.items = &items;
        g_api->EnumSubItems(&r, handle_, &o, CollectItem, &ctx_);
        ctx_.items = nullptr;
        return g_interrupted ? UNDELFS_CANCELLED : r.errorcode;
    }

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
        auto matches = [&](const _ItemData& i) { return i.lEntryID == want.id && (!want.idx || i.lEntryIDEx == *want.idx); };
        for (PItemData top : {root_, lost_})
            if (top && matches(*top)) found.push_back(top);
        if (!found.empty()) return found;
        // Packed fields are copied, never bound by reference.
        const std::pair<int64_t, int64_t> parents[] = {
            {-2, -1},
            {int64_t(root_->lEntryID), int64_t(root_->lEntryIDEx)},
            {lost_ ? int64_t(lost_->lEntryID) : -1, lost_ ? int64_t(lost_->lEntryIDEx) : 0}};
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
        if (const int why = ParentOf(sel, path16, id, idx, base); why != kOk) return why;
        const std::u16string mask16 = ToUtf16(sel.mask);
        _EnumOptions o = BuildEnumOptions(sel, mask16, path16, id, idx);
        int32_t code = Enumerate(o, items);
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
        if (code == UNDELFS_CANCELLED) return kInterrupted;
        if (code != UNDELFS_OK) {
            Error("listing failed: " + CodeText(code));
            return kSource;
        }
        // Quality rates deleted files; a bound on it selects those alone.  The FAT reader
        // leaves the bound to its caller, so it is applied here for both.
        if (sel.min_quality > 0)
            std::erase_if(items, [&](PItemData i) {
                return !i->bisDeleted || i->bisDirectory || i->wQuality < sel.min_quality;
            });
        return kOk;
    }

    // How many deleted entries the selection would find below its folder (with -r) and on
    // the whole volume.
    int64_t CountDeleted(Selection sel, bool whole_volume) {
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
    const CliOptions& opts_;
    Progress progress_;
    CallbackContext ctx_;
    UndelfsHandle handle_ = UNDELFS_NO_VOLUME;
    PItemData root_ = nullptr;
    PItemData lost_ = nullptr;
    PItemData carved_ = nullptr;
    std::u16string root_path_;
    _VolumeFacts facts_{};
    bool facts_read_ = false;
};

// ---- info / partitions ------------------------------------------------------------------

int CmdInfo(const CliOptions& o) {
    if (const auto inside = ContainerContents(o)) {
        if (o.json) {
            std::string list;
            for (int i : *inside) list += (list.empty() ? "" : ",") + std::to_string(i);
            std::printf("{\"source\":%s,\"partition\":%d,\"filesystem\":null,\"container_of\":[%s]}\n",
                        JsonString(o.source).c_str(), o.partition, list.c_str());
        } else {
            std::printf("Source:        %s (partition %d)\n", o.source.c_str(), o.partition);
            std::printf("File system:   none\n");
            std::printf("Container:     %s\n", ContainerText(o, *inside).c_str());
        }
        return kOk;
    }
    char letter = 0;
    if (const int32_t code = g_api->MapSource(o.source.c_str(), o.partition, &letter); code != UNDELFS_OK) {
        Error("cannot open " + o.source + ": " + g_api->LastError());
        return code == UNDELFS_ERR_INVALID_ARGUMENT ? kUsage : kSource;
    }
    _VolumeFacts f{};
    f.cbSize = sizeof f;
    const int32_t code = g_api->GetVolumeFacts(letter, &f);
    const std::string why = f.eFileSystem == UNDELFS_FS_UNKNOWN ? g_api->LastError() : "";
    g_api->UnmapSource(letter);
    if (code != UNDELFS_OK) {
        Error("cannot read " + o.source + ": " + g_api->LastError());
        return kSource;
    }
    if (f.eFileSystem == UNDELFS_FS_UNKNOWN) {
        Error("cannot open " + o.source + ": " + WhyNotOpened(o, why.empty() ? "no FAT, exFAT or NTFS file system found" : why));
        return kSource;
    }
    WarnIfCutShort(f);
    const char* kind = f.eDriveType == 2 ? "removable" : "fixed";
    if (o.json) {
        std::printf("{\"source\":%s,\"partition\":%s,\"filesystem\":%s,\"kind\":\"%s\",\"label\":%s,\"display_name\":%s,"
                    "\"total_bytes\":%lld,\"free_bytes\":%lld,\"cluster_size\":%u,\"sectors_per_cluster\":%u,"
                    "\"serial\":\"%016llX\",\"offset\":%lld,\"bytes\":%lld,\"volume_bytes\":%lld}\n",
                    JsonString(o.source).c_str(), f.iPartition < 0 ? "null" : std::to_string(f.iPartition).c_str(),
                    JsonString(f.szFileSystem).c_str(), kind, JsonString(f.szLabel).c_str(),
                    JsonString(f.szDisplayName).c_str(), static_cast<long long>(f.lTotalSize),
                    static_cast<long long>(f.lFreeSize), f.dwBytesPerCluster, f.dwSectorsPerCluster,
                    static_cast<unsigned long long>(f.lSerial), static_cast<long long>(f.lOffset),
                    static_cast<long long>(f.lSourceSize), static_cast<long long>(f.lVolumeSize));
    } else {
        std::printf("Source:        %s%s\n", o.source.c_str(),
                    f.iPartition < 0 ? "" : (" (partition " + std::to_string(f.iPartition) + ")").c_str());
        std::printf("File system:   %s\n", f.szFileSystem);
        std::printf("Kind:          %s\n", kind);
        std::printf("Label:         %s\n", Printable(f.szLabel).c_str());
        std::printf("Name:          %s\n", Printable(f.szDisplayName).c_str());
        std::printf("Size:          %lld bytes (%s)\n", static_cast<long long>(f.lTotalSize), HumanSize(f.lTotalSize).c_str());
        std::printf("Free:          %lld bytes (%s)\n", static_cast<long long>(f.lFreeSize), HumanSize(f.lFreeSize).c_str());
        std::printf("Cluster size:  %u bytes (%u sectors)\n", f.dwBytesPerCluster, f.dwSectorsPerCluster);
        const bool fat = (f.eFileSystem >= UNDELFS_FS_FAT && f.eFileSystem <= UNDELFS_FS_FAT32) ||
                         f.eFileSystem == UNDELFS_FS_EXFAT;
        if (fat)  // as the system shows it: two groups of four hex digits
            std::printf("Serial:        %04X-%04X\n", static_cast<unsigned>(f.lSerial >> 16 & 0xFFFF),
                        static_cast<unsigned>(f.lSerial & 0xFFFF));
        else
            std::printf("Serial:        %016llX\n", static_cast<unsigned long long>(f.lSerial));
        if (f.lOffset) std::printf("Offset:        %lld bytes\n", static_cast<long long>(f.lOffset));
    }
    return kOk;
}

int CmdPartitions(const CliOptions& o) {
    PartitionList list;
    if (g_api->EnumPartitions(o.source.c_str(), CollectPartition, &list) != UNDELFS_OK) {
        Error("cannot read " + o.source + ": " + g_api->LastError());
        return kSource;
    }
    if (list.parts.empty()) {
        if (o.json) {
            std::printf("{\"table\":\"none\"}\n");
        } else {
            std::printf("%s has no partition table; it is one volume.\n", o.source.c_str());
        }
        return kOk;
    }
    if (!o.json) std::printf("%-4s %-7s %14s %14s  %-38s %-6s %s\n", "#", "TBL", "START", "SIZE", "TYPE", "FS", "LABEL");
    for (const auto& p : list.parts) {
        // Partitions 5 and up of an MBR disk are the logical ones inside its extended partition.
        const char* scheme = p.bScheme == UNDELFS_SCHEME_GPT ? "GPT" : p.iIndex >= 5 ? "logical" : "MBR";
        if (o.json) {
            std::printf("{\"index\":%d,\"scheme\":\"%s\",\"start\":%lld,\"size\":%lld,\"type\":%s,\"fs\":%s,\"label\":%s,"
                        "\"name\":%s}\n",
                        p.iIndex, scheme, static_cast<long long>(p.lStart), static_cast<long long>(p.lSize),
                        JsonString(p.szType).c_str(), p.eFileSystem ? JsonString(p.szFileSystem).c_str() : "null",
                        JsonString(p.szLabel).c_str(), JsonString(p.szName).c_str());
        } else {
            std::printf("%-4d %-7s %14lld %14lld  %-38s %-6s %s%s%s\n", p.iIndex, scheme, static_cast<long long>(p.lStart),
                        static_cast<long long>(p.lSize), p.szType, p.eFileSystem ? p.szFileSystem : "-",
                        Printable(p.szLabel).c_str(), p.szName[0] ? "  " : "", Printable(p.szName).c_str());
        }
    }
    return kOk;
}

// ---- list -----------------------------------------------------------------------------------

int CmdList(const CliOptions& o) {
    CheckSourceLength(o);
    Session s(o);
    if (const int rc = s.Open(); rc != kOk) return rc;
    std::vector<PItemData> items;
    std::u16string base;
    if (const int rc = s.List(o.sel, items, base); rc != kOk) return rc;
    SortForListing(items);
    const RowStyle style{o.sel.date_type, o.human};
    if (!o.json) std::printf("%s\n", TableHeader(style).c_str());
    int64_t deleted = 0;
    std::string out;
    for (PItemData i : items) {
        deleted += i->bisDeleted ? 1 : 0;
        out.clear();
        if (o.json) {
            AppendItemJson(out, *i);
        } else {
            out = ItemRow(*i, style);
        }
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    if (!o.json) {
        std::printf("%s, %lld deleted\n", Count(static_cast<int64_t>(items.size()), "entry", "entries").c_str(),
                    static_cast<long long>(deleted));
        // Nothing deleted shown: say where deleted entries are, or that a deep scan may find some.
        if (deleted == 0 && !o.sel.existing && !g_interrupted) {
            const int64_t below =
                o.sel.parent == ParentKind::AllDeleted || o.sel.recursive ? 0 : s.CountDeleted(o.sel, false);
            const int64_t anywhere = below > 0 || o.sel.parent == ParentKind::AllDeleted ? below : s.CountDeleted(o.sel, true);
            if (below > 0) {
                std::printf("%s below this folder: add -r, or use --all-deleted\n",
                            Count(below, "deleted entry", "deleted entries").c_str());
            } else if (anywhere > 0) {
                std::printf("%s elsewhere on the volume: use --all-deleted\n",
                            Count(anywhere, "deleted entry", "deleted entries").c_str());
            } else if (!o.deep) {
                const _VolumeFacts* f = s.Facts();
                if (f && f->eFileSystem != UNDELFS_FS_NTFS && f->lTotalSize > 0) {
                    Selection root;
                    const std::u16string none;
                    _EnumOptions eo = BuildEnumOptions(root, none, none, s.Root()->lEntryID, s.Root()->lEntryIDEx);
                    std::vector<PItemData> top;
                    s.Enumerate(eo, top);
                    // A root without a single entry on a volume that is nearly all free.
                    if (top.empty() && f->lFreeSize >= f->lTotalSize / 100 * 95)
                        std::printf("The volume looks freshly formatted: --deep searches its data area for the folders "
                                    "of an earlier file system\n");
                }
            }
        }
    }
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

// ---- cat ------------------------------------------------------------------------------------

// Whether a chunk of data would garble a terminal: NUL or ESC bytes, or many control bytes.
bool LooksBinary(const char* data, size_t n) {
    size_t control = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(data[k]);
        if (c == 0 || c == 0x1B) return true;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) ++control;
    }
    return control * 20 > n;
}

std::string StreamNames(const std::vector<PItemData>& candidates) {
    std::string names;
    for (PItemData c : candidates) {
        const std::string n = Utf8(c->strDataStreamName);
        names += (names.empty() ? "" : ", ") + (n.empty() ? std::string("(unnamed)") : Printable(n));
    }
    return names;
}

int CmdCat(const CliOptions& o) {
    Session s(o);
    if (const int rc = s.Open(); rc != kOk) return rc;
    std::string wanted_stream = o.stream;
    std::string shown = o.ids.empty() ? o.entry
                                      : "--id " + std::to_string(o.ids[0].id) +
                                            (o.ids[0].idx ? ":" + std::to_string(*o.ids[0].idx) : std::string());
    std::vector<PItemData> candidates = o.ids.empty() ? s.Resolve(o.entry, true) : s.FindById(o.ids[0], true);
    // "name:stream" names an alternate stream.
    if (candidates.empty() && o.ids.empty() && wanted_stream.empty()) {
        const size_t colon = o.entry.rfind(':');
        const size_t slash = o.entry.find_last_of("/\\");
        if (colon != std::string::npos && colon + 1 < o.entry.size() && (slash == std::string::npos || colon > slash) &&
            colon > 1) {
            wanted_stream = o.entry.substr(colon + 1);
            shown = o.entry.substr(0, colon);
            candidates = s.Resolve(shown, true);
        }
    }
    if (g_interrupted) return kInterrupted;
    std::erase_if(candidates, [&](PItemData c) {
        return (o.sel.deleted && !c->bisDeleted) || (o.sel.existing && c->bisDeleted);
    });
    if (candidates.empty()) {
        Error("no file " + shown + (wanted_stream.empty() ? "" : ":" + wanted_stream) + " in the volume");
        return kUsage;
    }
    std::vector<PItemData> files;
    for (PItemData c : candidates)
        if (!s.IsFolder(c)) files.push_back(c);
    if (files.empty()) {
        Error(shown + " is a folder; 'undelix-cli list " + o.source + " --path " + Printable(ItemPath(*candidates[0])) +
              "' lists it");
        return kUsage;
    }
    const std::u16string stream16 = ToUpper16(ToUtf16(wanted_stream));
    PItemData pick = nullptr;
    for (PItemData c : files) {
        const std::u16string name = c->strDataStreamName ? ToUpper16(c->strDataStreamName) : u"";
        if (name == stream16) {
            pick = c;
            break;
        }
    }
    if (!pick) {
        // The streams of the first entry that carries the name.
        std::vector<PItemData> of_one;
        for (PItemData c : files)
            if (SameIdentity(*c, *files[0])) of_one.push_back(c);
        Error(shown + " has no stream '" + Printable(wanted_stream.empty() ? "(unnamed)" : wanted_stream) +
              "'; its streams: " + StreamNames(of_one));
        return kUsage;
    }
    const bool to_terminal = ::isatty(1) == 1 && !o.force;
    std::vector<char> buf(1 << 20);
    int64_t offset = 0;
    const int64_t size = pick->lStreamDataSize;
    while (!g_interrupted) {
        const int64_t got = g_api->ReadEntryData(s.Handle(), pick, offset, buf.data(), static_cast<int64_t>(buf.size()));
        if (got < 0) {
            const std::string why = g_api->LastError();
            Error("read error at byte " + std::to_string(offset) + " of " + Printable(ItemPath(*pick)) +
                  (why.empty() ? "" : ": " + why));
            return kFailed;
        }
        if (got == 0) break;
        if (to_terminal && offset == 0 && LooksBinary(buf.data(), static_cast<size_t>(got))) {
            Error(Printable(ItemPath(*pick)) + " holds binary data; not written to the terminal (redirect it to a file, or "
                  "add --force)");
            return kUsage;
        }
        if (std::fwrite(buf.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) {
            Error("cannot write to standard output: " + std::string(std::strerror(errno)));
            return kFailed;
        }
        offset += got;
    }
    if (g_interrupted) return kInterrupted;
    if (std::fflush(stdout) != 0) {
        Error("cannot write to standard output: " + std::string(std::strerror(errno)));
        return kFailed;
    }
    if (offset < size) {
        Error("only " + std::to_string(offset) + " of " + std::to_string(size) + " bytes of " +
              Printable(ItemPath(*pick)) + " could be read");
        return kFailed;
    }
    return kOk;
}

// ---- recover --------------------------------------------------------------------------------

bool SetTimes(const fs::path& target, const _ItemData& item) {
    return SetHostTimes(target, item.lLastReadTime, item.lModifiedTime);
}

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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions o;
    std::string error;
    if (!ParseCommandLine(args, o, error)) {
        Error(error);
        std::fprintf(stderr, "%s\n", TryHelp(o.command).c_str());
        return kUsage;
    }
    if (o.help) {
        std::printf("%s", UsageText(o.command));
        return kOk;
    }
    g_api = LoadUndelfs(&error);
    if (o.version) {
        std::printf("undelix-cli %s\nlibundelfs %s\n", UNDELIX_VERSION, g_api ? g_api->GetLibraryVersion() : "(not found)");
        if (!g_api) Error(error);
        return g_api ? kOk : kSource;
    }
    if (!g_api) {
        Error(error);
        return kSource;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);

    // A volume the system has mounted read-write may change while it is read.
    if (o.command != "partitions") {
        std::ifstream mi("/proc/self/mountinfo");
        const std::string point = MountedReadWrite(DevicesOfSource(o.source, o.partition).volume, mi);
        if (!point.empty())
            Error("warning: " + o.source + " is mounted read-write at " + point +
                  "; what is listed may change while it is mounted (unmount it or mount it read-only first)");
    }

    int rc = kUsage;
    try {
        if (o.command == "info") {
            rc = CmdInfo(o);
        } else if (o.command == "partitions") {
            rc = CmdPartitions(o);
        } else if (o.recycle_bin && (o.command == "list" || o.command == "recover")) {
            const RecycleCmdHooks hooks{[&](const fs::path& d) { return CheckDestination(o, d); },
                                        [](const fs::path& t, const _ItemData& i) { return SetTimes(t, i); }, &g_interrupted};
            rc = o.command == "list" ? CmdRecycleList(o, *g_api, hooks) : CmdRecycleRecover(o, *g_api, hooks);
        } else if (o.command == "list") {
            rc = CmdList(o);
        } else if (o.command == "recover") {
            rc = CmdRecover(o);
        } else if (o.command == "cat") {
            rc = CmdCat(o);
        }
    } catch (const std::exception& e) {
        // Host paths that are not valid text, a full disk in the standard library, ...
        Error(e.what());
        rc = kFailed;
    }
    if (g_interrupted && rc != kOk) rc = kInterrupted;
    UnloadUndelfs();
    return rc;
}
