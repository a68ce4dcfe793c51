/*
 * Decompresses LZNT1 data into `out`, which is zero-filled first, and returns how many bytes were
 * produced. The input is a series of chunks, each led by a 16-bit header. Its low 12 bits hold the
 * stored size minus one, and bit 15 marks the chunk compressed. Stored chunks are copied as they
 * are. Compressed ones are decoded as flag bytes, each followed by up to eight items that are
 * either literal bytes or back-references into the same chunk's output.
 */
#include "ntfs/ntfs_types.h"

#include <algorithm>

#include "commonfs_funcs.h"

namespace undelix {

// ---------------------------------------------------------------------------------------------
// LZNT1

size_t Lznt1Decompress(Bytes in, std::span<std::byte> out) {
    std::fill(out.begin(), out.end(), std::byte{0});
    size_t ip = 0, op = 0;
    while (ip + 2 <= in.size() && op < out.size()) {
        const uint16_t h = LE<uint16_t>(in, ip);
        // A zero header ends the stream.
        if (h == 0) break;
        ip += 2;
        size_t csize = size_t(h & 0x0FFF) + 1;
        if (csize > in.size() - ip) csize = in.size() - ip;  // truncated: use what is there
        const size_t cend = ip + csize;
        const size_t chunkStart = op;
        const size_t chunkEnd = std::min(op + 4096, out.size());
        if (!(h & 0x8000)) {
            const size_t n = std::min(csize, chunkEnd - op);
            std::memcpy(out.data() + op, in.data() + ip, n);
            op += n;
            ip = cend;
            continue;
        }
        bool bad = false;
        while (ip < cend && op < chunkEnd && !bad) {
            const uint8_t flags = std::to_integer<uint8_t>(in[ip++]);
            for (int bit = 0; bit < 8 && ip < cend && op < chunkEnd; ++bit) {
                if (!(flags & (1u << bit))) {
                    out[op++] = in[ip++];
                    continue;
                }
                if (cend - ip < 2) {
                    bad = true;
                    break;
                }
                const uint16_t t = LE<uint16_t>(in, ip);
                ip += 2;
                const size_t pos = op - chunkStart;
                if (pos == 0) {
                    bad = true;
                    break;
                }
                unsigned lenBits = 12;
                // The split shrinks as the position in the chunk grows: at pos 0x20, i runs 0x1F
                // then 0xF, leaving 11 length bits and 5 offset bits.
                for (size_t i = pos - 1; i >= 0x10; i >>= 1) --lenBits;
                const size_t len = size_t(t & ((1u << lenBits) - 1)) + 3;
                const size_t off = size_t(t >> lenBits) + 1;
                if (off > pos) {
                    bad = true;
                    break;
                }
                // Copying byte by byte lets a reference overlap its own output (off < len) and
                // repeat a pattern.
                for (size_t k = 0; k < len && op < chunkEnd; ++k, ++op) out[op] = out[op - off];
            }
        }
        if (bad) break;
        ip = cend;
        op = chunkEnd;  // a short chunk stands for 4096 bytes; the rest stays zero
    }
    return op;
}

}  // namespace undelix
