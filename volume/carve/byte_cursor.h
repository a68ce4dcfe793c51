// Buffered, bounds-checked reading of a candidate for the validators: every field read says
// whether the bytes were there, and nothing is read past the validator's bound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carve/carve_formats.h"

namespace undelix::carve {

class ByteCursor {
public:
    static constexpr size_t kWindow = 64 * 1024;

    ByteCursor(ByteSource& source, uint64_t bound) : source_(source), bound_(bound) {}

    uint64_t Bound() const { return bound_; }
    // Points `p` at `n` (<= kWindow) bytes at `offset`; false when they are not all there.
    bool Get(uint64_t offset, size_t n, const uint8_t*& p) {
        if (n > kWindow || offset > bound_ || n > bound_ - offset) return false;
        if (!buffer_ || offset < start_ || offset + n > start_ + filled_) {
            Fill(offset);
            if (offset + n > start_ + filled_) {
                furthest_ = std::max<uint64_t>(furthest_, start_ + filled_);
                return false;
            }
        }
        p = buffer_.get() + (offset - start_);
        furthest_ = std::max<uint64_t>(furthest_, offset + n);
        return true;
    }
    bool Copy(uint64_t offset, size_t n, void* out) {
        const uint8_t* p;
        if (!Get(offset, n, p)) return false;
        std::memcpy(out, p, n);
        return true;
    }
    bool U8(uint64_t off, uint8_t& v) {
        const uint8_t* p;
        if (!Get(off, 1, p)) return false;
        v = p[0];
        return true;
    }
    bool U16(uint64_t off, uint16_t& v, bool big) {
        const uint8_t* p;
        if (!Get(off, 2, p)) return false;
        v = big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        return true;
    }
    bool U32(uint64_t off, uint32_t& v, bool big) {
        const uint8_t* p;
        if (!Get(off, 4, p)) return false;
        v = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        return true;
    }
    bool U64(uint64_t off, uint64_t& v, bool big) {
        uint32_t a, b;
        if (!U32(off, a, big) || !U32(off + 4, b, big)) return false;
        v = big ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
        return true;
    }
    // Offset of the first `needle` at or after `from` and before `to` (which it clamps to the
    // bound); false when there is none in the bytes that exist.
    bool Find(uint64_t from, uint64_t to, const void* needle, size_t n, uint64_t& at) {
        to = std::min(to, bound_);
        const auto* nd = static_cast<const uint8_t*>(needle);
        uint64_t pos = from;
        while (pos < to) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, to - pos + n - 1));
            const size_t got = Available(pos, want);
            const uint8_t* p;
            if (got < n || !Get(pos, got, p)) return false;
            const uint8_t* end = p + got - n + 1;
            for (const uint8_t* q = p; q < end; ++q) {
                q = static_cast<const uint8_t*>(std::memchr(q, nd[0], static_cast<size_t>(end - q)));
                if (!q) break;
                if (pos + uint64_t(q - p) >= to) return false;
                if (std::memcmp(q, nd, n) == 0) {
                    at = pos + uint64_t(q - p);
                    return true;
                }
            }
            if (got < want) return false;
            pos += got - n + 1;
        }
        return false;
    }
    // How many of `want` bytes at `offset` exist (0 when none).
    size_t Available(uint64_t offset, size_t want) {
        if (offset >= bound_) return 0;
        want = static_cast<size_t>(std::min<uint64_t>({want, kWindow, bound_ - offset}));
        if (offset < start_ || offset + want > start_ + filled_) Fill(offset);
        if (offset + want <= start_ + filled_) return want;
        return start_ + filled_ > offset ? static_cast<size_t>(start_ + filled_ - offset) : 0;
    }
    // Whether any byte exists at `offset`.
    bool Has(uint64_t offset) { return Available(offset, 1) == 1; }
    // The end of the bytes that exist from `from` on, looking no further than `limit` (and the
    // bound); `from` when there are none.  Asked of the source, so that a walk that already went
    // through the bytes does not read them a second time.
    uint64_t EndWithin(uint64_t from, uint64_t limit) {
        limit = std::min(limit, bound_);
        if (from >= limit) return from;
        const uint64_t end = std::min(limit, source_.EndWithin(limit));
        known_end_ = std::max(known_end_, end);
        return std::max(from, end);
    }
    // The furthest byte any read reached or tried to reach and found there.
    uint64_t Furthest() const { return furthest_; }
    // The end of the bytes seen to exist so far.
    uint64_t KnownEnd() const { return known_end_; }

private:
    void Fill(uint64_t offset) {
        if (!buffer_) buffer_.reset(new uint8_t[kWindow]);  // not zeroed: only filled bytes are read
        start_ = offset;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, bound_ - std::min(bound_, offset)));
        filled_ = want ? source_.Read(offset, buffer_.get(), want) : 0;
        if (filled_) known_end_ = std::max<uint64_t>(known_end_, start_ + filled_);
    }

    ByteSource& source_;
    uint64_t bound_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    uint64_t furthest_ = 0;
    uint64_t known_end_ = 0;
};

// A verdict for a walk that stopped before the structure ended.
// Its size never passes the bytes that were there.
inline Verdict Stopped(Verdict v, const ByteCursor& c, uint64_t size, bool damaged, std::string why) {
    v.size = std::min(size, c.KnownEnd());
    v.complete = false;
    v.damaged = damaged;
    v.why = std::move(why);
    return v;
}

inline Verdict Rejected(std::string why) {
    Verdict v;
    v.why = std::move(why);
    return v;
}

// Days-from-civil: a calendar date and time (UTC) as FILETIME; 0 for an impossible date.
int64_t CivilToFileTime(int year, int month, int day, int hour, int minute, int second);
// "YYYY:MM:DD HH:MM:SS" (EXIF, TIFF); 0 when it does not parse.
int64_t ExifTimeToFileTime(const uint8_t* text, size_t len);
// UTF-8 up to the first NUL or `n` bytes; malformed sequences are dropped, not guessed at.
std::u16string Utf8ToUtf16(const uint8_t* text, size_t n);
void AppendCodePoint(std::u16string& out, uint32_t cp);
// The title of an OOXML core-properties part (docProps/core.xml): the text of dc:title with
// the XML character references resolved, trimmed; empty when there is none.
std::u16string CorePropertiesTitle(const uint8_t* xml, size_t n);
// CRC-32 (the one of PNG and ZIP), continued from `crc`.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t len);

}  // namespace undelix::carve
