// LZNT1 decompression of one compression unit: the first input byte picks the unit size
// (clusters of 512 bytes times 16, as small volumes use, up to 64 KiB); the rest is the
// compressed stream.  Output never grows past the unit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t unit = size_t{512} << (data[0] % 8);  // 512 B .. 64 KiB
    std::vector<std::byte> out(unit, std::byte{0x5A});
    const size_t n = undelix::Lznt1Decompress({reinterpret_cast<const std::byte*>(data + 1), size - 1}, out);
    if (n > unit) __builtin_trap();
    return 0;
}
