// A whole exFAT volume from the input (zero-extended to 4 MiB): open with or without the deep
// scan and the search by content (beside the deep scan when both are chosen; the last input byte
// chooses), every enumeration mode, the folder questions and a capped read of every stream.  Run
// with -max_len of 1 MiB or so.
#include <cstddef>
#include <cstdint>

#include "exfat/exfat_volume.h"
#include "volume_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace undelix;
    hostile::MappedImage image({data, size}, size_t{4} << 20);
    if (!image.Letter()) __builtin_trap();  // a letter leaked by an earlier input
    const bool deep = size > 0 && (data[size - 1] & 1);
    ExfatVolume v;
    hostile::OpenWalkClose(v, image.Letter(), deep,
                           {.maxItems = 20000, .maxFolders = 64, .streamCap = 256 * 1024, .totalCap = 8 << 20,
                            .carve = size > 0 && (data[size - 1] & 2)});
    return 0;
}
