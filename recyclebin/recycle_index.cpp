#include "recycle_index.h"

#include <chrono>
#include <ctime>

#include "commonfs_funcs.h"
#include "le.h"
#include "log.h"
#include "text.h"

namespace undelix::recycle {
namespace {

constexpr size_t kDollarISizeAt = 8;
constexpr size_t kDollarITimeAt = 16;
constexpr size_t kDollarIPathAt = 24;       // version 1: the path field itself
constexpr size_t kDollarIPathUnits = 260;   // version 1: field length in code units
constexpr size_t kDollarILengthAt = 24;     // version 2: path length in code units
constexpr size_t kDollarIPath2At = 28;      // version 2: the path

// Byte offsets in the INFO2 header and, from kInfo2RecordNumberAt on, within one record, where the
// ANSI path occupies the first 260 bytes.
constexpr size_t kInfo2RecordSizeAt = 12;
constexpr size_t kInfo2RecordsAt = 20;
constexpr size_t kInfo2AnsiPathBytes = 260;
constexpr size_t kInfo2RecordNumberAt = 260;
constexpr size_t kInfo2DriveAt = 264;
constexpr size_t kInfo2TimeAt = 268;
constexpr size_t kInfo2SizeAt = 276;
constexpr size_t kInfo2WidePathAt = 280;
constexpr size_t kInfo2FixedPart = 280;     // every field but the UTF-16 path
// A record size of at least 800 means the UTF-16 path follows the fixed part and fills the rest of
// the record.
constexpr size_t kInfo2WideRecord = 800;    // records from here on carry the UTF-16 path

constexpr int64_t kTicksPerSecond = 10000000;

// UTF-16 code units from `off` up to the first zero, at most `max_units`, never past the end.
std::u16string ReadUtf16Z(Bytes b, size_t off, size_t max_units) {
    std::u16string out;
    if (off >= b.size()) return out;
    // Whole code units left after `off`, so an odd trailing byte is never read.
    const size_t avail = (b.size() - off) / 2;
    const size_t n = max_units < avail ? max_units : avail;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<char16_t>(LE<uint16_t>(b, off + 2 * i));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// Logs the line and keeps it, so the caller's notes and the log stay in step.
void Note(std::vector<std::string>& notes, std::string line) {
    Log(line);
    notes.push_back(std::move(line));
}

// A result with no record, only the logged reason.
IndexResult Skip(std::string reason) {
    Log(reason);
    return IndexResult{std::nullopt, std::move(reason)};
}

// On overflow of either the tick product or the sum the time is returned unchanged rather than
// wrapped.
int64_t AddSeconds(int64_t filetime, int64_t seconds) {
    int64_t ticks, out;
    if (__builtin_mul_overflow(seconds, kTicksPerSecond, &ticks) ||
        __builtin_add_overflow(filetime, ticks, &out))
        return filetime;
    return out;
}

// Extension of the name part of a Windows path, with its full stop; empty without one.
std::u16string_view ExtensionOf(std::u16string_view path) {
    // A dot before the last separator belongs to a folder name: "C:\a.b\file" gives empty,
    // "C:\x\f.txt" gives ".txt".
    const size_t name_at = path.find_last_of(u"\\:/");
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    if (name_at != std::u16string_view::npos && dot < name_at) return {};
    return path.substr(dot);
}

// Trailing '\r' is trimmed as well, so CRLF lines of a .trashinfo compare equal to LF ones.
std::string_view TrimAscii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Only plain decimal digits; a sign, space or empty text fails and leaves `out` untouched.
bool ParseDigits(std::string_view s, int& out) {
    if (s.empty()) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// "YYYY-MM-DDThh:mm:ss" as a FILETIME of the same wall-clock reading.
std::optional<int64_t> ParseWallClock(std::string_view s) {
    // Only exactly 19 characters with the separators in place; a fractional second or zone suffix
    // is rejected.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    int y, mo, d, h, mi, se;
    if (!ParseDigits(s.substr(0, 4), y) || !ParseDigits(s.substr(5, 2), mo) || !ParseDigits(s.substr(8, 2), d) ||
        !ParseDigits(s.substr(11, 2), h) || !ParseDigits(s.substr(14, 2), mi) || !ParseDigits(s.substr(17, 2), se))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // A second of 60 is accepted; the year must not precede the FILETIME epoch, since FILETIMEs
    // before 1601 would be negative.
    if (y < 1601 || !ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    // sys_days counts from 1970-01-01, so "1970-01-02T00:00:00" gives days 1 and secs 86400, added
    // to the Unix epoch in ticks.
    const int64_t days = sys_days{ymd}.time_since_epoch().count();
    const int64_t secs = days * 86400 + h * 3600 + mi * 60 + se;
    return kFileTimeUnixEpoch + secs * kTicksPerSecond;
}

// A wall-clock FILETIME of this machine's zone to UTC, for the offset in force on that date.
int64_t LocalFileTimeToUtc(int64_t local) {
    int64_t secs, nanos;
    // Each failure below returns the input unchanged, leaving the time as the local reading.
    if (!FileTimeToUnix(local, secs, nanos)) return local;
    const time_t t = static_cast<time_t>(secs);
    if (static_cast<int64_t>(t) != secs) return local;
    struct tm tm {};
    // The local reading is split into fields as if it were UTC; mktime then reads those fields as
    // local time, so `utc - secs` is the offset for that date, with DST chosen by mktime because
    // of tm_isdst -1. In a UTC+2 zone, 12:00 local gives utc = secs - 7200 and the result moves
    // two hours back.
    if (!gmtime_r(&t, &tm)) return local;
    tm.tm_isdst = -1;
    const time_t utc = mktime(&tm);
    if (utc == static_cast<time_t>(-1)) return local;
    return AddSeconds(local, static_cast<int64_t>(utc) - secs);
}

}  // namespace

IndexResult ParseDollarI(Bytes file) {
    const auto version = ReadLE<uint64_t>(file, 0);
    // ReadLE yields nothing when the file is too short for the field, which is what makes this the
    // length check.
    if (!version) return Skip("$I file of " + std::to_string(file.size()) + " bytes: too short for its header");
    if (*version != 1 && *version != 2)
        return Skip("$I file of unknown version " + std::to_string(*version) + ": skipped");
    const auto size = ReadLE<uint64_t>(file, kDollarISizeAt);
    const auto time = ReadLE<int64_t>(file, kDollarITimeAt);
    if (!size || !time) return Skip("$I file of " + std::to_string(file.size()) + " bytes: too short for its header");

    IndexResult result;
    IndexRecord& r = result.record.emplace();
    r.version = static_cast<uint32_t>(*version);
    r.size = *size;
    // A time before 1601 is no time: left unknown.
    r.deleted_utc = *time < 0 ? 0 : *time;
    r.deleted_local = r.deleted_utc ? UtcFileTimeToLocal(r.deleted_utc) : 0;
    if (*time < 0) result.reason = "$I file with a deletion time before 1601: time left empty";
    if (*version == 1) {
        // Version 1 stops at the first zero or 260 units, whichever comes first.
        r.original_path = ReadUtf16Z(file, kDollarIPathAt, kDollarIPathUnits);
    } else {
        const auto units = ReadLE<uint32_t>(file, kDollarILengthAt);
        if (!units) {
            result.reason = "$I file (version 2) without its path length";
            Log(result.reason);
            return result;
        }
        // Units available after byte 28; a 40-byte file gives 6, so a stated length of 10 is cut
        // to 6 and noted.
        const size_t avail = file.size() > kDollarIPath2At ? (file.size() - kDollarIPath2At) / 2 : 0;
        if (*units > avail) {
            result.reason = "$I file (version 2): path length " + std::to_string(*units) +
                            " runs past the end of the file; path cut at the file's end";
            Log(result.reason);
        }
        r.original_path = ReadUtf16Z(file, kDollarIPath2At, *units);
    }
    return result;
}

Info2Result ParseInfo2(Bytes file, int64_t utc_offset_seconds) {
    Info2Result out;
    // Exactly 20 bytes is an empty bin and not stopped; fewer is a damaged header and stops.
    if (file.size() <= kInfo2RecordsAt) {
        if (file.size() < kInfo2RecordsAt) {
            out.stopped = true;
            Note(out.notes, "INFO2 file of " + std::to_string(file.size()) + " bytes: too short for its header");
        }
        return out;  // a header alone is an empty bin
    }
    const uint32_t record_size = LE<uint32_t>(file, kInfo2RecordSizeAt);
    const size_t data = file.size() - kInfo2RecordsAt;
    // A size of zero would never advance the loop, and one larger than the data area leaves no
    // whole record.
    if (record_size == 0 || record_size > data) {
        out.stopped = true;
        Note(out.notes, "INFO2 record size " + std::to_string(record_size) + " does not fit a file of " +
                            std::to_string(file.size()) + " bytes: no records read");
        return out;
    }
    // Smaller than 280 bytes, the fixed-offset reads below would run past a record.
    if (record_size < kInfo2FixedPart) {
        out.stopped = true;
        Note(out.notes, "INFO2 record size " + std::to_string(record_size) + " is smaller than a record's " +
                            std::to_string(kInfo2FixedPart) + " bytes of fields: no records read");
        return out;
    }

    // Reused for each short record; only the last record can be short, so `rec` never outlives its
    // contents.
    std::vector<std::byte> padded;  // the last record when the file ends inside it
    // Records follow each other with no gap from byte 20; a file of 20 + 2.5 records yields three,
    // the third zero-padded.
    for (size_t at = kInfo2RecordsAt, index = 0; at < file.size(); at += record_size, ++index) {
        Bytes rec;
        if (file.size() - at >= record_size) {
            rec = file.subspan(at, record_size);
        } else {
            padded.assign(record_size, std::byte{0});
            const Bytes tail = file.subspan(at);
            std::copy(tail.begin(), tail.end(), padded.begin());
            rec = padded;
            Note(out.notes, "INFO2 record " + std::to_string(index) + " is cut short by the end of the file; "
                            "the rest is taken as zeros");
        }

        IndexRecord r;
        r.record_number = LE<uint32_t>(rec, kInfo2RecordNumberAt);
        r.drive_number = LE<uint32_t>(rec, kInfo2DriveAt);
        const int64_t deleted = LE<int64_t>(rec, kInfo2TimeAt);
        r.deleted_utc = deleted < 0 ? 0 : deleted;  // before 1601: no time
        // The offset is the caller's, a single value applied to every record whatever its date.
        r.deleted_local = r.deleted_utc ? AddSeconds(r.deleted_utc, utc_offset_seconds) : 0;
        r.size = LE<uint32_t>(rec, kInfo2SizeAt);
        std::u16string path;
        if (record_size >= kInfo2WideRecord) {
            // For an 800-byte record this allows (800 - 280) / 2 = 260 units, ending at the first
            // zero.
            path = ReadUtf16Z(rec, kInfo2WidePathAt, (record_size - kInfo2WidePathAt) / 2);
        } else {
            const auto* p = reinterpret_cast<const char*>(rec.data());
            // The ANSI field is always 260 bytes, which the 280-byte minimum keeps inside the
            // record, and is cut at its first zero.
            std::string_view ansi(p, kInfo2AnsiPathBytes);
            ansi = ansi.substr(0, ansi.find('\0'));
            path = DecodeWindows1252(ansi);
        }
        r.original_path = std::u16string(Trim16(path));
        out.records.push_back(std::move(r));
    }
    return out;
}

int64_t CurrentUtcOffsetSeconds() {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    // tm_gmtoff is seconds east of UTC for now; 0 when the local time cannot be worked out.
    if (!localtime_r(&now, &tm)) return 0;
    return tm.tm_gmtoff;
}

std::optional<std::u16string> Info2DataFileName(const IndexRecord& record) {
    // A drive number above 25 has no letter, and a missing number or drive gives no name.
    if (!record.record_number || !record.drive_number || *record.drive_number > 25) return std::nullopt;
    std::u16string name = u"D";
    // Drive 2, record 5 and "C:\docs\a.txt" give "Dc5.txt".
    name.push_back(static_cast<char16_t>(u'a' + *record.drive_number));
    for (char c : std::to_string(*record.record_number)) name.push_back(static_cast<char16_t>(c));
    name += ExtensionOf(record.original_path);
    return name;
}

IndexResult ParseTrashInfo(Bytes file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    bool in_group = false, seen_group = false;
    std::optional<std::string_view> path_value, date_value;
    size_t pos = 0;
    // The file is read line by line; a missing final newline still ends the last line.
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = TrimAscii(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only keys inside a [Trash Info] group count; any other group header switches reading
            // off until the next one.
            in_group = line == "[Trash Info]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = TrimAscii(line.substr(0, eq));
        const std::string_view value = TrimAscii(line.substr(eq + 1));
        // The first Path and the first DeletionDate win; later duplicates are ignored.
        if (key == "Path" && !path_value) path_value = value;
        if (key == "DeletionDate" && !date_value) date_value = value;
    }
    if (!seen_group) return Skip(".trashinfo without a [Trash Info] group: skipped");
    if (!path_value || path_value->empty()) return Skip(".trashinfo without a Path: skipped");
    const auto decoded = PercentDecode(*path_value);
    if (!decoded) return Skip(".trashinfo with a malformed escape in its Path: skipped");
    // A decoded NUL would cut the path short wherever it is treated as a C string, so the item is
    // skipped.
    if (decoded->find('\0') != std::string::npos) return Skip(".trashinfo whose Path holds a NUL: skipped");

    IndexResult result;
    IndexRecord& r = result.record.emplace();
    r.original_path = ToUtf16(*decoded);
    const auto local = date_value ? ParseWallClock(*date_value) : std::nullopt;
    if (local) {
        r.deleted_local = *local;
        r.deleted_utc = LocalFileTimeToUtc(*local);
    } else {
        // A missing or unreadable date keeps the record, with both times left 0.
        result.reason = date_value ? ".trashinfo with a malformed DeletionDate: time left empty"
                                   : ".trashinfo without a DeletionDate: time left empty";
        Log(result.reason);
    }
    return result;
}

std::u16string DecodeWindows1252(std::string_view s) {
    // Bytes 0x80 to 0x9F go through this table; every other byte becomes the code unit of the same
    // value.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c));
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Fewer than two characters after '%' fails, so "a%2" is malformed while "a%20b" gives "a
        // b".
        if (s.size() - i < 3) return std::nullopt;
        const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Decoded bytes are kept as raw bytes, so escaped multibyte UTF-8 comes back as the
        // original byte sequence.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace undelix::recycle
