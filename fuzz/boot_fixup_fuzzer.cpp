// Boot-sector recognisers, the update-sequence fixup and the identification probes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot_sector.h"

// Each input goes to both boot parsers, then to the fixup once for each record size it can fill
// (1024 and 4096 bytes), then to both probes through a memory source over the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const undelix::Bytes bytes(reinterpret_cast<const std::byte*>(data), size);
    undelix::ParseFatBpb(bytes);
    undelix::ParseNtfsBoot(bytes);
    for (size_t rec : {size_t{1024}, size_t{4096}}) {
        if (size >= rec) {
            // The fixup rewrites its buffer in place, so it gets its own copy of the first `rec`
            // bytes rather than the fuzzer's read-only input.
            std::vector<std::byte> copy(bytes.begin(), bytes.begin() + rec);
            undelix::NtfsApplyFixup(copy);
        }
    }
    auto src = undelix::MemorySource(bytes);
    undelix::ProbeNtfs(*src, true);
    undelix::ProbeFat(*src, true);
    return 0;
}
