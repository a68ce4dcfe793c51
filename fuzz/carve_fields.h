// The numeric fields at fixed places behind each carving signature (sizes, counts, offsets),
// and the values that break arithmetic on them.  The carve harnesses' mutator and the boundary
// sweep of the carve tests both work from this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "carve/carve_formats.h"

namespace undelix::fuzzing {

// One number at byte offset `at` from the start of a candidate of `format`, `width` bytes wide, in
// the given byte order; `what` only names it.
struct SignatureField {
    carve::Format format;
    uint32_t at;
    uint8_t width;  // 1, 2, 4 or 8
    bool big_endian;
    const char* what;
};

// Built once on the first call; a format may have several entries, and MutateCarveInput falls back
// to the generic mutator for a format that has none.
inline const std::vector<SignatureField>& SignatureFields() {
    using carve::Format;
    static const std::vector<SignatureField> fields = {
        {Format::Jpeg, 4, 2, true, "first segment length"},
        {Format::Png, 8, 4, true, "IHDR length"},
        {Format::Png, 33, 4, true, "second chunk length"},
        {Format::Gif, 10, 1, false, "screen flags"},
        {Format::Bmp, 2, 4, false, "file size"},
        {Format::Bmp, 10, 4, false, "pixel offset"},
        {Format::Bmp, 14, 4, false, "header size"},
        {Format::Bmp, 18, 4, false, "width"},
        {Format::Bmp, 22, 4, false, "height"},
        {Format::Tiff, 4, 4, false, "first IFD"},
        {Format::Pdf, 5, 1, false, "version digit"},
        {Format::Zip, 18, 4, false, "compressed size"},
        {Format::Zip, 26, 2, false, "name length"},
        {Format::Zip, 28, 2, false, "extra length"},
        {Format::Zip, 6, 2, false, "flags"},
        {Format::Ole2, 30, 2, false, "sector shift"},
        {Format::Ole2, 44, 4, false, "FAT sectors"},
        {Format::Ole2, 48, 4, false, "first directory sector"},
        {Format::Ole2, 68, 4, false, "first DIFAT sector"},
        {Format::Ole2, 72, 4, false, "DIFAT sectors"},
        {Format::Ole2, 76, 4, false, "first FAT sector"},
        {Format::Mp3, 6, 4, true, "tag size"},
        {Format::Riff, 4, 4, false, "form size"},
        {Format::Riff, 16, 4, false, "first chunk size"},
        {Format::IsoBmff, 0, 4, true, "ftyp size"},
        {Format::Sqlite, 16, 2, true, "page size"},
        {Format::Sqlite, 28, 4, true, "page count"},
        {Format::Sqlite, 92, 4, true, "version valid for"},
    };
    return fields;
}

// 0, 1, the width's extremes and halves, the input's size and one past it.
inline std::vector<uint64_t> SignatureFieldValues(const SignatureField& f, uint64_t input_size) {
    // `max` is the largest value the width holds: width 2 gives 0xFFFF. Width 8 is its own case
    // because shifting a 64-bit one by 64 is undefined.
    const uint64_t max = f.width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * f.width)) - 1;
    std::vector<uint64_t> v = {0, 1, 2, 7, 8, max, max - 1, max / 2, max / 2 + 1, input_size, input_size + 1,
                               input_size - 1, input_size / 2};
    std::vector<uint64_t> out;
    for (uint64_t x : v) {
        // Each value is cut to the width, then repeats are dropped, keeping first order. With
        // width 1 and input_size 300, the input size becomes 300 & 0xFF = 44; with input_size 0,
        // input_size - 1 wraps and is cut to `max`.
        x &= max;
        bool seen = false;
        for (uint64_t y : out) seen = seen || y == x;
        if (!seen) out.push_back(x);
    }
    return out;
}

inline void SetSignatureField(uint8_t* data, size_t size, const SignatureField& f, uint64_t value) {
    // A field that runs past the buffer is left alone, so a short candidate is never written out
    // of bounds.
    if (f.at + f.width > size) return;
    for (unsigned i = 0; i < f.width; ++i) {
        // Byte i takes the value's bits from `shift`: big-endian width 4 puts the top byte (shift
        // 24) at `at`, little-endian puts the lowest byte there.
        const unsigned shift = 8 * (f.big_endian ? f.width - 1 - i : i);
        data[f.at + i] = static_cast<uint8_t>(value >> shift);
    }
}

}  // namespace undelix::fuzzing
