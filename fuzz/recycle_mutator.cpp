// Structure-aware mutation for the recycle-bin index harness: besides libFuzzer's byte-level
// changes, a $I or INFO2 field (version, size, time, path length, record size, a record's
// number and drive) set to a boundary value, alone, with its record's other fields, or with
// a few more; sometimes the format byte changes, so one file is read as another format.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fields.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    using namespace undelix::fuzzing;
    std::minstd_rand rng(seed);
    if (size < 2 || rng() % 3 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    if (rng() % 16 == 0) {
        data[0] = static_cast<uint8_t>(rng());
        return size;
    }
    std::span<uint8_t> input(data, size);
    const FieldMap m = LocateRecycleFields(input, false);
    if (m.fields.empty()) return LLVMFuzzerMutate(data, size, maxSize);
    const Field& first = m.fields[rng() % m.fields.size()];
    std::vector<const Field*> chosen{&first};
    if (rng() % 2 && first.group) {
        for (const Field& f : m.fields)
            if (f.group == first.group && &f != &first) chosen.push_back(&f);
    } else {
        for (unsigned n = rng() % 3; n > 0; --n) chosen.push_back(&m.fields[rng() % m.fields.size()]);
    }
    for (const Field* f : chosen) {
        const auto values = BoundaryValues(*f, m.geo);
        uint64_t v = values.empty() ? 0 : values[rng() % values.size()];
        if (rng() % 8 == 0) v = GetField(input, *f) + (rng() % 33) - 16;
        SetField(input, *f, v);
    }
    return size;
}
