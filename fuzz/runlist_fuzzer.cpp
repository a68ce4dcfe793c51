// The data-run decoders: any byte string decodes without overflow or reading past its end.
// The first 8 input bytes give the NTFS reader's decoder its volume size and the extent's last
// VCN; the rest is the run list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot_sector.h"
#include "ntfs/ntfs_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const undelix::Bytes bytes(reinterpret_cast<const std::byte*>(data), size);
    bool complete = false;
    for (const auto& r : undelix::DecodeRunList(bytes, &complete))
        if (r.length <= 0 || (!r.sparse && r.lcn < 0)) __builtin_trap();

    if (size < 8) return 0;
    uint32_t clusters = 0, lastVcn = 0;
    std::memcpy(&clusters, data, 4);
    std::memcpy(&lastVcn, data + 4, 4);
    std::vector<undelix::DataRun> runs;
    undelix::DecodeDataRuns(bytes.subspan(8), clusters, 0, lastVcn, runs);
    int64_t vcns = 0;
    for (const auto& r : runs) {
        // Every kept run has a length, and a run on disk lies inside the volume.
        if (r.Length <= 0) __builtin_trap();
        if (r.Kind == 0 && (r.FirstCluster <= 0 || (clusters > 0 && r.FirstCluster + r.Length > int64_t(clusters))))
            __builtin_trap();
        if (__builtin_add_overflow(vcns, r.Length, &vcns)) __builtin_trap();
    }
    return 0;
}
