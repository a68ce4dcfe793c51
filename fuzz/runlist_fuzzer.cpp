// The data-run decoder: any byte string decodes without overflow or reading past its end.
#include <cstddef>
#include <cstdint>

#include "boot_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool complete = false;
    const auto runs = undelix::DecodeRunList({reinterpret_cast<const std::byte*>(data), size}, &complete);
    for (const auto& r : runs)
        if (r.length <= 0 || (!r.sparse && r.lcn < 0)) __builtin_trap();
    return 0;
}
