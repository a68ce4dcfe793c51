// Directory records and long-name assembly of the FAT reader, which parses them only while it
// walks a volume: the input becomes the root directory, the FAT and the first data clusters of
// a small FAT12 volume built around it (512-byte sectors and clusters).  Input layout:
//   [0, 16 KiB)            root directory (512 records)
//   [16 KiB, +1536)        the FAT (its first three bytes are forced to the media marks)
//   [16 KiB + 1536, ...)   data clusters from cluster 2
// The volume is walked without and with the deep scan, and with the smart mode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fat/fat_volume.h"
#include "volume_walk.h"

namespace {

constexpr size_t kSector = 512;
constexpr size_t kTotalSectors = 1024;  // 512 KiB: about 990 clusters, so FAT12
constexpr size_t kFatSectors = 3;
constexpr size_t kFats = 2;
constexpr size_t kRootEntries = 512;
constexpr size_t kRootBytes = kRootEntries * 32;
constexpr size_t kFatBytes = kFatSectors * kSector;
constexpr size_t kFatOffset = kSector;  // one reserved sector
constexpr size_t kRootOffset = kFatOffset + kFats * kFatBytes;
constexpr size_t kDataOffset = kRootOffset + kRootBytes;

void PutLE(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

const std::vector<uint8_t>& BootSector() {
    static const std::vector<uint8_t> boot = [] {
        std::vector<uint8_t> b(kSector, 0);
        const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
        std::memcpy(b.data(), jump, 3);
        std::memcpy(b.data() + 3, "MSWIN4.1", 8);
        PutLE(b, 11, kSector, 2);
        b[13] = 1;             // sectors per cluster
        PutLE(b, 14, 1, 2);    // reserved sectors
        b[16] = kFats;
        PutLE(b, 17, kRootEntries, 2);
        PutLE(b, 19, kTotalSectors, 2);
        b[21] = 0xF8;
        PutLE(b, 22, kFatSectors, 2);
        PutLE(b, 24, 32, 2);   // sectors per track
        PutLE(b, 26, 2, 2);    // heads
        b[36] = 0x80;
        b[38] = 0x29;
        PutLE(b, 39, 0x1234ABCD, 4);
        std::memcpy(b.data() + 43, "FUZZDIRENT ", 11);
        std::memcpy(b.data() + 54, "FAT12   ", 8);
        b[510] = 0x55;
        b[511] = 0xAA;
        return b;
    }();
    return boot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace undelix;
    static std::vector<uint8_t> image(kTotalSectors * kSector);
    std::fill(image.begin(), image.end(), 0);
    std::copy(BootSector().begin(), BootSector().end(), image.begin());
    auto take = [&](size_t from, size_t len, size_t to) {
        if (from < size) std::memcpy(image.data() + to, data + from, std::min(len, size - from));
    };
    take(0, kRootBytes, kRootOffset);
    for (size_t f = 0; f < kFats; ++f) {
        take(kRootBytes, kFatBytes, kFatOffset + f * kFatBytes);
        image[kFatOffset + f * kFatBytes] = 0xF8;
        image[kFatOffset + f * kFatBytes + 1] = 0xFF;
        image[kFatOffset + f * kFatBytes + 2] = 0xFF;
    }
    take(kRootBytes + kFatBytes, image.size() - kDataOffset, kDataOffset);

    hostile::MappedImage mapped(image, image.size());
    if (!mapped.Letter()) __builtin_trap();  // a letter leaked by an earlier input
    for (int mode = 0; mode < 3; ++mode) {  // plain, deep, deep and smart
        const bool deep = mode > 0;
        FatVolume v;
        v.SetSmartMode(mode == 2);
        hostile::OpenWalkClose(v, mapped.Letter(), deep,
                               {.maxItems = 20000, .maxFolders = 32, .streamCap = 64 * 1024, .totalCap = 4 << 20});
    }
    return 0;
}
