/*
 * Lists and recovers the items of a volume's recycle bins. Both commands open the volume through
 * BinVolume, which closes it when the command returns. They let RecycleBinReader enumerate the
 * bins while polling the interrupt flag from the hooks, print the reader's notes, and filter
 * entries with Selected. Listing prints one row or JSON line per entry and walks a folder's
 * children when the selection is recursive. Recovering checks the destination through the hooks
 * first, sets aside entries whose data is gone, creates the destination, and has RecycleSaver copy
 * each item; each written file is reported through onFile, which finds its item through `current`.
 */
#include "recycle_cmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli_format.h"
#include "text.h"
#include "recycle_bin_reader.h"

namespace undelix::cli {
namespace {

namespace fs = std::filesystem;
using recycle::BinKind;
using recycle::RecycleSaveEvent;
using recycle::RecycleSaver;
using recycle::RecycleEntry;
using recycle::RecycleBinReader;

// Exit codes of both commands; kInterrupted is 130, the usual code of a process ended by SIGINT
// (128 + 2).
enum Exit { kOk = 0, kUsage = 1, kSource = 2, kFailed = 3, kInterrupted = 130 };

void Error(const std::string& text) { std::fprintf(stderr, "undelix-cli: %s\n", text.c_str()); }

// Without a flag pointer the run is never treated as interrupted.
bool Interrupted(const RecycleCmdHooks& h) { return h.interrupted && *h.interrupted; }

const char* BinName(BinKind k) {
    switch (k) {
        case BinKind::RecycleBin: return "$Recycle.Bin";
        case BinKind::Info2: return "INFO2";
        case BinKind::Trash: return "trash";
    }
    // Reached only for a value outside the three kinds, giving an empty name.
    return "";
}

// The volume, opened for reading the bins; closed on destruction.
class BinVolume {
public:
    // Keeps a reference to the api, which must outlive this object.
    explicit BinVolume(const UndelfsApi& api) : api_(api) {}
    // Only a handle that Open obtained is closed.
    ~BinVolume() {
        if (handle_ != UNDELFS_NO_VOLUME) api_.CloseVolume(handle_);
    }
    int Open(const CliOptions& o) {
        _EnumResult r{};
        r.cbSize = sizeof r;
        api_.OpenVolumeByPath(&r, o.source.c_str(), o.partition, &handle_, o.deep ? 1 : 0, 1, 0, nullptr, nullptr);
        // With no handle, the library's last error is shown; when it gives none, the source is
        // taken to hold no supported file system.
        if (handle_ == UNDELFS_NO_VOLUME) {
            const std::string why = api_.LastError();
            Error("cannot open " + o.source + ": " + (why.empty() ? "no FAT, exFAT or NTFS file system" : why));
            return kSource;
        }
        // A corrupt sector does not stop the command: the volume stays open and the bins are read
        // from what could be read.
        if (r.errorcode != UNDELFS_OK && r.errorcode != UNDELFS_ERR_SECTOR_CORRUPT) {
            Error("cannot read " + o.source + ": error " + std::to_string(r.errorcode));
            return kSource;
        }
        return kOk;
    }
    UndelfsHandle Handle() const { return handle_; }

private:
    const UndelfsApi& api_;
    UndelfsHandle handle_ = UNDELFS_NO_VOLUME;
};

// The selection options that apply to bin items: mask, dates, size, attributes (through the
// search's own test), and --deleted / --existing for items of emptied bins or not.
bool Selected(const RecycleEntry& e, const CliOptions& o) {
    // --deleted keeps only items of emptied bins and --existing only items still in a bin; both
    // together select nothing.
    if (o.sel.deleted && !e.Deleted()) return false;
    if (o.sel.existing && e.Deleted()) return false;
    const std::u16string mask = ToUtf16(o.sel.mask), none;
    _EnumOptions eo = BuildEnumOptions(o.sel, mask, none, -1, -1);
    // One bound given: the other is open, as in the listing of the volume.
    if (eo.lSizeFrom >= 0 || eo.lSizeTo >= 0) {
        // For example, a lower bound of 100 alone leaves lSizeTo at -1, which becomes INT64_MAX,
        // so the range is 100 upward.
        if (eo.lSizeFrom < 0) eo.lSizeFrom = 0;
        if (eo.lSizeTo < 0) eo.lSizeTo = INT64_MAX;
    }
    return recycle::MatchesRecycleEntry(e, eo);
}

int64_t ShownSize(const RecycleEntry& e) {
    // An entry recording size 0 shows the size of its data entry's stream instead; folders and
    // entries without a data entry keep FileSize.
    if (e.FileSize() == 0 && e.DataEntry() && !e.isDirectory()) return e.DataEntry()->lStreamDataSize;
    return e.FileSize();
}

std::string ItemJsonLine(const RecycleEntry& e, const std::string& parent) {
    const _ItemData& d = *e.ItemData();
    // One JSON object per entry; `index` is null when the entry has no index file, and `parent`
    // appears only for children listed under a recursive folder.
    std::string out = "{\"original\":" + JsonString(ToUtf8(e.Origfilename()));
    out += ",\"data\":" + JsonString(ToUtf8(e.BinFilename()));
    out += ",\"index\":" + (e.IndexFileName().empty() ? std::string("null") : JsonString(ToUtf8(e.IndexFileName())));
    out += ",\"bin\":" + JsonString(BinName(e.Kind()));
    if (!parent.empty()) out += ",\"parent\":" + JsonString(parent);
    out += std::string(",\"dir\":") + (e.isDirectory() ? "true" : "false");
    out += ",\"size\":" + std::to_string(ShownSize(e));
    out += ",\"deleted_on\":" + JsonTime(e.DeleteFileTime());
    out += std::string(",\"emptied\":") + (e.Deleted() ? "true" : "false");
    out += std::string(",\"has_data\":") + (e.HasData() ? "true" : "false");
    out += ",\"quality\":" + std::to_string(d.wQuality);
    // Only $Recycle.Bin entries carry a version.
    if (e.Kind() == BinKind::RecycleBin) out += ",\"version\":" + std::to_string(e.Version());
    out += "}";
    return out;
}

std::string ItemRowText(const RecycleEntry& e, bool human) {
    // Missing data wins over emptied: an emptied entry without data shows "no data", and a live
    // entry with data shows an empty state.
    const char* state = !e.HasData() ? "no data" : e.Deleted() ? "emptied" : "";
    const std::string size = e.isDirectory() ? "<dir>" : human ? HumanSize(ShownSize(e)) : std::to_string(ShownSize(e));
    // The columns of the volume listing: state, quality, size, time, path.
    char head[96], quality[8];
    // snprintf truncates values longer than the buffers instead of overflowing them.
    std::snprintf(quality, sizeof quality, "%d%%", e.ItemData()->wQuality);
    std::snprintf(head, sizeof head, "%-8s %4s %12s  %-19s  ", state, quality, size.c_str(),
                  ShortTime(e.DeleteFileTime()).c_str());
    return head + Printable(ToUtf8(e.Origfilename()));
}

// Recurses through the whole subtree, passing the top folder's original name as `parent` to every
// descendant. Children are not filtered by Selected.
void ListTree(const RecycleEntry& e, const CliOptions& o, const std::string& parent) {
    for (const auto& c : e.Files()) {
        const std::string line = o.json ? ItemJsonLine(*c, parent) : ItemRowText(*c, o.human);
        std::printf("%s\n", line.c_str());
        if (c->isDirectory()) ListTree(*c, o, parent);
    }
}

}  // namespace

int CmdRecycleList(const CliOptions& o, const UndelfsApi& api, const RecycleCmdHooks& hooks) {
    BinVolume v(api);
    if (const int rc = v.Open(o); rc != kOk) return rc;
    RecycleBinReader bins(&api);
    bins.EnumFiles(v.Handle(), [&] { return Interrupted(hooks); });
    if (Interrupted(hooks)) return kInterrupted;
    for (const auto& n : bins.Notes()) Error("note: " + n);
    // The header row is printed only in text mode.
    if (!o.json) std::printf("%-8s %4s %12s  %-19s  %s\n", "STATE", "QUAL", "SIZE", "DELETED", "PATH");
    int64_t shown = 0, emptied = 0, no_data = 0;
    for (const auto& e : bins.Files()) {
        if (!Selected(*e, o)) continue;
        ++shown;
        // The bools add as 0 or 1.
        emptied += e->Deleted();
        no_data += !e->HasData();
        std::printf("%s\n", (o.json ? ItemJsonLine(*e, "") : ItemRowText(*e, o.human)).c_str());
        // Folder contents are listed only when the selection is recursive.
        if (o.sel.recursive && e->isDirectory()) ListTree(*e, o, ToUtf8(e->Origfilename()));
    }
    if (!o.json) {
        std::printf("%s in the recycle bins", Count(shown, "item", "items").c_str());
        if (emptied) std::printf(", %lld from emptied bins", static_cast<long long>(emptied));
        if (no_data) std::printf(", %lld whose data is gone", static_cast<long long>(no_data));
        std::printf("\n");
    }
    // A failed flush of stdout, for instance on a closed pipe or a full disk, turns the run into
    // kFailed.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

int CmdRecycleRecover(const CliOptions& o, const UndelfsApi& api, const RecycleCmdHooks& hooks) {
    // Made absolute once, so the check, the creation and the saver all use the same full path.
    const fs::path dest = fs::absolute(o.to);
    // Without a hook no check is made.
    if (hooks.checkDestination)
        if (const int rc = hooks.checkDestination(dest); rc != kOk) return rc;
    BinVolume v(api);
    if (const int rc = v.Open(o); rc != kOk) return rc;
    RecycleBinReader bins(&api);
    bins.EnumFiles(v.Handle(), [&] { return Interrupted(hooks); });
    if (Interrupted(hooks)) return kInterrupted;
    for (const auto& n : bins.Notes()) Error("note: " + n);

    std::vector<const RecycleEntry*> items;
    int64_t gone = 0;
    for (const auto& e : bins.Files()) {
        if (!Selected(*e, o)) continue;
        if (!e->HasData()) {
            // Nothing to copy: said once, not counted as a failure of this run.
            Error("skipped " + Printable(ToUtf8(e->Origfilename())) + ": its data is no longer on the volume (" +
                  Printable(ToUtf8(e->BinFilename())) + ")");
            ++gone;
            continue;
        }
        items.push_back(e.get());
    }
    // Items whose data is gone were not recovered: the run says so in its exit code.
    auto summary = [&](int64_t saved, int64_t failed, int64_t bytes) {
        if (!o.json) return;
        RecoverSummary sum;
        sum.saved = saved;
        sum.failed = failed;
        sum.skipped = gone;
        sum.bytes = bytes;
        std::string line = RecoverSummaryJson(sum);
        // A line ending in `}` gets `,"data_gone":N` inserted before that brace; `gone` is counted
        // both as skipped and under this name.
        if (!line.empty() && line.back() == '}') line.insert(line.size() - 1, ",\"data_gone\":" + std::to_string(gone));
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (items.empty()) {
        // When items were skipped the message has no suffix; otherwise "(none found)" means the
        // bins were empty and " matched" means the selection excluded everything.
        std::fprintf(stderr, "nothing to recover from the recycle bins%s\n",
                     gone ? "" : (bins.Files().empty() ? " (none found)" : " matched"));
        summary(0, 0, 0);
        // Skipped items fail the run even though nothing else was attempted.
        return gone ? kFailed : kOk;
    }
    std::error_code ec;
    // The error_code form reports a failure instead of throwing; is_directory also rejects an
    // existing path that is not a folder.
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest)) {
        Error("cannot create " + dest.string() + (ec ? ": " + ec.message() : ""));
        return kFailed;
    }

    int64_t saved = 0, failed = 0, bytes = 0;
    RecycleSaver saver(&api, v.Handle());
    // Each progress call answers whether Ctrl-C has been seen.
    saver.onProgress = [&](int64_t, int64_t) { return Interrupted(hooks); };
    const RecycleEntry* current = nullptr;
    // Runs for each file Save writes and reads the item being saved from `current`, which the loop
    // sets before each Save call.
    saver.onFile = [&](const RecycleSaveEvent& ev) {
        const std::string source = ToUtf8(ev.source);
        // A file of a recycled folder: its original path lies below the folder's.
        std::u16string orig16 = current->Origfilename();
        const std::u16string& base = current->BinFilename();
        if (current->isDirectory() && ev.source.size() > base.size() && ev.source.starts_with(base)) {
            if (!orig16.ends_with(u'\\')) orig16 += u'\\';
            orig16 += ev.source.substr(base.size());
        }
        const std::string original = ToUtf8(orig16);
        // Bytes are counted only for files written successfully.
        if (ev.ok) ++saved, bytes += ev.bytes;
        else ++failed;
        // An item's file takes the times its data file kept in the bin (the file's own).
        if (ev.ok && o.preserve_times && hooks.setTimes && !current->isDirectory() && current->DataEntry())
            if (!hooks.setTimes(ev.target, *current->DataEntry()))
                Error("warning: cannot set the times of " + ev.target.string());
        // Only an emptied bin's file has a quality of its own; a live item's data is intact.
        const int quality = current->Deleted() && !current->isDirectory() ? current->ItemData()->wQuality : -1;
        // `quality` is null unless the item is a file from an emptied bin, and `error` appears
        // only on failure.
        if (o.json) {
            std::printf("{\"path\":%s,\"original\":%s,\"target\":%s,\"bytes\":%lld,\"quality\":%s,\"ok\":%s%s}\n",
                        JsonString(source).c_str(), JsonString(original).c_str(), JsonString(ev.target.string()).c_str(),
                        static_cast<long long>(ev.bytes), quality >= 0 ? std::to_string(quality).c_str() : "null",
                        ev.ok ? "true" : "false", ev.ok ? "" : (",\"error\":" + JsonString(ev.reason)).c_str());
        } else if (ev.ok) {
            // --quiet hides success lines only; failures are always printed.
            if (!o.quiet)
                std::printf("saved   %s -> %s (%lld bytes%s)%s\n", Printable(original).c_str(),
                            Printable(ev.target.string()).c_str(), static_cast<long long>(ev.bytes),
                            quality >= 0 ? (", quality " + std::to_string(quality) + "%").c_str() : "",
                            quality >= 0 && quality < 50 ? "  warning: quality below 50%, parts may hold other data" : "");
        } else {
            std::printf("FAILED  %s -> %s: %s\n", Printable(original).c_str(), Printable(ev.target.string()).c_str(),
                        Printable(ev.reason).c_str());
        }
        std::fflush(stdout);
    };
    for (const RecycleEntry* e : items) {
        // Checked between items: files already saved stay, and the summary is still printed.
        if (Interrupted(hooks)) break;
        current = e;
        saver.Save(*e, dest);
    }
    if (!o.json && !o.quiet)
        std::printf("%s saved (%lld bytes)%s%s\n", Count(saved, "file", "files").c_str(), static_cast<long long>(bytes),
                    failed ? (", " + Count(failed, "failed", "failed")).c_str() : "",
                    gone ? (", " + Count(gone, "item", "items") + " without data").c_str() : "");
    summary(saved, failed, bytes);
    if (Interrupted(hooks)) return kInterrupted;
    // Interruption takes precedence; otherwise any failed file or any item without data fails the
    // run.
    return failed || gone ? kFailed : kOk;
}

}  // namespace undelix::cli
