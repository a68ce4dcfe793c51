// Parsers for the index files of recycle bins: the per-item "$I" files of $Recycle.Bin, the
// INFO2 file of RECYCLER/RECYCLED, and the freedesktop ".trashinfo" files of .Trash-<uid>.
// They are pure functions over the file's bytes; reading the files is the caller's business.
// Every field is checked against the bytes it comes from: index files live on the scanned
// volume and may be damaged or crafted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace undelix::recycle {

using Bytes = std::span<const std::byte>;

// One item of a bin as its index describes it.
struct IndexRecord {
    std::u16string original_path;     // as the index holds it (INFO2: trimmed)
    std::optional<uint64_t> size;     // bytes; .trashinfo has none
    int64_t deleted_utc = 0;          // FILETIME, UTC; 0 when the index gives no time
    int64_t deleted_local = 0;        // FILETIME, local time (conversion depends on the format)
    uint32_t version = 0;             // $I format version; 0 for the other formats
    std::optional<uint32_t> record_number;  // INFO2 only
    std::optional<uint32_t> drive_number;   // INFO2 only: 0 = A, 1 = B, ...
};

// A parse of one $I or .trashinfo file: the record, or why there is none.
struct IndexResult {
    std::optional<IndexRecord> record;
    std::string reason;  // empty when the record was read without remarks
};

// A parse of one INFO2 file: its records in file order, and one line per record skipped or
// per reason the reader stopped early.
struct Info2Result {
    std::vector<IndexRecord> records;
    std::vector<std::string> notes;
    bool stopped = false;  // the reader ended before the end of the file
};

// "$I" file.  Version 1: size at 8, time at 16, a 260-unit path field at 24.  Version 2: the
// same size and time, the path's length in code units at 24 and the path from 28.  The path
// ends at its first zero, its field's end, or the file's end, whichever comes first.  Any
// other version yields no record.  The time is converted to local time for its own date.
IndexResult ParseDollarI(Bytes file);

// INFO2 file.  The record size is read from offset 12, records follow from offset 20.  A
// record of at least 800 bytes carries a UTF-16 path from offset 280; a shorter one only the
// 8-bit path, decoded as Windows-1252.  A record size of 0 or larger than the file stops the
// reader.  Times are moved to local time by `utc_offset_seconds`, the offset in force now
// (not on the deletion date), as the older bins have always been shown.
Info2Result ParseInfo2(Bytes file, int64_t utc_offset_seconds);

// The local time zone's offset from UTC at this moment, in seconds.
int64_t CurrentUtcOffsetSeconds();

// Name of an INFO2 item's data file in its bin folder: "D" + drive letter (lower case) +
// record number + the original name's extension, e.g. "Dc7.txt".  Nothing for a record without
// the numbers or with a drive number beyond Z.
std::optional<std::u16string> Info2DataFileName(const IndexRecord& record);

// freedesktop .trashinfo file: the "[Trash Info]" group's Path= (percent-decoded UTF-8) and
// DeletionDate= ("YYYY-MM-DDThh:mm:ss", local time of the machine that deleted it).  A file
// without the group or without a path yields no record; a missing or malformed date leaves
// the times at 0 with a reason.
IndexResult ParseTrashInfo(Bytes file);

// Windows-1252 to UTF-16; the five undefined bytes map to the C1 control of the same value.
std::u16string DecodeWindows1252(std::string_view s);

// Percent-decoding of a .trashinfo path; nothing when a %XX escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s);

}  // namespace undelix::recycle
