// Structure-aware mutation for the volume harnesses.  Besides libFuzzer's own byte-level
// changes, it sets the numeric fields of the image's structures (boot sector, MFT records and
// their attributes, run lists, file names, index entries, BPB, directory entries, FAT entries)
// to boundary values, one field, a group of related fields, or several of one structure at
// once, and keeps the records' update sequences valid so the reader gets as far as the change.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fields.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using namespace undelix::fuzzing;

// The harnesses zero-extend their input to this size: the volume's size for the boundaries.
constexpr uint64_t kHarnessImage = uint64_t{4} << 20;

uint64_t PickValue(std::minstd_rand& rng, const Field& f, const Geometry& g, std::span<const uint8_t> image) {
    const auto values = BoundaryValues(f, g);
    const unsigned r = rng() % 16;
    if (r < 13 && !values.empty()) return values[rng() % values.size()];
    const uint64_t now = GetField(image, f);
    if (r < 15) {
        const uint64_t d = 1 + rng() % 16;
        return (rng() & 1) ? now + d : now - d;
    }
    return (uint64_t(rng()) << 32) ^ rng();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    std::minstd_rand rng(seed);
    if (size < 512 || rng() % 3 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::span<uint8_t> image(data, size);
    const FieldMap m = LocateFields(image, kHarnessImage, false);
    if (m.fields.empty()) return LLVMFuzzerMutate(data, size, maxSize);

    const Field& first = m.fields[rng() % m.fields.size()];
    std::vector<const Field*> chosen{&first};
    switch (rng() % 4) {
        case 0:  // the fields that mean one thing together: a VCN range, an attribute's sizes
            if (first.group)
                for (const Field& f : m.fields)
                    if (f.group == first.group && &f != &first) chosen.push_back(&f);
            break;
        case 1: {  // others of the same record or block
            std::vector<const Field*> same;
            for (const Field& f : m.fields)
                if (&f != &first && f.block == first.block && f.block != UINT64_MAX) same.push_back(&f);
            for (unsigned n = 1 + rng() % 3; n > 0 && !same.empty(); --n) chosen.push_back(same[rng() % same.size()]);
            break;
        }
        case 2:  // anywhere
            for (unsigned n = 1 + rng() % 3; n > 0; --n) chosen.push_back(&m.fields[rng() % m.fields.size()]);
            break;
        default:
            break;
    }
    // Related fields usually get the same value (all sizes 2^63-1), sometimes each its own.
    const bool same = rng() % 2;
    const uint64_t shared = PickValue(rng, first, m.geo, image);
    for (const Field* f : chosen) SetField(image, *f, same ? shared : PickValue(rng, *f, m.geo, image));
    if (rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    return size;
}
