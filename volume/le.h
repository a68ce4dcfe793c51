// Bounds-checked little-endian reads over disk bytes.  Out-of-range reads yield nullopt
// (or the fallback), never undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace undelix {

using Bytes = std::span<const std::byte>;

template <typename T>
std::optional<T> ReadLE(Bytes b, size_t off) {
    if (off > b.size() || sizeof(T) > b.size() - off) return std::nullopt;
    T v{};
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(static_cast<T>(std::to_integer<uint8_t>(b[off + i])) << (8 * i));
    return v;
}

// The same with a fallback, for fields whose absence the caller already ruled out.
template <typename T>
T LE(Bytes b, size_t off, T fallback = 0) {
    return ReadLE<T>(b, off).value_or(fallback);
}

// Reads an n-byte (1..8) little-endian unsigned number.
inline std::optional<uint64_t> ReadLEn(Bytes b, size_t off, unsigned n) {
    if (n == 0 || n > 8 || off > b.size() || n > b.size() - off) return std::nullopt;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(std::to_integer<uint8_t>(b[off + i])) << (8 * i);
    return v;
}

inline Bytes AsBytes(const void* p, size_t n) { return {static_cast<const std::byte*>(p), n}; }

}  // namespace undelix
