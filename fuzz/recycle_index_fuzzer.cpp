// The recycle-bin index parsers ($I versions 1 and 2, INFO2, .trashinfo) and the conversions of
// what they read: input = a format byte + the index file.  Mutated structure-aware by
// recycle_mutator.cpp.
#include <cstddef>
#include <cstdint>

#include "recycle_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    undelix::fuzzing::WalkRecycleIndex({data, size});
    return 0;
}
