// UTF-16 / UTF-8 conversion and the simple case folding used by masks and path lookups.
#pragma once

#include <string>
#include <string_view>

namespace undelix {

// Unpaired surrogates become U+FFFD; the result is always valid UTF-8.
std::string ToUtf8(std::u16string_view s);
// The character at t[i] of the n units of `t` as UTF-8 (at most 4 bytes) at `out`; returns the
// end.  A surrogate pair moves `i` past its first unit; a lone surrogate becomes U+FFFD.
char* PutUtf8(char* out, const char16_t* t, size_t n, size_t& i);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string ToUtf16(std::string_view s);

// Simple one-to-one case mapping for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic;
// every other code unit maps to itself.
char16_t FoldLower(char16_t c);
char16_t FoldUpper(char16_t c);
std::u16string ToLower16(std::u16string_view s);
std::u16string ToUpper16(std::u16string_view s);

// Trims blanks and control characters from both ends.
std::u16string_view Trim16(std::u16string_view s);

}  // namespace undelix
