/*
 * Test helpers for the FAT reader: enumeration runs a volume's callback walk into a vector of
 * Listed records, and FatBuilder writes small FAT12, FAT16 or FAT32 images into memory byte by
 * byte. Enumerate points the volume's callback at OnItem and its user data at a local Collector,
 * starts the walk, and then clears the user data again. A FatBuilder is constructed first, which
 * writes the boot sector and reserved FAT entries; SetFat, PutEntry, PutLfn and Fill then patch
 * that same buffer, and Source hands it to a reader. ReadAll and FilesUnder read back what the
 * reader produced, from a stream or from a destination folder.
 */
#include "fat_test_util.h"

#include <algorithm>
#include <cstring>

#include "text.h"
#include "volume_walk.h"

namespace undelix::fattest {

// Starts from the options hostile::WalkOptions builds for this parent and recursion flag, then
// overrides only the entry-type mask.
_EnumOptions Options(int64_t parentId, int64_t parentIdx, uint8_t types, bool recurse) {
    _EnumOptions o = hostile::WalkOptions(parentId, parentIdx, recurse, false);
    o.eEnumType = types;
    return o;
}

namespace {
// Per-walk state reached through the callback's user pointer; a negative stopAfter means no limit.
struct Collector {
    std::vector<Listed> items;
    int stopAfter = -1;
};

// Copies each reported item into a Listed, turning null name or path pointers into empty strings.
// It returns 1 once the collected count reaches stopAfter: with stopAfter 2 it returns 0, then 1.
// A negative stopAfter always gives 0.
uint8_t UNDELFS_CALL OnItem(PItemData item, int64_t, int64_t, void* user) {
    auto* c = static_cast<Collector*>(user);
    Listed l;
    l.name = item->strFileName ? ToUtf8(item->strFileName) : "";
    l.folder = item->strFolder ? ToUtf8(item->strFolder) : "";
    l.fullPath = item->strFullPath ? ToUtf8(item->strFullPath) : "";
    l.id = item->lEntryID;
    l.idx = item->lEntryIDEx;
    l.parentId = item->lParentFolderID;
    l.parentIdx = item->lParentFolderIDEx;
    l.size = item->lStreamDataSize;
    l.dir = item->bisDirectory;
    l.deleted = item->bisDeleted;
    l.quality = item->wQuality;
    // The item pointer is kept as given, because tests pass it back to the volume to save or query
    // that entry.
    l.item = item;
    c->items.push_back(l);
    return c->stopAfter >= 0 && static_cast<int>(c->items.size()) >= c->stopAfter;
}
}  // namespace

// The user data is reset after the walk because it points at the local Collector, which is gone
// once this returns. The result is copied out only when the caller asked for it.
std::vector<Listed> Enumerate(FatVolume& v, _EnumOptions& o, _EnumResult* result, int stopAfter) {
    Collector c;
    c.stopAfter = stopAfter;
    v.SetOnEnumerateCallBack(&OnItem);
    v.SetCallBackUserData(&c);
    _EnumResult r{};
    v.StartEnumeration(&o, &r);
    if (result) *result = r;
    v.SetCallBackUserData(nullptr);
    return c.items;
}

// Linear search that returns the first match, as a pointer into items, so it is only valid while
// that vector lives.
const Listed* FindByPath(const std::vector<Listed>& items, const std::string& fullPath) {
    for (const auto& l : items)
        if (l.fullPath == fullPath) return &l;
    return nullptr;
}

// FAT32 forces the root entry count to 0, because its root lives in a cluster. The layout is
// fixed: 512-byte sectors, one reserved sector, and one FAT starting at sector 1. With headerOnly
// only the boot, FAT and root sectors are allocated: 9 FAT sectors and 224 root entries (14
// sectors) give 24 sectors, 12288 bytes.
FatBuilder::FatBuilder(Kind k, uint32_t total, uint32_t sectorsPerCluster, uint32_t fatSecs, uint16_t rootEnt,
                       bool headerOnly)
    : kind(k), spc(sectorsPerCluster), fatSectors(fatSecs), rootEntries(k == Fat32 ? 0 : rootEnt), totalSectors(total) {
    const uint32_t rootSecs0 = (rootEntries * 32 + 511) / 512;
    bytes.assign(uint64_t{headerOnly ? 1 + fatSecs + rootSecs0 : total} * 512, std::byte{0});
    auto put16 = [&](size_t off, uint32_t v) {
        bytes[off] = std::byte(v & 0xFF);
        bytes[off + 1] = std::byte((v >> 8) & 0xFF);
    };
    auto put32 = [&](size_t off, uint32_t v) {
        put16(off, v & 0xFFFF);
        put16(off + 2, v >> 16);
    };
    // Jump instruction and the 8-byte OEM name field of a standard boot sector.
    bytes[0] = std::byte{0xEB};
    bytes[1] = std::byte{0x3C};
    bytes[2] = std::byte{0x90};
    std::memcpy(&bytes[3], "MSWIN4.1", 8);
    put16(11, 512);
    bytes[13] = std::byte(spc);
    put16(14, 1);          // reserved sectors
    bytes[16] = std::byte{1};  // one FAT
    put16(17, rootEntries);
    // The 16-bit total-sector field is used below 65536; otherwise it stays 0 and the 32-bit field
    // at offset 32 holds the count.
    if (total < 65536)
        put16(19, total);
    else
        put32(32, total);
    bytes[21] = std::byte{0xF8};
    // FAT32 keeps its FAT size in a 32-bit field and names cluster 2 as the root cluster. FAT12
    // and FAT16 use the 16-bit field at 22.
    if (k == Fat32) {
        put32(36, fatSecs);
        put32(44, 2);
    } else {
        put16(22, fatSecs);
    }
    put16(510, 0xAA55);
    const uint32_t rootSecs = (rootEntries * 32 + 511) / 512;
    firstData = 1 + fatSecs + rootSecs;
    // Whole clusters after the data start, e.g. (20480 - 33) / 4 = 5111.
    clusterCount = (total - firstData) / spc;
    // Entries 0 and 1 are reserved, and entry 0 carries the media byte. SetFat masks each value to
    // the entry width, so FAT12 gets 0xFF8 and FAT16 gets 0xFFF8. On FAT32, cluster 2 is marked
    // end-of-chain as the one-cluster root directory.
    SetFat(0, 0x0FFFFFF8);
    SetFat(1, 0x0FFFFFFF);
    if (k == Fat32) SetFat(2, 0x0FFFFFFF);
}

// The FAT starts at byte 512. FAT12 packs two 12-bit entries into three bytes. Entry c sits in the
// 16-bit word at c + c/2: odd entries use the high 12 bits and even entries the low 12. For
// example, c=3 reads bytes 516–517, keeps their low nibble and stores v << 4.
void FatBuilder::SetFat(uint32_t c, uint32_t v) {
    const size_t fat = 512;
    switch (kind) {
        case Fat12: {
            const size_t off = fat + c + c / 2;
            uint16_t w = static_cast<uint16_t>(std::to_integer<uint8_t>(bytes[off]) |
                                               (std::to_integer<uint8_t>(bytes[off + 1]) << 8));
            v &= 0xFFF;
            w = (c & 1) ? static_cast<uint16_t>((w & 0x000F) | (v << 4)) : static_cast<uint16_t>((w & 0xF000) | v);
            bytes[off] = std::byte(w & 0xFF);
            bytes[off + 1] = std::byte(w >> 8);
            break;
        }
        case Fat16:
            bytes[fat + 2 * c] = std::byte(v & 0xFF);
            bytes[fat + 2 * c + 1] = std::byte((v >> 8) & 0xFF);
            break;
        case Fat32:
            for (int i = 0; i < 4; ++i) bytes[fat + 4 * c + i] = std::byte((v >> (8 * i)) & 0xFF);
            break;
    }
}

// Cluster 2 is the first data cluster. With spc 4 and firstData 33, cluster 5 starts at (3·4 +
// 33)·512 = 23040.
uint64_t FatBuilder::ClusterOffset(uint32_t c) const { return (uint64_t{c - 2} * spc + firstData) * 512; }

uint64_t FatBuilder::RootOffset() const {
    // The FAT32 root is cluster 2; the others put the fixed root area right after the single FAT.
    return kind == Fat32 ? ClusterOffset(2) : uint64_t{1 + fatSectors} * 512;
}

// Writes a 32-byte directory record at off. The cluster is split into a high half at 20 and a low
// half at 26, and the size is stored little-endian at 28. Bytes 12–13 are left untouched.
void FatBuilder::PutEntry(uint64_t off, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::memcpy(&bytes[off], name11, 11);
    bytes[off + 11] = std::byte(attr);
    // 2024-05-17 10:20:30 for creation and last write, 2024-05-18 for last access
    const uint16_t date = static_cast<uint16_t>(((2024 - 1980) << 9) | (5 << 5) | 17);
    // FAT times count seconds in two-second units, so the last field is half the seconds.
    const uint16_t time = static_cast<uint16_t>((10 << 11) | (20 << 5) | 15);
    auto put16 = [&](size_t o, uint32_t v) {
        bytes[off + o] = std::byte(v & 0xFF);
        bytes[off + o + 1] = std::byte((v >> 8) & 0xFF);
    };
    put16(14, time);
    put16(16, date);
    put16(18, date + 1);
    put16(20, cluster >> 16);
    put16(22, time);
    put16(24, date);
    put16(26, cluster & 0xFFFF);
    put16(28, size & 0xFFFF);
    put16(30, size >> 16);
}

// Writes one long-name slot with attribute 0x0F. Its 13 UTF-16 units are spread over three runs at
// the listed offsets. After the text comes one 0 terminator, then 0xFFFF padding; a 13-unit part
// has no terminator, and units past 13 are dropped.
void FatBuilder::PutLfn(uint64_t off, uint8_t seq, std::u16string_view part) {
    static constexpr int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    bytes[off] = std::byte(seq);
    bytes[off + 11] = std::byte{0x0F};
    for (int i = 0; i < 13; ++i) {
        const char16_t u = i < static_cast<int>(part.size()) ? part[i] : (i == static_cast<int>(part.size()) ? 0 : 0xFFFF);
        bytes[off + kUnits[i]] = std::byte(u & 0xFF);
        bytes[off + kUnits[i] + 1] = std::byte(u >> 8);
    }
}

void FatBuilder::Fill(uint32_t cluster, uint8_t value) {
    std::memset(&bytes[ClusterOffset(cluster)], value, uint64_t{spc} * 512);
}

std::shared_ptr<VolumeSource> FatBuilder::Source() const { return OwnedMemorySource(bytes); }

// Rewinds first, so earlier reads do not matter. Reading stops at the first zero or negative
// count, and whatever came before is returned.
std::string ReadAll(ByteStream& s) {
    s.Seek(0, SeekOrigin::Begin);
    std::string out;
    char buf[7000];
    for (;;) {
        const int64_t n = s.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Only regular files are listed, relative to dir and sorted, so tests can compare by index. The
// directory iterator throws if dir does not exist.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace undelix::fattest
