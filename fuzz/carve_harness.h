// One harness per validator family: the first input byte picks the format of the family, the
// rest is the candidate.  The mutator sets the format's signature fields to boundary values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "carve/carve_formats.h"
#include "carve_fields.h"

// libFuzzer's own mutator, which the custom mutator falls back to.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace undelix::fuzzing {

inline carve::Format PickFormat(const std::vector<carve::Format>& family, uint8_t b) {
    // The modulo lets every byte value pick a member: in a family of 3, byte 4 picks the second
    // format.
    return family[b % family.size()];
}

inline int RunCarveInput(const std::vector<carve::Format>& family, const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const carve::Format format = PickFormat(family, data[0]);
    // The candidate leaves out the selector byte, which is why sizes are checked against size - 1.
    carve::MemoryBytes bytes(data + 1, size - 1);
    const carve::Verdict v = carve::Validate(format, bytes, 64u << 20);
    // The size never passes the bytes there are, a complete walk rates 100 and nothing else does.
    if (v.size > size - 1) __builtin_trap();
    const int32_t q = carve::QualityOf(v);
    // Traps when the quality is outside 0..100, when a nonzero size rates 0, or when a rating of
    // 100 and "complete with a nonzero size" disagree in either direction.
    if (q < 0 || q > 100 || (v.size > 0 && q == 0) || ((q == 100) != (v.complete && v.size > 0))) __builtin_trap();
    return 0;
}

inline size_t MutateCarveInput(const std::vector<carve::Format>& family, uint8_t* data, size_t size, size_t max_size,
                               unsigned seed) {
    std::minstd_rand rng(seed);
    // A third of the time, and always when there is no candidate byte after the selector, the
    // generic mutator runs instead, so bytes outside the fields still change.
    if (size < 2 || rng() % 3 == 0) return LLVMFuzzerMutate(data, size, max_size);
    const carve::Format format = PickFormat(family, data[0]);
    std::vector<const SignatureField*> mine;
    for (const auto& f : SignatureFields())
        if (f.format == format) mine.push_back(&f);
    if (mine.empty()) return LLVMFuzzerMutate(data, size, max_size);
    // One or two fields are set per call. The values use size - 1 as the input size, matching what
    // RunCarveInput validates, and writes start past the selector. The size is returned unchanged
    // because bytes are only rewritten in place.
    for (unsigned n = 1 + rng() % 2; n > 0; --n) {
        const SignatureField& f = *mine[rng() % mine.size()];
        const auto values = SignatureFieldValues(f, size - 1);
        SetSignatureField(data + 1, size - 1, f, values[rng() % values.size()]);
    }
    return size;
}

}  // namespace undelix::fuzzing

// Expands to the family table and both libFuzzer entry points. The seed drives every random choice
// of the mutator, so a call with the same seed and input repeats the same change.
#define UNDELIX_CARVE_HARNESS(...)                                                                      \
    namespace {                                                                                         \
    const std::vector<undelix::carve::Format> kFamily = {__VA_ARGS__};                                  \
    }                                                                                                   \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                           \
        return undelix::fuzzing::RunCarveInput(kFamily, data, size);                                    \
    }                                                                                                   \
    extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) { \
        return undelix::fuzzing::MutateCarveInput(kFamily, data, size, maxSize, seed);                  \
    }
