#include "fat/fat_label.h"

#include <algorithm>
#include <vector>

#include "fat/fat_format.h"

namespace undelix {

using namespace fatfmt;

std::u16string FatVolumeLabel(VolumeSource& src, const FatFacts& fi) {
    const std::u16string boot = ToUtf16(fi.Label());
    const uint64_t bps = fi.BytesPerSector();
    if (bps == 0 || fi.SectorsPerCluster() == 0) return boot;
    uint64_t sector = 0, sectors = 0;
    if (fi.Fat32Layout()) {
        const uint32_t c = fi.RootDirStartCluster();
        if (c < 2 || c > uint64_t{fi.ClusterCount()} + 1) return boot;
        sector = (uint64_t{c} - 2) * fi.SectorsPerCluster() + fi.FirstdataSector();
        sectors = fi.SectorsPerCluster();
    } else {
        sector = fi.RootDirStartSector();
        sectors = fi.RootDirSectorCount();
    }
    // Formatters put the label first; a few hundred records are plenty to look at.
    const uint64_t bytes = std::min<uint64_t>(sectors * bps, 64 * 1024);
    if (sector * bps >= src.Size() || bytes == 0) return boot;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(bytes, src.Size() - sector * bps)) / 32 * 32);
    if (buf.empty() || !src.ReadAt(sector * bps, buf.data(), buf.size())) return boot;
    for (size_t p = 0; p < buf.size(); p += 32) {
        const uint8_t* r = buf.data() + p;
        if (r[0] == 0) break;  // end of the directory
        // A label record: the label bit without the directory bit, and not a long-name part.
        if (r[0] == 0xE5 || r[11] == 0x0F || (r[11] & 0x18) != 0x08) continue;
        std::u16string label;
        for (int i = 0; i < 11; ++i) label.push_back(Cp1252(r[i]));
        while (!label.empty() && (label.back() == u' ' || label.back() == 0)) label.pop_back();
        if (!label.empty()) return label;
    }
    return boot;
}

}  // namespace undelix
