/*
 * Presents the files found in free space as a read-only tree under a base folder, with one folder
 * per extension in alphabetical order and files ordered by cluster within each folder. Every node
 * owns an _ItemData record whose string pointers aim at the node's own strings. Parents, children,
 * folders_, files_ and by_record_ all refer to nodes by address, so the nodes must keep their
 * addresses once built. Records handed out are mapped back to nodes by address, or by entry ID and
 * index when the caller passes a copy. Reading and saving fetch a file's bytes from the volume at
 * its found offset.
 */
#include "carve/carved_tree.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix::carve {

// A found file's bytes: one run of the source.
class CarvedTree::FileStream final : public ByteStream {
public:
    // Read clears `failed_` on every call. It returns 0 for a non-positive count or a position
    // outside the file, and otherwise reads at most the bytes left. A failed volume read returns 0
    // without moving the position, so LastReadFailed tells a failure from the end.
    FileStream(CommonVolume* volume, uint64_t offset, uint64_t size) : volume_(volume), offset_(offset), size_(size) {}
    int64_t Read(void* buffer, int64_t count) override {
        failed_ = false;
        if (count <= 0 || position_ < 0 || uint64_t(position_) >= size_) return 0;
        const uint64_t n = std::min<uint64_t>(uint64_t(count), size_ - uint64_t(position_));
        if (!volume_->ReadBytes(offset_ + uint64_t(position_), buffer, static_cast<size_t>(n))) {
            failed_ = true;
            return 0;
        }
        position_ += int64_t(n);
        return int64_t(n);
    }
    // No clamping: a negative position or one past the end just makes Read return 0. Example: size
    // 100, Seek(-10, End) gives 90.
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : int64_t(size_);
        position_ = base + offset;
        return position_;
    }
    int64_t Size() const override { return int64_t(size_); }
    bool LastReadFailed() const override { return failed_; }

private:
    CommonVolume* volume_;
    uint64_t offset_, size_;
    int64_t position_ = 0;
    bool failed_ = false;
};

// One tree entry, either the base, a type folder or a file. Only files have a `stream`, and the
// rest of the code treats a null stream as a directory. `common` is tied to the file by
// SetCarvedFile and exposed through the record's Reserved3.
struct CarvedTree::Node final : StreamSource {
    _ItemData item{};
    std::u16string name, folder, path;
    Node* parent = nullptr;
    std::vector<Node*> children;
    FoundFile found;
    std::unique_ptr<FileStream> stream;
    EntryStream common;
    ByteStream* DataStream() override { return stream.get(); }
};

namespace {

// Widens each char to one char16_t; used only for extensions and digit strings.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// A title from the content, fit for a name: no control characters or separators, short.
std::u16string CleanTitle(std::u16string_view title) {
    std::u16string out;
    for (char16_t ch : title) {
        if (ch < 0x20 || ch == 0x7F || ch == u'\\' || ch == u'/' || ch == u':' || ch == u'*' || ch == u'?' ||
            ch == u'"' || ch == u'<' || ch == u'>' || ch == u'|')
            ch = u'_';
        out += ch;
        if (out.size() >= 64) break;
    }
    while (!out.empty() && (out.back() == u' ' || out.back() == u'.')) out.pop_back();
    while (!out.empty() && out.front() == u' ') out.erase(out.begin());
    return out;
}

}  // namespace

// The base gets index 0. Type folders get indexes 1 to N in map order, matching their place in
// folders_, which NodeOf and Enumerate index as folders_[idx - 1]. Files use their cluster as
// index.
CarvedTree::CarvedTree(CommonVolume* volume, std::u16string_view root_path, std::vector<FoundFile> files)
    : volume_(volume) {
    Node& base = nodes_.emplace_back();
    base.name = kCarvedBaseName;
    base.folder = std::u16string(root_path);
    base.path = base.folder + base.name + u"\\";
    base.item.lEntryID = kCarvedFolderId;
    base.item.lEntryIDEx = 0;
    // By type, each folder sorted by position.
    std::map<std::string, std::vector<FoundFile>> by_type;
    for (auto& f : files) by_type[f.ext].push_back(std::move(f));
    int64_t k = 0;
    for (auto& [ext, list] : by_type) {
        Node& folder = nodes_.emplace_back();
        folder.name = Ascii(ext);
        folder.folder = base.path;
        folder.path = folder.folder + folder.name + u"\\";
        folder.parent = &base;
        folder.item.lEntryID = kCarvedFolderId;
        folder.item.lEntryIDEx = ++k;
        base.children.push_back(&folder);
        folders_.push_back(&folder);
        // std::sort is not stable, so files sharing a cluster keep no set order.
        std::sort(list.begin(), list.end(), [](const FoundFile& a, const FoundFile& b) { return a.cluster < b.cluster; });
        for (auto& f : list) {
            Node& file = nodes_.emplace_back();
            char digits[24];
            // Example: cluster 4711 with title "Report" and extension docx gives "f0004711
            // (Report).docx". Clusters past seven digits just get more digits.
            std::snprintf(digits, sizeof digits, "f%07lld", static_cast<long long>(f.cluster));
            file.name = Ascii(digits);
            const std::u16string title = CleanTitle(f.title);
            if (!title.empty()) file.name += u" (" + title + u")";
            file.name += u'.';
            file.name += Ascii(ext);
            file.folder = folder.path;
            file.path = file.folder + file.name;
            file.parent = &folder;
            file.item.lEntryID = kCarvedFileId;
            file.item.lEntryIDEx = f.cluster;
            file.found = std::move(f);
            file.stream = std::make_unique<FileStream>(volume, file.found.offset, file.found.size);
            file.common.SetCarvedFile(&file);
            folder.children.push_back(&file);
            files_.push_back(&file);
        }
    }
    // Runs once every node exists. The base comes first in nodes_, before its folders' totals are
    // set, which is why Fill sums the base total from file sizes directly.
    for (Node& n : nodes_) {
        Fill(n);
        by_record_[&n.item] = &n;
    }
}

CarvedTree::~CarvedTree() {
    // Each record's text is released through FreeRecordText.
    for (Node& n : nodes_) FreeRecordText(&n.item);
}

PItemData CarvedTree::Base() { return &nodes_.front().item; }

// The base gets parent IDs of -1. Every entry is marked deleted, with attribute 0x10 for folders
// and 0x20 for files. A file's three times all equal its content date in local time, or 0 when the
// content gave none.
void CarvedTree::Fill(Node& n) {
    _ItemData& d = n.item;
    const bool dir = !n.stream;
    d.lParentFolderID = n.parent ? n.parent->item.lEntryID : -1;
    d.lParentFolderIDEx = n.parent ? n.parent->item.lEntryIDEx : -1;
    d.bisDirectory = dir;
    d.bisDeleted = 1;
    d.dwFileFlags = dir ? 0x10 : 0x20;
    if (!dir) {
        d.lStreamDataSize = int64_t(n.found.size);
        d.wQuality = n.found.quality;
        const int64_t t = n.found.time ? UtcFileTimeToLocal(n.found.time) : 0;
        d.lCreateTime = d.lModifiedTime = d.lLastReadTime = t;
        d.Reserved3 = &n.common;
    }
    // `base` counts only direct files; `total` also adds subfolder totals taken from their
    // records.
    int64_t total = 0, base = 0;
    for (Node* c : n.children) {
        if (c->stream) base += int64_t(c->found.size), total += int64_t(c->found.size);
        else total += c->item.lFolderTotalSize;
    }
    // Folders are filled after their files (the deque holds the base first, so fill it last).
    if (dir) {
        if (&n == &nodes_.front()) {
            total = 0;
            for (Node* f : folders_) {
                int64_t t = 0;
                for (Node* c : f->children) t += int64_t(c->found.size);
                total += t;
            }
        }
        d.lFolderBaseSize = base;
        d.lFolderTotalSize = total;
    }
    // These pointers stay valid only while the node's strings are not changed after Fill.
    d.strFileName = n.name.c_str();
    d.strFolder = n.folder.c_str();
    d.strFullPath = n.path.c_str();
}

// Tries the record's address first. Otherwise it matches a copy by identity: index 0 is the base,
// 1 to N a type folder, and a file is found by linear search for its cluster, taking the first
// match.
CarvedTree::Node* CarvedTree::NodeOf(const _ItemData* item) const {
    if (!item) return nullptr;
    if (auto it = by_record_.find(item); it != by_record_.end()) return it->second;
    // A copy of a record: by identity.
    if (item->lEntryID == kCarvedFolderId) {
        if (item->lEntryIDEx == 0) return const_cast<Node*>(&nodes_.front());
        if (item->lEntryIDEx >= 1 && size_t(item->lEntryIDEx) <= folders_.size()) return folders_[size_t(item->lEntryIDEx - 1)];
    }
    if (item->lEntryID == kCarvedFileId) {
        for (Node* n : files_)
            if (n->found.cluster == item->lEntryIDEx) return n;
    }
    return nullptr;
}

// Only records at this tree's own addresses count; a copy does not.
bool CarvedTree::Owns(const _ItemData* item) const { return item && by_record_.count(item) > 0; }

// Only the parent's index is read: 0 or -1 starts at the base, 1 to N at a type folder, and
// anything else is an invalid argument.
void CarvedTree::Enumerate(const _EnumOptions& o, _EnumResult& result) {
    result = {};
    Node* start = nullptr;
    if (o.lParentFolderIDEx == 0 || o.lParentFolderIDEx == -1) start = &nodes_.front();
    else if (o.lParentFolderIDEx >= 1 && size_t(o.lParentFolderIDEx) <= folders_.size())
        start = folders_[size_t(o.lParentFolderIDEx - 1)];
    if (!start) {
        result.errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    // A null or empty mask means "*".
    const std::u16string_view maskText = o.strWildMask && o.strWildMask[0] ? std::u16string_view(o.strWildMask) : u"*";
    const MaskMatcher mask(maskText);
    auto selected = [&](const Node& n) {
        // Every entry here is deleted, so nothing is listed unless deleted items are asked for.
        if (!(o.eEnumType & et_deleted)) return false;
        if (!mask.MatchesAll() && !mask.Matches(n.name)) return false;
        const _ItemData& d = n.item;
        if (o.lDateFrom >= 0 && !CommonVolume::MatchesDate(d.lCreateTime, d.lModifiedTime, d.lLastReadTime, o)) return false;
        if (o.eCheckFlags != 0 && !CommonVolume::MatchesFlags(d.bisDirectory, d.dwFileFlags, o)) return false;
        if (!d.bisDirectory) {
            // A size filter applies when lSizeFrom is 0 or more; an lSizeTo of -1 means no upper
            // limit.
            if (o.lSizeFrom >= 0 && (d.lStreamDataSize < o.lSizeFrom || (o.lSizeTo != -1 && d.lStreamDataSize > o.lSizeTo)))
                return false;
            if (d.wQuality < o.wMinQuality) return false;
        }
        return true;
    };
    // Depth first, a folder's contents before the folder, as the readers list.
    auto visit = [&](auto&& self, Node& folder) -> bool {
        const int64_t total = int64_t(folder.children.size());
        for (size_t i = 0; i < folder.children.size(); ++i) {
            Node& c = *folder.children[i];
            if (o.bRecurseFolders && !c.children.empty() && !self(self, c)) return false;
            if (!selected(c)) continue;
            ++(c.item.bisDirectory ? result.ideletedfolders : result.ideletedfiles);
            if (volume_->ReportItem(&c.item, int64_t(i), total)) return false;
        }
        return true;
    };
    result.errorcode = visit(visit, *start) ? UNDELFS_OK : UNDELFS_CANCELLED;
}

// Unknown records and files count as empty; the base is empty only when no file was found at all.
bool CarvedTree::IsFolderEmpty(const _ItemData* item) const {
    const Node* n = NodeOf(item);
    if (!n) return true;
    if (n == &nodes_.front()) return files_.empty();
    return n->children.empty() || n->stream != nullptr;
}

// Only the base has subfolders; every other node, including an unknown one, reports 0.
int32_t CarvedTree::SubFolderCount(const _ItemData* item) const {
    const Node* n = NodeOf(item);
    return n == &nodes_.front() ? int32_t(folders_.size()) : 0;
}

// Walks the ancestors, not the node itself; an `idx` of -1 matches any index.
bool CarvedTree::IsIndirectChildOf(const _ItemData* item, int64_t id, int64_t idx) const {
    const Node* n = NodeOf(item);
    for (const Node* p = n ? n->parent : nullptr; p; p = p->parent)
        if (p->item.lEntryID == id && (idx == -1 || p->item.lEntryIDEx == idx)) return true;
    return false;
}

// Compares case-insensitively through ToUpper16, and only against folders. Their paths end in a
// backslash, so the argument must too.
bool CarvedTree::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) const {
    const std::u16string want = ToUpper16(path);
    for (const Node& n : nodes_) {
        if (n.stream) continue;
        if (ToUpper16(n.path) == want) {
            id = n.item.lEntryID;
            idx = n.item.lEntryIDEx;
            return true;
        }
    }
    return false;
}

// The byte total for progress is the file's size, the folder's files, or every file when the base
// is saved. Recycling is begun and ended around the save whatever happens. The result is -1 on any
// failure or cancel, otherwise the bytes written.
int64_t CarvedTree::Save(const _ItemData* item, const std::filesystem::path& destination) {
    Node* n = NodeOf(item);
    if (!n) return 0;
    bool failed = false, cancelled = false;
    int64_t total = 0;
    if (n->stream) {
        total = int64_t(n->found.size);
    } else {
        for (Node* f : n == &nodes_.front() ? folders_ : std::vector<Node*>{n})
            for (Node* c : f->children) total += int64_t(c->found.size);
    }
    volume_->BeginRecycling(n->path, total);
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    int64_t written = 0;
    try {
        if (!std::filesystem::is_directory(destination, ec)) {
            volume_->ReportFileFailed(destination, ec ? ec.message() : "not a folder", 0, 0);
            failed = true;
        } else {
            // A folder is recreated as a child of `destination`; a file is written straight into
            // it.
            written = n->stream ? SaveFile(*n, destination, failed, cancelled) : SaveFolder(*n, destination, failed, cancelled);
        }
    } catch (const std::exception& e) {
        Log(std::string("carve: save failed: ") + e.what());
        failed = true;
    }
    volume_->EndRecycling();
    return failed || cancelled ? -1 : written;
}

// A folder that cannot be made is reported and skipped with its contents. Children are saved until
// a cancel; a failed child does not stop the others.
int64_t CarvedTree::SaveFolder(Node& n, const std::filesystem::path& parent, bool& failed, bool& cancelled) {
    std::string err;
    const std::filesystem::path here = MakeChildFolder(parent, n.name, &err);
    if (here.empty()) {
        volume_->currentData_ = n.path;
        if (volume_->ReportFileFailed(parent / SafeHostName(n.name), err, 0, 0)) cancelled = true;
        failed = true;
        return 0;
    }
    int64_t total = 0;
    for (Node* c : n.children) {
        if (cancelled) break;
        total += c->stream ? SaveFile(*c, here, failed, cancelled) : SaveFolder(*c, here, failed, cancelled);
    }
    return total;
}

int64_t CarvedTree::SaveFile(Node& n, const std::filesystem::path& folder, bool& failed, bool& cancelled) {
    volume_->currentData_ = n.path;
    const int64_t size = int64_t(n.found.size);
    std::string err;
    PartFile f = PartFile::Create(folder, SafeHostName(n.name), &err);
    if (!f.Valid()) {
        if (volume_->ReportFileFailed(f.IntendedPath(), err, 0, size)) cancelled = true;
        failed = true;
        return 0;
    }
    // The buffer is the file size capped at 1 MiB, and at least 1 byte. A 3 MiB file takes three
    // reads. A 0-byte file skips the loop and commits an empty file.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), 1 << 20)));
    int64_t done = 0;
    while (done < size) {
        const size_t n_read = static_cast<size_t>(std::min<int64_t>(int64_t(buf.size()), size - done));
        if (!volume_->ReadBytes(n.found.offset + uint64_t(done), buf.data(), n_read)) {
            err = "cannot read the volume at byte " + std::to_string(n.found.offset + uint64_t(done));
            break;
        }
        if (!f.Write(buf.data(), n_read, &err)) break;
        done += int64_t(n_read);
        // Progress is passed as the bytes of this chunk. A stop seen after the last chunk is not a
        // cancel, because `done` equals `size`.
        if (volume_->ReportProgress(UNDELFS_PROGRESS_READ, int64_t(n_read), 0) || volume_->SaveStopped()) {
            if (done < size) err = "stopped";
            cancelled = done < size;
            break;
        }
    }
    std::filesystem::path saved;
    // Commit runs only when nothing failed; an empty `saved` covers both an earlier error and a
    // failed commit.
    if (err.empty()) saved = f.Commit(&err);
    if (saved.empty()) {
        const std::filesystem::path left = f.Abandon();
        // The bytes count as kept only when Abandon left a file behind; that path is reported in
        // place of the intended one.
        const int64_t kept = left.empty() ? 0 : int64_t(f.Written());
        if (volume_->ReportFileFailed(left.empty() ? f.IntendedPath() : left, err, kept, size)) cancelled = true;
        failed = true;
        return kept;
    }
    if (volume_->ReportFileSaved(saved, done, size)) cancelled = true;
    return done;
}

}  // namespace undelix::carve
