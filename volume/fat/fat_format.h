// On-disk helpers shared by the FAT reader's parts: FAT value space, little-endian fields,
// short-name decoding and DOS times.
#pragma once

#include <cstdint>
#include <string>

#include "text.h"

namespace undelix::fatfmt {

inline constexpr uint32_t kEndOfChain = 0x0FFFFFF8;
inline constexpr uint32_t kReserved = 0x0FFFFFF0;  // 0x0FFFFFF0 and above: reserved, bad or end of chain
// Deep-scan reads: 2000 clusters, but never more than this in one buffer.
inline constexpr int64_t kDeepChunkMaxBytes = 4 << 20;
// Stream reads are cut into pieces of this size so progress (and cancel) stays responsive.
inline constexpr int64_t kReadPiece = 1 << 20;

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Windows-1252, the code page short names are decoded with.
inline char16_t Cp1252(uint8_t b) {
    static constexpr char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (b >= 0x80 && b < 0xA0) return k80[b - 0x80];
    return static_cast<char16_t>(b);
}

inline std::u16string DecodeShort(const uint8_t* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i) s.push_back(Cp1252(p[i]));
    return std::u16string(Trim16(s));
}

// Days from 1601-01-01 to the given civil date.
inline int64_t DaysSince1601(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return days1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// DOS date and time to a FILETIME without time-zone adjustment; 0 when either is invalid.
inline int64_t DosToFileTime(uint16_t date, uint16_t time) {
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F;
    const int year = 1980 + (date >> 9);
    const unsigned sec = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    static constexpr unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || sec > 59)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return 0;
    const int64_t secs = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + sec;
    return secs * 10000000;
}

inline std::u16string WithBackslash(const std::u16string& s) {
    if (!s.empty() && s.back() == u'\\') return s;
    return s + u'\\';
}

inline uint8_t ShortNameChecksum(const uint8_t* raw) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
    return sum;
}

inline bool IsDotName(const uint8_t* raw) {
    const std::u16string base = DecodeShort(raw, 8);
    return base == u"." || base == u"..";
}

}  // namespace undelix::fatfmt
