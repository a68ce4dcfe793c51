// Helpers shared by the FAT tests: an opened volume, a collected enumeration, and a small
// in-memory FAT builder for volumes that show one fault each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_volume.h"
#include "opened_volume.h"
#include "platform/source.h"

namespace undelix::fattest {

// A mapped source with an opened FatVolume (smart mode as asked); unmaps on destruction.
struct OpenedVolume : test::OpenedVolume<FatVolume> {
    OpenedVolume(std::shared_ptr<VolumeSource> src, bool deep, bool smart = false)
        : test::OpenedVolume<FatVolume>(std::move(src), deep, [smart](FatVolume& v) { v.SetSmartMode(smart); }) {}
};

struct Listed {
    std::string name, folder, fullPath;
    int64_t id = 0, idx = 0, parentId = 0, parentIdx = 0, size = 0;
    bool dir = false, deleted = false;
    int32_t quality = 0;
    PItemData item = nullptr;
};

_EnumOptions Options(int64_t parentId, int64_t parentIdx, uint8_t types, bool recurse);
// Runs one enumeration and collects what the callback received; stopAfter >= 0 answers "stop"
// at that many items.
std::vector<Listed> Enumerate(FatVolume& v, _EnumOptions& o, _EnumResult* result = nullptr, int stopAfter = -1);
const Listed* FindByPath(const std::vector<Listed>& items, const std::string& fullPath);

// A FAT volume assembled byte by byte.  512-byte sectors, one FAT copy.
struct FatBuilder {
    enum Kind { Fat12, Fat16, Fat32 };
    // headerOnly: keep only the bytes before the data area in memory (for sparse image files).
    FatBuilder(Kind kind, uint32_t totalSectors, uint32_t sectorsPerCluster, uint32_t fatSectors,
               uint16_t rootEntries = 512, bool headerOnly = false);
    Kind kind;
    uint32_t spc, fatSectors, rootEntries, totalSectors, firstData, clusterCount;
    std::vector<std::byte> bytes;

    void SetFat(uint32_t cluster, uint32_t value);
    uint64_t ClusterOffset(uint32_t cluster) const;
    uint64_t RootOffset() const;  // fixed root, or cluster 2 on FAT32
    // Writes a short entry; name11 is the 8+3 name, space padded.
    void PutEntry(uint64_t offset, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size);
    void PutLfn(uint64_t offset, uint8_t seq, std::u16string_view part);
    void Fill(uint32_t cluster, uint8_t value);
    std::shared_ptr<VolumeSource> Source() const;
};

std::string ReadAll(ByteStream& s);
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& dir);

}  // namespace undelix::fattest
