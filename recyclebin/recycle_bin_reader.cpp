/*
 * Lists what the recycle bins of one volume hold: $Recycle.Bin $I/$R pairs, INFO2 bins in RECYCLER
 * or RECYCLED, and .Trash-N folders, all read through the volume library. Each index record
 * becomes a `RecycleEntry` whose `_ItemData` looks like one of the volume's own records. A global
 * registry lets `FromItem` tell such records apart from the volume's. Each reading runs inside one
 * `Enum`, which holds the item count and stop flag and serializes library calls with `VolumeGate`.
 * `MatchesRecycleEntry` filters entries for search, and `RecycleSaver` copies an entry's data, or
 * its folder tree, to disk.
 */
#include "recycle_bin_reader.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common_volume.h"
#include "log.h"
#include "recycle_index.h"
#include "text.h"
#include "unique_name.h"
#include "volume_gate.h"

namespace undelix::recycle {
namespace {

// FILETIME counts 100 ns ticks: 86 400 s × 10 000 000 ticks per second.
constexpr int64_t kTicksPerDay = 864000000000LL;
constexpr int64_t kFileTimeOf1899 = 109205LL * kTicksPerDay;  // 1899-12-30 as FILETIME
constexpr int64_t kIndexLimit = 64 * 1024;           // a $I or .trashinfo file is far smaller
constexpr int64_t kInfo2Limit = 64 * 1024 * 1024;    // 80 000 records of 800 bytes
constexpr int kMaxDepth = 64;                        // recycled folders nest no deeper
constexpr int64_t kMaxItems = 1000000;               // entries listed per reading, all bins
// Size of the read buffer used by SaveFile for each ReadEntryData call.
constexpr int64_t kCopyChunk = 1 << 20;

// Entries alive now, so a record from the lists can be told apart from a volume's record.
std::mutex g_live_mutex;
// Addresses of every RecycleEntry between its constructor and destructor, guarded by g_live_mutex.
std::unordered_set<const void*> g_live;

std::u16string Upper(std::u16string_view s) { return ToUpper16(s); }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    // Only the first prefix.size() characters are upper-cased and compared; a shorter s is false.
    return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

std::u16string WithSlash(std::u16string s) {
    // Adds at most one backslash, so "X:" becomes "X:\\" and "" becomes "\\".
    if (s.empty() || s.back() != u'\\') s.push_back(u'\\');
    return s;
}

// A null item or a null name gives an empty string, so callers need no null checks.
std::u16string Name(const _ItemData* item) { return item && item->strFileName ? item->strFileName : u""; }

// The entries of one bin folder by name, case ignored (a bin holds thousands of items).
class NameIndex {
public:
    // A multimap, because a bin folder can hold a live and a deleted record under the same name.
    explicit NameIndex(const std::vector<PItemData>& items) {
        by_name_.reserve(items.size());
        for (PItemData i : items) by_name_.emplace(Upper(Name(i)), i);
    }
    // A record of that name in the wanted state (deleted or not), else one in the other.
    PItemData Find(std::u16string_view name, bool want_deleted) const {
        // Returns the first record in the wanted state as soon as it is seen; otherwise the first
        // record in the other state; otherwise nullptr.
        PItemData other = nullptr;
        const auto [from, to] = by_name_.equal_range(Upper(name));
        for (auto it = from; it != to; ++it) {
            if ((it->second->bisDeleted != 0) == want_deleted) return it->second;
            if (!other) other = it->second;
        }
        return other;
    }

private:
    std::unordered_multimap<std::u16string, PItemData> by_name_;
};

// "/media/x/a.txt" or "docs/a.txt" of a .trashinfo in the volume's form: a relative path is
// relative to the volume's root.
std::u16string TrashPathToVolume(std::u16string path, const std::u16string& root) {
    // "docs/a.txt" with root "X:\\" gives "X:\\docs\\a.txt". "/media/x/a.txt" becomes
    // "\\media\\x\\a.txt" and gets no root.
    std::replace(path.begin(), path.end(), u'/', u'\\');
    if (!path.empty() && path.front() == u'\\') return path;
    return root + path;
}

}  // namespace

double FileTimeToDateTime(int64_t filetime) {
    // A FILETIME below 0 names no time at all (index files are read from the volume and may
    // hold anything): unknown, as 0 is.
    if (filetime <= 0) return 0;
    // Example: kFileTimeOf1899 + 1.5 × kTicksPerDay gives 1.5, noon of the day after the 1899
    // base. Earlier times give negative days.
    return static_cast<double>(filetime - kFileTimeOf1899) / static_cast<double>(kTicksPerDay);
}

int64_t DateTimeToFileTime(double datetime) {
    // 0, NaN and infinity all mean unknown, the same value FileTimeToDateTime gives for unknown.
    if (datetime == 0 || !std::isfinite(datetime)) return 0;
    // Days outside what a FILETIME can hold give its ends.
    const double ticks = datetime * static_cast<double>(kTicksPerDay) + static_cast<double>(kFileTimeOf1899);
    if (ticks <= 0) return 0;
    // 9.2e18 lies just under INT64_MAX, about 9.22e18, so llround below never overflows.
    if (ticks >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(std::llround(ticks));
}

// ---- RecycleEntry ------------------------------------------------------------------------------

RecycleEntry::RecycleEntry() {
    std::lock_guard lock(g_live_mutex);
    // Registration makes this entry's address pass the FromItem and Alive checks.
    g_live.insert(this);
}

RecycleEntry::~RecycleEntry() {
    {
        std::lock_guard lock(g_live_mutex);
        // Removed before anything is freed, so a FromItem racing with this destructor no longer
        // finds the entry.
        g_live.erase(this);
    }
    // The program gives records a type text from the library's allocator, as it does to the
    // volume's records; the volume frees those, the entry these.
    if (itemData_.strTypeName && api_ && api_->FreeText) api_->FreeText(itemData_.strTypeName);
}

RecycleEntry* RecycleEntry::FromItem(const _ItemData* item) {
    if (!item) return nullptr;
    const void* owner = item->Reserved3;  // packed: copied before it is looked up
    if (!owner) return nullptr;
    std::lock_guard lock(g_live_mutex);
    // The registry is checked before the pointer is dereferenced, so a stale or foreign Reserved3
    // is never used.
    if (!g_live.count(owner)) return nullptr;
    auto* e = static_cast<RecycleEntry*>(const_cast<void*>(owner));
    // Also requires the record to be this entry's own itemData_, not just any record that holds a
    // live entry's address.
    return &e->itemData_ == item ? e : nullptr;
}

bool RecycleEntry::Alive(const void* p) {
    std::lock_guard lock(g_live_mutex);
    return p && g_live.count(p) > 0;
}

std::u16string RecycleEntry::OriginalName() const {
    // Trailing backslashes are dropped first, so "C:\\a\\b\\" gives "b". Cutting at ':' too means
    // "C:" gives "".
    std::u16string_view p = originalFileName_;
    while (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
    const size_t cut = p.find_last_of(u"\\:");
    return std::u16string(cut == std::u16string_view::npos ? p : p.substr(cut + 1));
}

void RecycleEntry::FillItemData() {
    // The record is reset below, so the old type text must be freed now or its pointer is lost.
    if (itemData_.strTypeName && api_ && api_->FreeText) api_->FreeText(itemData_.strTypeName);
    const size_t cut = originalFileName_.find_last_of(u'\\');
    // itemData_ stores pointers into fileName_, folder_ and binFileName_. FillItemData must run
    // again after any of them changes. folder_ keeps its trailing backslash.
    fileName_ = cut == std::u16string::npos ? originalFileName_ : originalFileName_.substr(cut + 1);
    folder_ = cut == std::u16string::npos ? std::u16string() : originalFileName_.substr(0, cut + 1);
    itemData_ = _ItemData{};
    itemData_.cbSize = sizeof(_ItemData);
    itemData_.lEntryID = -1;
    itemData_.lEntryIDEx = -1;
    itemData_.strFileName = fileName_.c_str();
    itemData_.strFolder = folder_.c_str();
    itemData_.strFullPath = binFileName_.c_str();
    // The contents of a recycled folder have no size in any index; the list shows their data's
    // size rather than 0 bytes, which would read as an empty file.
    int64_t shown_size = fileSize_;
    if (inFolder_ && data_ && !isDirectory_) shown_size = data_->lStreamDataSize;
    itemData_.lStreamDataSize = shown_size;
    itemData_.bisDirectory = isDirectory_;
    // Items of an emptied bin are deleted files: their data may be partly overwritten.
    itemData_.bisDeleted = deleted_;
    itemData_.iIconIndex = iconIndex_;
    // The back-pointer that FromItem follows.
    itemData_.Reserved3 = this;
    // The record's times are local, like every record of the volume.
    itemData_.lModifiedTime = deleteFileTime_;
    // With no data the quality is 0; live data is 100; deleted data takes the quality the volume
    // gives it.
    if (!data_) itemData_.wQuality = 0;
    else itemData_.wQuality = data_->bisDeleted ? data_->wQuality : 100;
}

// ---- RecycleBinReader -------------------------------------------------------------------------------

struct RecycleBinReader::Enum {
    // The state of one EnumFiles call, passed by reference through all the readers.
    const UndelfsApi* api = nullptr;
    UndelfsHandle volume = UNDELFS_NO_VOLUME;
    // Points at EnumFiles' parameter, so it is valid only during that call.
    const std::function<bool()>* stop = nullptr;
    std::u16string root;  // "X:\"
    int64_t items = 0;
    bool stopped = false;
    bool full = false;    // kMaxItems reached
    // The recycled folders being listed, outermost first: a damaged volume can make a folder
    // its own descendant.
    std::vector<std::pair<int64_t, int64_t>> open_folders;

    // Both live and deleted entries of one folder.
    std::vector<PItemData> Children(const _ItemData* folder) {
        std::vector<PItemData> out;
        static const char16_t kAll[] = u"*";
        _EnumOptions o{};
        o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
        o.eEnumType = et_deleted | et_nondeleted;
        o.strWildMask = kAll;
        o.eDateType = dt_lastmodified;
        // -1 turns the date and size filters off, so every child is returned.
        o.lDateFrom = o.lDateTo = -1;
        o.lSizeFrom = o.lSizeTo = -1;
        o.lParentFolderID = folder->lEntryID;
        o.lParentFolderIDEx = folder->lEntryIDEx;
        _EnumResult r{};
        r.cbSize = sizeof r;
        // Returning 0 lets the enumeration go on, so all children are collected.
        auto collect = [](PItemData item, int64_t, int64_t, void* user) -> uint8_t {
            static_cast<std::vector<PItemData>*>(user)->push_back(item);
            return 0;
        };
        // Every library call in this file runs under VolumeGate, so calls from other threads on
        // the volume never overlap.
        std::lock_guard lock(VolumeGate());
        api->EnumSubItems(&r, volume, &o, +collect, &out);
        return out;
    }

    // The whole data of a small file, or nothing when it cannot be read or is too large.
    std::optional<std::vector<std::byte>> ReadAll(PItemData item, int64_t limit, std::string& why) {
        const int64_t size = item->lStreamDataSize;
        // A negative size is refused with the same reason text, so a damaged record never sizes
        // the buffer.
        if (size < 0 || size > limit) {
            why = "its size " + std::to_string(size) + " is beyond the " + std::to_string(limit) + " bytes read";
            return std::nullopt;
        }
        std::vector<std::byte> data(static_cast<size_t>(size));
        int64_t at = 0;
        while (at < size) {
            int64_t got;
            {
                std::lock_guard lock(VolumeGate());
                got = api->ReadEntryData(volume, item, at, data.data() + at, size - at);
            }
            if (got < 0) {
                why = "its data cannot be read";
                return std::nullopt;
            }
            // A 0 read ends early, and the resize below returns the bytes read so far rather than
            // a failure.
            if (got == 0) break;
            at += got;
        }
        data.resize(static_cast<size_t>(at));
        return data;
    }

    // Returns true once the reading must end. Each call counts one item. The stop callback is
    // asked only on items 0, 100, 200, ... to keep calls cheap.
    bool Tick() {
        if (stopped || full) return true;
        // At kMaxItems, full is set, and every later call returns true at once.
        if (items >= kMaxItems) {
            full = true;
            return true;
        }
        if (items++ % 100 == 0 && stop && *stop && (*stop)()) stopped = true;
        return stopped;
    }
};

RecycleBinReader::RecycleBinReader(const UndelfsApi* api) : api_(api) {}
RecycleBinReader::~RecycleBinReader() = default;

// Each reading starts empty, so entries and notes from a previous volume never mix in.
void RecycleBinReader::Clear() {
    files_.clear();
    notes_.clear();
}

// Notes are both logged and kept for the caller.
void RecycleBinReader::Note(std::string line) {
    Log("Recycle bin: " + line);
    notes_.push_back(std::move(line));
}

std::vector<RecycleEntry*> RecycleBinReader::ListedItems(const std::vector<std::unique_ptr<RecycleEntry>>& files) {
    std::vector<RecycleEntry*> out;
    for (const auto& e : files)
        if (e->Listed()) out.push_back(e.get());
    return out;
}

void RecycleBinReader::EnumFiles(UndelfsHandle volume, const std::function<bool()>& stop) {
    Clear();
    // Without an api or a valid volume handle the lists simply stay empty.
    if (!api_ || volume == UNDELFS_NO_VOLUME || volume == 0) return;
    PItemData root = nullptr, lost = nullptr;
    {
        std::lock_guard lock(VolumeGate());
        api_->GetBaseEntries(volume, &root, &lost);
    }
    if (!root) return;
    Enum en;
    en.api = api_;
    en.volume = volume;
    en.stop = &stop;
    // Every path below is built on this root, for example "X:\\".
    en.root = WithSlash(root->strFullPath ? root->strFullPath : u"");
    const std::vector<PItemData> top = en.Children(root);

    // Bin folders that exist now; a deleted bin folder is not a bin.
    auto folders = [&](std::u16string_view name) {
        std::vector<PItemData> out;
        for (PItemData i : top)
            if (i->bisDirectory && !i->bisDeleted && Upper(Name(i)) == Upper(name)) out.push_back(i);
        return out;
    };
    // Reads the bin folder itself and then its live direct subfolders, one level deep only. A stop
    // cuts off the remaining subfolders.
    auto with_subfolders = [&](PItemData folder, auto&& read) {
        const std::u16string path = en.root + Name(folder) + u'\\';
        read(folder, path);
        for (PItemData sub : en.Children(folder))
            if (sub->bisDirectory && !sub->bisDeleted && !en.stopped) read(sub, path + Name(sub) + u'\\');
    };
    // Bins are read in a fixed order: $Recycle.Bin, RECYCLER, RECYCLED, then .Trash-N. files_
    // keeps that order.
    for (PItemData f : folders(u"$Recycle.Bin"))
        with_subfolders(f, [&](PItemData d, const std::u16string& p) { ReadRecycleBinFolder(en, d, p); });
    for (const char16_t* bin : {u"RECYCLER", u"RECYCLED"})
        for (PItemData f : folders(bin))
            with_subfolders(f, [&](PItemData d, const std::u16string& p) { ReadInfo2Folder(en, d, p); });
    for (PItemData i : top) {
        const std::u16string n = Name(i);
        // ".Trash-1000" passes. ".Trash-" (7 characters) and ".Trash-x" do not.
        if (!i->bisDirectory || i->bisDeleted || !StartsWithNoCase(n, u".Trash-") || n.size() == 7) continue;
        if (!std::all_of(n.begin() + 7, n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) continue;
        ReadTrashFolder(en, i, en.root + n + u'\\');
    }
    if (en.stopped) Note("stopped by the user; the bins were read in part");
    if (en.full) Note("more than " + std::to_string(kMaxItems) + " entries: the rest of the bins is not listed");
}

void RecycleBinReader::ReadRecycleBinFolder(Enum& en, PItemData folder, const std::u16string& path) {
    const std::vector<PItemData> children = en.Children(folder);
    const NameIndex names(children);
    for (PItemData index : children) {
        const std::u16string name = Name(index);
        if (index->bisDirectory || !StartsWithNoCase(name, u"$I")) continue;
        // Counted before the read, so index files that fail still count toward the limit and the
        // stop check.
        if (en.Tick()) return;
        std::string why;
        const auto bytes = en.ReadAll(index, kIndexLimit, why);
        if (!bytes) {
            Note(ToUtf8(path + name) + ": skipped, " + why);
            continue;
        }
        const IndexResult parsed = ParseDollarI(*bytes);
        if (!parsed.record) {
            Note(ToUtf8(path + name) + ": " + parsed.reason);
            continue;
        }
        auto e = std::make_unique<RecycleEntry>();
        e->api_ = api_;
        e->kind_ = BinKind::RecycleBin;
        e->indexFileName_ = path + name;
        // "$IAB12.txt" pairs with "$RAB12.txt".
        const std::u16string data_name = u"$R" + name.substr(2);
        e->binFileName_ = path + data_name;
        e->originalFileName_ = parsed.record->original_path;
        // A record without a size gives 0.
        e->fileSize_ = static_cast<int64_t>(parsed.record->size.value_or(0));
        e->deleteFileTime_ = parsed.record->deleted_local;
        e->deleteTime_ = FileTimeToDateTime(e->deleteFileTime_);
        e->version_ = parsed.record->version;
        e->deleted_ = index->bisDeleted != 0;
        // The partner of a live index is live, of an emptied one deleted, where both exist.
        e->data_ = names.Find(data_name, e->deleted_);
        if (e->data_ && e->data_->bisDirectory) {
            e->isDirectory_ = true;
            e->binFileName_ = WithSlash(e->binFileName_);
            // Folder contents are listed before FillItemData, so the entry's record is filled
            // last.
            ListFolderContents(en, *e, 0);
        }
        // Runs after every field is set, because the record points into those fields.
        e->FillItemData();
        files_.push_back(std::move(e));
    }
}

void RecycleBinReader::ReadInfo2Folder(Enum& en, PItemData folder, const std::u16string& path) {
    const std::vector<PItemData> children = en.Children(folder);
    PItemData info2 = nullptr;
    // If several live INFO2 records differ only in case, the last one found is used.
    for (PItemData c : children)
        if (!c->bisDirectory && !c->bisDeleted && Upper(Name(c)) == u"INFO2") info2 = c;
    if (!info2) return;
    std::string why;
    const auto bytes = en.ReadAll(info2, kInfo2Limit, why);
    if (!bytes) {
        Note(ToUtf8(path) + "INFO2: skipped, " + why);
        return;
    }
    const Info2Result parsed = ParseInfo2(*bytes, CurrentUtcOffsetSeconds());
    const NameIndex names(children);
    // The parser's notes are passed on, each prefixed with the folder.
    for (const std::string& n : parsed.notes) Note(ToUtf8(path) + "INFO2: " + n);
    for (const IndexRecord& r : parsed.records) {
        if (en.Tick()) return;
        auto data_name = Info2DataFileName(r);
        // Windows drops trailing dots and blanks from the names it creates ("C:\a." gives Dc1).
        while (data_name && !data_name->empty() && (data_name->back() == u'.' || data_name->back() == u' '))
            data_name->pop_back();
        // A record that yields no data name cannot be paired and is skipped with a note.
        if (!data_name) {
            Note(ToUtf8(path) + "INFO2: record " + std::to_string(r.record_number.value_or(0)) +
                 " names no drive: skipped");
            continue;
        }
        // Items removed from the bin keep their records; only those whose data is here count.
        PItemData data = names.Find(*data_name, false);
        if (!data || data->bisDeleted) continue;
        auto e = std::make_unique<RecycleEntry>();
        e->api_ = api_;
        e->kind_ = BinKind::Info2;
        e->originalFileName_ = r.original_path;
        e->binFileName_ = path + *data_name;
        e->fileSize_ = static_cast<int64_t>(r.size.value_or(0));
        e->deleteFileTime_ = r.deleted_local;
        e->deleteTime_ = FileTimeToDateTime(e->deleteFileTime_);
        e->data_ = data;
        if (data->bisDirectory) {
            e->isDirectory_ = true;
            e->binFileName_ = WithSlash(e->binFileName_);
            // The slash lets ListFolderContents join child names straight onto the original path.
            e->originalFileName_ = WithSlash(e->originalFileName_);
            ListFolderContents(en, *e, 0);
        }
        e->FillItemData();
        files_.push_back(std::move(e));
    }
}

void RecycleBinReader::ReadTrashFolder(Enum& en, PItemData folder, const std::u16string& path) {
    PItemData info = nullptr, files = nullptr;
    for (PItemData c : en.Children(folder)) {
        if (!c->bisDirectory || c->bisDeleted) continue;
        // Unlike the Windows bins, these names must match case exactly.
        if (Name(c) == u"info") info = c;
        if (Name(c) == u"files") files = c;
    }
    if (!info) return;
    std::vector<PItemData> data_items;
    if (files) data_items = en.Children(files);
    static constexpr std::u16string_view kSuffix = u".trashinfo";
    for (PItemData index : en.Children(info)) {
        const std::u16string name = Name(index);
        // A name must be longer than the suffix, so a file named just ".trashinfo" is skipped.
        if (index->bisDirectory || name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        if (en.Tick()) return;
        std::string why;
        const auto bytes = en.ReadAll(index, kIndexLimit, why);
        const std::string where = ToUtf8(path) + "info\\" + ToUtf8(name);
        if (!bytes) {
            Note(where + ": skipped, " + why);
            continue;
        }
        const IndexResult parsed = ParseTrashInfo(*bytes);
        if (!parsed.record) {
            Note(where + ": " + parsed.reason);
            continue;
        }
        // "a.txt.trashinfo" pairs with files\\a.txt.
        const std::u16string data_name = name.substr(0, name.size() - kSuffix.size());
        auto e = std::make_unique<RecycleEntry>();
        e->api_ = api_;
        e->kind_ = BinKind::Trash;
        e->indexFileName_ = path + u"info\\" + name;
        e->binFileName_ = path + u"files\\" + data_name;
        // The trash path is turned into a volume path under this volume's root.
        e->originalFileName_ = TrashPathToVolume(parsed.record->original_path, en.root);
        e->deleteFileTime_ = parsed.record->deleted_local;
        e->deleteTime_ = FileTimeToDateTime(e->deleteFileTime_);
        e->deleted_ = index->bisDeleted != 0;
        PItemData data = FindTrashData(data_items, data_name, e->deleted_);
        e->data_ = data;
        if (data && data->bisDirectory) {
            e->isDirectory_ = true;
            e->binFileName_ = WithSlash(e->binFileName_);
            ListFolderContents(en, *e, 0);
        } else if (data) {
            e->fileSize_ = data->lStreamDataSize;  // the index holds no size
        }
        e->FillItemData();
        files_.push_back(std::move(e));
    }
}

// Returns the last exact-name record in the wanted state, else the first exact-name record in any
// state. Only when none exists and a deleted record is wanted does it try the pattern below.
PItemData FindTrashData(const std::vector<PItemData>& files, const std::u16string& name, bool deleted) {
    PItemData data = nullptr;
    for (PItemData d : files)
        if (Name(d) == name && (!data || (d->bisDeleted != 0) == deleted)) data = d;
    if (data || !deleted || name.size() < 2) return data;
    // A short name whose first byte the deletion overwrote: the library shows it as "_".
    const std::u16string rest = Upper(std::u16string_view(name).substr(1));
    for (PItemData d : files) {
        const std::u16string n = Name(d);
        if (!d->bisDeleted || n.size() != name.size() || n[0] != u'_' || Upper(std::u16string_view(n).substr(1)) != rest)
            continue;
        // Two candidates mean no answer, rather than a guess.
        if (data) return nullptr;  // two fit: neither is known to be it
        data = d;
    }
    return data;
}

void RecycleBinReader::ListFolderContents(Enum& en, RecycleEntry& e, int depth) {
    if (!e.data_ || !e.data_->bisDirectory) return;
    // Depth counts from the bin entry's own folder, at 0.
    if (depth >= kMaxDepth) {
        Note(ToUtf8(e.binFileName_) + ": folders nested deeper than " + std::to_string(kMaxDepth) +
             " levels are not listed");
        return;
    }
    const int64_t id = e.data_->lEntryID, idx = e.data_->lEntryIDEx;  // packed: copied first
    const std::pair<int64_t, int64_t> self{id, idx};
    // Only the chain of open ancestors is checked, so a folder reached along two separate branches
    // is listed under each.
    if (std::find(en.open_folders.begin(), en.open_folders.end(), self) != en.open_folders.end()) {
        Note(ToUtf8(e.binFileName_) + ": the folder lies inside itself; its contents are listed once");
        return;
    }
    // Pushed here and popped after the loop; the loop leaves by break, never by return, so the pop
    // always happens.
    en.open_folders.push_back(self);
    // A live folder holds its live entries; an emptied one's entries are deleted with it.
    const bool folder_deleted = e.data_->bisDeleted != 0;
    for (PItemData c : en.Children(e.data_)) {
        if (!folder_deleted && c->bisDeleted) continue;
        if (en.Tick()) break;
        auto child = std::make_unique<RecycleEntry>();
        child->api_ = api_;
        child->kind_ = e.kind_;
        child->version_ = e.version_;
        // Children take the bin kind, version and deleted state of the entry that holds them.
        child->deleted_ = e.deleted_;
        child->data_ = c;
        child->inFolder_ = true;
        // Both paths are the parent's paths plus the child's name as the volume shows it.
        child->binFileName_ = WithSlash(e.binFileName_) + Name(c);
        child->originalFileName_ = WithSlash(e.originalFileName_) + Name(c);
        if (c->bisDirectory) {
            child->isDirectory_ = true;
            child->binFileName_ = WithSlash(child->binFileName_);
            child->originalFileName_ = WithSlash(child->originalFileName_);
            ListFolderContents(en, *child, depth + 1);
        }
        child->FillItemData();
        e.files_.push_back(std::move(child));
    }
    en.open_folders.pop_back();
}

// ---- Search ------------------------------------------------------------------------------------

bool MatchesRecycleEntry(const RecycleEntry& entry, const _EnumOptions& o) {
    // An empty or missing mask counts as "*", which matches everything without calling the
    // matcher.
    const _ItemData& r = *entry.ItemData();
    const std::u16string_view mask = o.strWildMask && o.strWildMask[0] ? o.strWildMask : u"*";
    if (mask != u"*" && !CommonVolume::MatchesMaskMulti(r.strFileName ? r.strFileName : u"", mask)) return false;
    // A negative lDateFrom means no date filter, as Children sets it.
    if (o.lDateFrom >= 0 && !CommonVolume::MatchesDate(r.lCreateTime, r.lModifiedTime, r.lLastReadTime, o))
        return false;
    if (o.eCheckFlags != 0) {
        // The attributes of the item's data as the volume holds them.
        const uint32_t flags = entry.DataEntry() ? entry.DataEntry()->dwFileFlags : 0;
        if (!CommonVolume::MatchesFlags(r.bisDirectory != 0, flags, o)) return false;
    }
    // The size range is inclusive: from 100 to 200 matches sizes 100 and 200.
    if (o.lSizeFrom >= 0 && !(o.lSizeFrom <= r.lStreamDataSize && r.lStreamDataSize <= o.lSizeTo)) return false;
    return true;
}

// ---- Recovery ----------------------------------------------------------------------------------

void RecycleSaver::Report(RecycleSaveEvent ev) {
    // Only failures are logged; onFile hears about every file, whether saved or not.
    if (!ev.ok) Log("Recycle bin: cannot save " + ToUtf8(ev.source) + " to " + ev.target.string() + ": " + ev.reason);
    if (onFile) onFile(ev);
}

int64_t RecycleSaver::Save(const RecycleEntry& entry, const std::filesystem::path& destination) {
    // Cleared for each call, so a stop in an earlier save does not end this one.
    stopped_ = false;
    int64_t total = 0;
    const std::u16string name = entry.OriginalName();
    const bool ok = entry.isDirectory() ? SaveFolder(entry, name, destination, total, 0)
                                        : SaveFile(entry, entry.DataEntry(), name, destination, total);
    // Returns the bytes of files committed, or -1 when any file failed or the user stopped, even
    // if others were saved.
    return ok && !stopped_ ? total : -1;
}

bool RecycleSaver::SaveFile(const RecycleEntry& e, PItemData data, const std::u16string& name,
                             const std::filesystem::path& dir, int64_t& total) {
    RecycleSaveEvent ev;
    ev.source = e.BinFilename();
    const std::string host = SafeHostName(name);
    // Missing data, or data that is a folder, is reported with gone set and nothing is written.
    if (!data || data->bisDirectory) {
        ev.target = dir / host;
        ev.reason = "its data is no longer on the volume";
        ev.gone = true;
        Report(std::move(ev));
        return false;
    }
    std::string error;
    // Data is written to a part file first and becomes the final file only on Commit, so a failed
    // copy never looks like a finished file.
    PartFile out = PartFile::Create(dir, host, &error);
    if (!out.Valid()) {
        ev.target = out.PartPath();
        ev.reason = error;
        Report(std::move(ev));
        return false;
    }
    const int64_t size = data->lStreamDataSize;
    std::vector<char> buf(static_cast<size_t>(kCopyChunk));
    int64_t at = 0;
    bool ok = true;
    while (true) {
        int64_t got;
        {
            std::lock_guard lock(VolumeGate());
            // A missing api or read function counts as a read failure at byte 0.
            got = api_ && api_->ReadEntryData ? api_->ReadEntryData(volume_, data, at, buf.data(), kCopyChunk) : -1;
        }
        if (got < 0) {
            ok = false;
            ev.unreadable_at = at;
            error = "the data cannot be read from the volume at byte " + std::to_string(at);
            break;
        }
        // Copying ends at the first 0 read; size is used only for progress reports.
        if (got == 0) break;
        if (!out.Write(buf.data(), static_cast<size_t>(got), &error)) {
            ok = false;
            break;
        }
        at += got;
        // onProgress returning true stops the copy, and stopped_ then also ends SaveFolder's loop.
        if (onProgress && onProgress(at, size)) {
            stopped_ = true;
            ok = false;
            error = "stopped";
            break;
        }
    }
    ev.bytes = at;
    if (!ok) {
        // The part file is abandoned. The report names the path Abandon returns, or the intended
        // path when that is empty.
        ev.target = out.Abandon();
        if (ev.target.empty()) ev.target = out.IntendedPath();
        ev.reason = error;
        Report(std::move(ev));
        return false;
    }
    // An empty path from Commit means the part file could not become the final file.
    ev.target = out.Commit(&error);
    if (ev.target.empty()) {
        ev.target = out.PartPath();
        ev.reason = error;
        Report(std::move(ev));
        return false;
    }
    ev.ok = true;
    // Only committed files add to total.
    total += at;
    Report(std::move(ev));
    return true;
}

bool RecycleSaver::SaveFolder(const RecycleEntry& e, const std::u16string& name, const std::filesystem::path& dir,
                               int64_t& total, int depth) {
    // A fresh folder, never one that is there already: name, name(1), name(2), ...
    const std::string host = SafeHostName(name);
    std::filesystem::path target;
    std::error_code ec;
    // Tries name, name(1), ... name(9999) and stops at the first folder it creates.
    for (int n = 0; n < 10000; ++n) {
        const std::filesystem::path candidate = n ? dir / (host + "(" + std::to_string(n) + ")") : dir / host;
        // symlink_status also treats a dangling link as taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
        if (std::filesystem::create_directory(candidate, ec)) {
            target = candidate;
            break;
        }
        // create_directory returns false with no error when the name appeared meanwhile, so the
        // next number is tried; a real error ends the search.
        if (ec) break;
    }
    if (target.empty()) {
        RecycleSaveEvent ev;
        ev.source = e.BinFilename();
        ev.target = dir / host;
        ev.reason = ec ? ec.message() : "no free folder name";
        Report(std::move(ev));
        return false;
    }
    // The new folder is created before this check, so an entry whose data is gone leaves an empty
    // folder behind.
    if (!e.HasData()) {
        RecycleSaveEvent ev;
        ev.source = e.BinFilename();
        ev.target = target;
        ev.reason = "its data is no longer on the volume";
        ev.gone = true;
        Report(std::move(ev));
        return false;
    }
    bool ok = true;
    for (const auto& c : e.Files()) {
        // Checked between children, so a stop inside one file ends the rest of the tree.
        if (stopped_) return false;
        const std::u16string child = c->OriginalName();
        // Below the depth limit, subfolders recurse. At the limit, a folder child goes to
        // SaveFile, which reports it without writing.
        const bool done = c->isDirectory() && depth + 1 < kMaxDepth ? SaveFolder(*c, child, target, total, depth + 1)
                                                                     : SaveFile(*c, c->DataEntry(), child, target, total);
        // Every child is tried even after one fails; the failure only shows in the result.
        ok = ok && done;
    }
    return ok;
}

}  // namespace undelix::recycle
