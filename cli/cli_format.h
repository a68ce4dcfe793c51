// Text output of undelix-cli: JSON lines, the listing table, times and sizes, progress lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "undelfs.h"

namespace undelix::cli {

std::string JsonString(std::string_view utf8);
void AppendJsonString(std::string& out, std::string_view utf8);
// Local FILETIME as ISO 8601 local time with the zone offset; "null" for 0 (unknown).
std::string JsonTime(int64_t local_filetime);
// "2024-05-01 12:00:07" or "" for unknown.
std::string ShortTime(int64_t local_filetime);
std::string AttributeList(uint32_t attributes, bool directory);  // JSON array of names
std::string HumanSize(int64_t bytes);                            // "1.5 MiB"

std::string Utf8(const undelfs_char16* text);  // null gives ""
// Text from a volume made safe for a terminal: control characters (C0, DEL, C1) become '?',
// so a crafted name cannot send escape sequences.
std::string Printable(std::string_view utf8);

// "1 entry", "2 entries".
std::string Count(int64_t n, const char* one, const char* many);

// The path of a listed item as shown: full path, with ":stream" for a named stream; a
// folder's path ends in "\" on every file system.
std::string ItemPath(const _ItemData& item);
// Quality is null but for deleted files; a folder's size is the total of the files below it.
std::string ItemJson(const _ItemData& item);
// The same, added to `out`.  `pathJoined`: the caller has seen that a full path, if the item
// has one, is its folder's path and its name joined (SortForListing checks it), so the path is
// written from those without reading it again.
void AppendItemJson(std::string& out, const _ItemData& item, bool pathJoined = false);

struct RowStyle {
    TDateType date = dt_lastmodified;  // the time shown
    bool human = false;                // sizes as 1.5 MiB
};
std::string ItemRow(const _ItemData& item, const RowStyle& style = {});
void AppendItemRow(std::string& out, const _ItemData& item, const RowStyle& style);  // the same, added to `out`
std::string TableHeader(const RowStyle& style = {});

// The NTFS scan ends with a report of "1 of 1" records; shown as such it reads as a volume
// of one record.  Replaces that final report by the record count seen before it.
void RealScanCount(int32_t status, int64_t& current, int64_t& total, int64_t& records_seen);

// One progress line (no line end).  status 1 counts MFT records, otherwise bytes;
// `elapsed` in seconds.
std::string ProgressLine(int32_t status, int64_t current, int64_t total, double elapsed);

// Bulk recovery: "files 3 of 10  1.5 MiB of 4.0 MiB  2.0 MiB/s  0:02 left" (no line end).
std::string BulkProgressLine(int64_t files_done, int64_t files_total, int64_t bytes_done, int64_t bytes_total,
                             double elapsed);

// One recover --json record of a file: "path" is the entry in the volume (SOURCE is the image
// or device everywhere), "quality" null but for deleted files, "error" only on failure.
struct SavedFile {
    std::string path;
    std::string target;
    int64_t bytes = 0;
    int quality = -1;  // -1: none
    bool ok = false;
    std::string error;
};
std::string SavedFileJson(const SavedFile& f);

// The closing recover --json record.
struct RecoverSummary {
    int64_t saved = 0, failed = 0, skipped = 0;
    int64_t zero_quality_skipped = 0;  // left out: their clusters hold other data
    int64_t existing_skipped = 0;      // --skip-existing
    int64_t renamed = 0;               // saved as name(1).ext beside a file of that name
    int64_t bytes = 0;
    int64_t cleaned = 0;               // saved under a name cleaned of what the destination cannot hold
};
std::string RecoverSummaryJson(const RecoverSummary& s);

}  // namespace undelix::cli
