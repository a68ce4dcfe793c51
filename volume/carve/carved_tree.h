// The files found by content, as entries of the volume: a third base entry ("Found by
// content") beside the root and the lost entries, one folder per type below it, and the files
// in those folders.  Listed, read and saved through the same calls as every other entry.
//
// Identities: the base entry is (-3, 0), the folder of type k is (-3, k) with k from 1, a file
// is (-4, its first cluster).  Every record is deleted: nothing on the volume points at the
// bytes any more.  A file is named "f" + its first cluster in at least seven digits + the
// extension of what was found ("f0012345.jpg"); a title the content carries (ID3, OOXML) is
// added in parentheses ("f0012345 (Song).mp3"), and a date it carries (EXIF) is its time.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "carve/free_space_scan.h"
#include "common_volume.h"

namespace undelix::carve {

constexpr int64_t kCarvedFolderId = -3;
constexpr int64_t kCarvedFileId = -4;
inline constexpr char16_t kCarvedBaseName[] = u"Found by content";

class CarvedTree {
public:
    // `volume` reads the data and hears the reports; it outlives the tree.
    CarvedTree(CommonVolume* volume, std::u16string_view root_path, std::vector<FoundFile> files);
    ~CarvedTree();

    PItemData Base();
    bool Owns(const _ItemData* item) const;
    // Whether an enumeration parent names a folder of this tree.
    static bool IsTreeParent(int64_t id) { return id == kCarvedFolderId; }
    size_t FileCount() const { return files_.size(); }

    void Enumerate(const _EnumOptions& options, _EnumResult& result);
    bool IsFolderEmpty(const _ItemData* item) const;
    int32_t SubFolderCount(const _ItemData* item) const;
    bool IsIndirectChildOf(const _ItemData* item, int64_t id, int64_t idx) const;
    bool PathToID(std::u16string_view path, int64_t& id, int64_t& idx) const;
    // Saves the base entry (everything), a type folder or one file into `destination`.  Bytes
    // written, or -1 when anything could not be written in full or the save was stopped.
    int64_t Save(const _ItemData* item, const std::filesystem::path& destination);

private:
    struct Node;
    class FileStream;
    Node* NodeOf(const _ItemData* item) const;
    void Fill(Node& n);
    int64_t SaveFile(Node& n, const std::filesystem::path& folder, bool& failed, bool& cancelled);
    int64_t SaveFolder(Node& n, const std::filesystem::path& parent, bool& failed, bool& cancelled);

    CommonVolume* volume_;
    std::deque<Node> nodes_;  // stable addresses: the records handed out live in them; [0] is the base
    std::vector<Node*> folders_;
    std::vector<Node*> files_;
    // Every record handed out, to its node: the library asks for each entry whether it is ours.
    std::unordered_map<const _ItemData*, Node*> by_record_;
};

}  // namespace undelix::carve
