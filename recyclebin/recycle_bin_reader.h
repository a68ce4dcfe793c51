// The recycle bins of a scanned volume, read through libundelfs from the volume itself (an
// image or an unmounted device, never the mounted drive): $Recycle.Bin with its $I/$R pairs,
// RECYCLER and RECYCLED with their INFO2 index and Dc<n> files, and the freedesktop trash
// .Trash-<uid> that Linux desktops write on removable media.  Bins that were emptied leave
// their $I/$R files behind as deleted records; those are listed too, as deleted items.
//
// Every entry carries an _ItemData so that the program's tree, lists, search and recovery can
// treat bin items like volume entries: Reserved3 is the RecycleEntry, strFullPath the path of
// the item's data in the volume.  Entries belong to the reader until its next EnumFiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "undelfs_loader.h"

namespace undelix::recycle {

using undelix::cli::UndelfsApi;

enum class BinKind : uint8_t {
    RecycleBin,  // $Recycle.Bin, one $I file per item
    Info2,       // RECYCLER / RECYCLED, one INFO2 index per bin folder
    Trash        // .Trash-<uid>, one .trashinfo per item
};

class RecycleBinReader;

class RecycleEntry {
public:
    RecycleEntry();
    ~RecycleEntry();
    RecycleEntry(const RecycleEntry&) = delete;
    RecycleEntry& operator=(const RecycleEntry&) = delete;

    // Path of the item's data in the volume ("X:\$Recycle.Bin\S-...\$R1.txt"); a folder's
    // ends with a backslash.
    const std::u16string& BinFilename() const { return binFileName_; }
    // The item's original full path.
    const std::u16string& Origfilename() const { return originalFileName_; }
    // Deletion time in local time as days since 1899-12-30; 0 for the contents of folders.
    double DeleteTime() const { return deleteTime_; }
    // The same instant as a local FILETIME (0 when unknown).
    int64_t DeleteFileTime() const { return deleteFileTime_; }
    // Size in bytes as the index gives it; 0 for the contents of recycled folders.
    int64_t FileSize() const { return fileSize_; }
    const std::vector<std::unique_ptr<RecycleEntry>>& Files() const { return files_; }
    int32_t IconIndex() const { return iconIndex_; }
    void SetIconIndex(int32_t index) { iconIndex_ = itemData_.iIconIndex = index; }
    const std::u16string& TypeName() const { return typeName_; }
    void SetTypeName(std::u16string name) { typeName_ = std::move(name); }
    bool isDirectory() const { return isDirectory_; }
    // Path of the index file the item came from; empty for INFO2 items and folder contents.
    const std::u16string& IndexFileName() const { return indexFileName_; }
    PItemData ItemData() { return &itemData_; }
    const _ItemData* ItemData() const { return &itemData_; }

    // Beyond the index: which bin, the $I format, whether the item came from deleted records
    // (an emptied bin), and the library's record of the item's data (null when it is gone).
    BinKind Kind() const { return kind_; }
    uint32_t Version() const { return version_; }
    bool Deleted() const { return deleted_; }
    PItemData DataEntry() const { return data_; }
    // The item's data exists as a file (for a file item) or folder (for a folder item).
    bool HasData() const { return data_ && (data_->bisDirectory != 0) == isDirectory_; }
    // The file list shows it: a file whose data exists, or a deleted file (an emptied bin;
    // with quality 0 when its data is gone).
    bool Listed() const { return !isDirectory_ && (HasData() || deleted_); }
    // The last element of the original path, without a trailing backslash.
    std::u16string OriginalName() const;

    // Recognises a record handed out by a reader: the entry it belongs to, or null.
    static RecycleEntry* FromItem(const _ItemData* item);
    // `p` is an entry that has not been destroyed.
    static bool Alive(const void* p);

private:
    friend class RecycleBinReader;
    void FillItemData();

    std::u16string binFileName_;
    std::u16string originalFileName_;
    double deleteTime_ = 0;
    int64_t fileSize_ = 0;
    std::vector<std::unique_ptr<RecycleEntry>> files_;
    int32_t iconIndex_ = -1;
    std::u16string typeName_;
    bool isDirectory_ = false;
    std::u16string indexFileName_;
    _ItemData itemData_{};

    int64_t deleteFileTime_ = 0;
    BinKind kind_ = BinKind::RecycleBin;
    uint32_t version_ = 0;
    bool deleted_ = false;
    PItemData data_ = nullptr;
    std::u16string fileName_, folder_;  // what strFileName and strFolder point at
    const UndelfsApi* api_ = nullptr;   // frees the type text the program attaches
    bool inFolder_ = false;             // part of a recycled folder's contents
};

// The data file of a freedesktop trash item among the entries of its files/ folder: the entry
// of exactly `name` (Linux names are case-sensitive), of the index's deletion state where both
// exist.  An emptied index without one takes the deleted entry whose name lost its first
// letter to the deletion mark ("_otes.txt" for "notes.txt", case ignored as in FAT short
// names), when exactly one fits.  Null when none does.
PItemData FindTrashData(const std::vector<PItemData>& files, const std::u16string& name, bool deleted);

class RecycleBinReader {
public:
    // `api` is the bound library; the reader calls it holding VolumeGate() for each call.
    explicit RecycleBinReader(const UndelfsApi* api);
    ~RecycleBinReader();
    RecycleBinReader(const RecycleBinReader&) = delete;
    RecycleBinReader& operator=(const RecycleBinReader&) = delete;

    // Replaces Files with the bins of the open volume: $Recycle.Bin and each of its
    // subfolders, then RECYCLER and RECYCLED (each with its subfolders), then every
    // .Trash-<uid> folder of the root.  `stop` is asked before every hundredth item; true
    // ends the reading with what was found so far.  A damaged index file is skipped with a
    // note; nothing read from the volume can end the reading early.
    void EnumFiles(UndelfsHandle volume, const std::function<bool()>& stop = {});
    // Empties Files (before the volume they point into is closed).
    void Clear();

    const std::vector<std::unique_ptr<RecycleEntry>>& Files() const { return files_; }
    // What was skipped and why, one line each (also written to the log).
    const std::vector<std::string>& Notes() const { return notes_; }
    // The file items the list shows, in order: of the top level (folder null) or of one
    // recycled folder.
    static std::vector<RecycleEntry*> ListedItems(const std::vector<std::unique_ptr<RecycleEntry>>& files);

private:
    struct Enum;
    void ReadRecycleBinFolder(Enum& en, PItemData folder, const std::u16string& path);
    void ReadInfo2Folder(Enum& en, PItemData folder, const std::u16string& path);
    void ReadTrashFolder(Enum& en, PItemData folder, const std::u16string& path);
    void ListFolderContents(Enum& en, RecycleEntry& e, int depth);
    void Note(std::string line);

    const UndelfsApi* api_;
    std::vector<std::unique_ptr<RecycleEntry>> files_;
    std::vector<std::string> notes_;
};

// What one recovered file or folder came to.
struct RecycleSaveEvent {
    std::filesystem::path target;  // the file written, or the name that could not be made
    std::u16string source;         // the item's data path in the volume
    std::string reason;            // empty when saved
    bool gone = false;             // the reason: the item's data is no longer on the volume
    int64_t unreadable_at = -1;    // the reason: the volume could not be read at this byte
    int64_t bytes = 0;
    bool ok = false;
};

// Writes bin items out of the volume into a host folder: each item under the last element of
// its original path, made safe and unique (the library's host-file rules: no separator, no
// control character, created exclusively, never outside the folder); a recycled folder as a
// folder of that name with its contents below.  Data is read through the library.
class RecycleSaver {
public:
    RecycleSaver(const UndelfsApi* api, UndelfsHandle volume) : api_(api), volume_(volume) {}
    // Bytes of the current file so far and its size; true stops the save.
    std::function<bool(int64_t done, int64_t total)> onProgress;
    // Called once per file (and per folder that could not be made).
    std::function<void(const RecycleSaveEvent&)> onFile;

    // The bytes written when every file was written in full; -1 when anything failed or the
    // save was stopped (what was written stays).
    int64_t Save(const RecycleEntry& entry, const std::filesystem::path& destination);
    bool Stopped() const { return stopped_; }

private:
    bool SaveFile(const RecycleEntry& e, PItemData data, const std::u16string& name, const std::filesystem::path& dir,
                  int64_t& total);
    bool SaveFolder(const RecycleEntry& e, const std::u16string& name, const std::filesystem::path& dir,
                    int64_t& total, int depth);
    void Report(RecycleSaveEvent ev);

    const UndelfsApi* api_;
    UndelfsHandle volume_;
    bool stopped_ = false;
};

// The search's test of one bin item against a search's options: the name mask (empty means
// "*"), the date range on the record's times, the attribute flags of the item's data, the size
// range.  The deleted choice and the minimum quality do not apply to bin items.
bool MatchesRecycleEntry(const RecycleEntry& entry, const _EnumOptions& options);

// Local FILETIME <-> days since 1899-12-30.
double FileTimeToDateTime(int64_t filetime);
int64_t DateTimeToFileTime(double datetime);

}  // namespace undelix::recycle
