/*
 * Converts between UTF-16 and UTF-8 and folds case one code unit at a time. ToUtf8 copies ASCII
 * units directly and hands every other unit to PutUtf8, which joins surrogate pairs and moves the
 * caller's index past the second unit. ToUtf16 decodes by lead byte and turns each truncated,
 * overlong, surrogate or out-of-range sequence into U+FFFD one byte at a time. The string folds
 * apply FoldLower or FoldUpper to each unit, so surrogate units pass through unchanged.
 */
#include "text.h"

namespace undelix {

char* PutUtf8(char* out, const char16_t* t, size_t n, size_t& i) {
    char32_t cp = t[i];
    // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        } else {
            cp = 0xFFFD;
        }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
        return out;
    }
    // The lead byte carries the top bits under a 110, 1110 or 11110 prefix, each continuation 6
    // bits: U+00E9 becomes C3 A9.
    if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i]);
            continue;
        }
        char buf[4];
        // PutUtf8 may step i onto a low surrogate, and the loop's ++i then moves past it.
        out.append(buf, size_t(PutUtf8(buf, s.data(), s.size(), i) - buf));
    }
    return out;
}

std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut off by the end of input is not decoded: its lead byte alone becomes
            // U+FFFD and decoding resumes at the next byte.
            if (i + len > s.size()) {
                len = 1;
            } else {
                // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
                // four.
                char32_t v = b & (0xFF >> (len + 1));
                bool ok = true;
                for (size_t k = 1; k < len; ++k) {
                    const auto c = static_cast<unsigned char>(s[i + k]);
                    if ((c & 0xC0) != 0x80) { ok = false; break; }
                    v = (v << 6) | (c & 0x3F);
                }
                // kMin rejects overlong forms: C0 80 decodes to 0, below 0x80, so C0 becomes
                // U+FFFD, and the stray 80 becomes another at the next step.
                static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
                if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                } else {
                    len = 1;
                }
            }
        }
        i += len;
        // Code points above the BMP are written as a surrogate pair: 0x1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

char16_t FoldLower(char16_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A alternates upper/lower, with two shifted stretches.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
        // These stay as they are, except 0x178, whose lowercase is 0xFF in Latin-1.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178) return c == 0x178 ? 0xFF : c;
        // In the rest of the block even units are capitals: 0x100 gives 0x101, and 0x101 stays.
        return (c & 1) ? c : c + 1;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // Cyrillic 0x400 to 0x40F lower to 0x450 to 0x45F, 80 above them.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

char16_t FoldUpper(char16_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    // 0xFF uppercases outside Latin-1 to 0x178, undoing FoldLower's mapping.
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178) return c;
        return (c & 1) ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

std::u16string ToLower16(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = FoldLower(c);
    return out;
}

std::u16string ToUpper16(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = FoldUpper(c);
    return out;
}

std::u16string_view Trim16(std::u16string_view s) {
    // Blank means space, any control at or below 0x20, or DEL; other Unicode spaces are kept.
    auto blank = [](char16_t c) { return c <= 0x20 || c == 0x7F; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace undelix
