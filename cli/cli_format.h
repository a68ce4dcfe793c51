// Text output of undelix-cli: JSON lines, the listing table, times and sizes, progress lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "undelfs.h"

namespace undelix::cli {

std::string JsonString(std::string_view utf8);
// Local FILETIME as ISO 8601 local time with the zone offset; "null" for 0 (unknown).
std::string JsonTime(int64_t local_filetime);
// "2024-05-01 12:00" or "" for unknown.
std::string ShortTime(int64_t local_filetime);
std::string AttributeList(uint32_t attributes, bool directory);  // JSON array of names
std::string HumanSize(int64_t bytes);                            // "1.5 MiB"

std::string Utf8(const undelfs_char16* text);  // null gives ""
// Text from a volume made safe for a terminal: control characters (C0, DEL, C1) become '?',
// so a crafted name cannot send escape sequences.
std::string Printable(std::string_view utf8);

// The path of a listed item as shown: full path, with ":stream" for a named stream.
std::string ItemPath(const _ItemData& item);
std::string ItemJson(const _ItemData& item);
std::string ItemRow(const _ItemData& item);
std::string TableHeader();

// One progress line (no line end).  status 1 counts MFT records, otherwise bytes;
// `elapsed` in seconds.
std::string ProgressLine(int32_t status, int64_t current, int64_t total, double elapsed);

}  // namespace undelix::cli
