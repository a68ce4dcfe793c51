// The recycle-bin index parsers over crafted $I, INFO2 and .trashinfo files, one table of cases.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "log.h"
#include "recycle_index.h"

namespace {

using namespace undelix::recycle;

// Central European time with its daylight-saving rule, so that summer and winter differ.
void UseBerlinTime() {
    // POSIX writes the standard offset as -1 for one hour east of UTC; summer time runs from the
    // last Sunday of March to the last Sunday of October at 03:00. tzset makes the C library take
    // the new rule at once, so the parsers' local-time conversions see it.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
}

// FILETIME ticks are 100 ns, so a second is 10,000,000 ticks; kHour is the gap that Berlin winter
// local times add to UTC.
constexpr int64_t kSec = 10000000;
constexpr int64_t kHour = 3600 * kSec;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Builds a FILETIME (100 ns ticks since 1601-01-01 UTC) from a UTC calendar time: chrono gives
// days since 1970, and 116444736000000000 is the tick count from 1601 to 1970. Example: FT(1970,
// 1, 1) returns exactly that constant; FT(2024, 1, 15, 12) adds 19737 days and 12 hours of ticks.
int64_t FT(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    const int64_t days = sys_days{year{y} / month{mo} / day{d}}.time_since_epoch().count();
    return 116444736000000000LL + (days * 86400 + h * 3600 + mi * 60 + s) * kSec;
}

// Appends integers in little-endian order at every width, so u32(0x01020304) writes 04 03 02 01.
// UTF-16 text goes out the same way, one code unit per u16, with no terminator.
struct Writer {
    std::vector<std::byte> b;
    void u8(uint8_t v) { b.push_back(std::byte{v}); }
    void u16(uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void text16(std::u16string_view s) { for (char16_t c : s) u16(c); }
    // Resizes to an absolute size: it zero-fills when growing and cuts the buffer when `to` is
    // below its size, which the cases that end a file early rely on.
    void pad(size_t to) { b.resize(to, std::byte{0}); }
};

std::vector<std::byte> DollarI1(uint64_t size, int64_t time, std::u16string_view path, size_t file_size = 544) {
    Writer w;
    w.u64(1), w.u64(size), w.u64(static_cast<uint64_t>(time));
    w.text16(path);
    w.pad(file_size);
    return w.b;
}

// `units` is the stored length; the file holds `path` and a terminating zero.
std::vector<std::byte> DollarI2(uint64_t size, int64_t time, std::u16string_view path,
                                std::optional<uint32_t> units = std::nullopt, uint64_t version = 2) {
    // Version 2 puts a 4-byte unit count at offset 24, then the path and a zero unit. The count
    // defaults to path length plus one, covering the terminator; passing another count lets a case
    // lie about the length.
    Writer w;
    w.u64(version), w.u64(size), w.u64(static_cast<uint64_t>(time));
    w.u32(units.value_or(static_cast<uint32_t>(path.size() + 1)));
    w.text16(path);
    w.u16(0);
    return w.b;
}

// Inputs for one INFO2 record: ansi fills the 260-byte ANSI path field, and wide is written only
// when records are at least 800 bytes long. With the default drive 2, the expected data names use
// the letter c.
struct Info2Rec {
    std::string ansi;
    std::u16string wide;
    uint32_t number = 0, drive = 2;
    int64_t time = 0;
    uint32_t size = 0;
};

// The 20-byte header holds five 32-bit words with the record size at byte 12. Each record is 260
// bytes of ANSI path, then number, drive, FILETIME and size (280 bytes in all), the wide path when
// there is room, and zero padding to record_size. cut_to truncates the whole image: 20 + 800 + 280
// + 10 leaves five units of the second record's wide path.
std::vector<std::byte> Info2(uint32_t record_size, const std::vector<Info2Rec>& recs, size_t cut_to = SIZE_MAX) {
    Writer w;
    w.u32(5), w.u32(0), w.u32(0), w.u32(record_size), w.u32(0);
    for (const auto& r : recs) {
        const size_t start = w.b.size();
        for (char c : r.ansi) w.u8(static_cast<uint8_t>(c));
        w.pad(start + 260);
        w.u32(r.number), w.u32(r.drive), w.u64(static_cast<uint64_t>(r.time)), w.u32(r.size);
        if (record_size >= 800) w.text16(r.wide);
        w.pad(start + record_size);
    }
    if (cut_to < w.b.size()) w.b.resize(cut_to);
    return w.b;
}

// Copies the text byte for byte with no terminator, as .trashinfo content.
std::vector<std::byte> Text(std::string_view s) {
    std::vector<std::byte> b;
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    return b;
}

enum class Format { DollarI, Info2, Trash };

// One row of the table. Optional fields are checked only when set. For the doubly optional ones,
// an empty outer value means the field is not checked, and an empty inner value, built with
// std::in_place, means the field must be absent.
struct Case {
    const char* name;
    Format format;
    std::vector<std::byte> bytes;
    size_t records = 1;          // records expected
    size_t check = 0;            // which record the fields below describe
    std::optional<std::u16string> path;
    std::optional<std::optional<uint64_t>> size;
    std::optional<int64_t> utc, local;
    std::optional<uint32_t> version, number, drive;
    std::optional<std::optional<std::u16string>> data_name;  // INFO2 data file name
    std::string reason;          // text the reason or a note must contain; empty: none at all
    bool stopped = false;        // INFO2 reader ended early
    int64_t info2_offset = 3600; // the zone's offset "now" for INFO2 times
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::u16string Units(size_t n, char16_t c) { return std::u16string(n, c); }

// kLong300 is 3 + 296 + 4 = 303 units, more than the 260-unit field of version 1, so only the
// length-prefixed version 2 can hold it. kFull260 is exactly 260 units, filling that field with no
// room for a zero.
const std::u16string kLong300 = u"C:\\" + Units(296, u'x') + u".txt";
const std::u16string kFull260 = u"C:\\" + Units(257, u'y');

std::vector<Case> Cases() {
    // Both are noon UTC; under the Berlin rule their local times are one and two hours ahead.
    const int64_t jan = FT(2024, 1, 15, 12), jul = FT(2024, 7, 15, 12);
    std::vector<Case> c;
    // $I version 1
    c.push_back({.name = "I1_basic", .format = Format::DollarI,
                 .bytes = DollarI1(1234, jan, u"C:\\Users\\ana\\doc.txt"),
                 .path = u"C:\\Users\\ana\\doc.txt", .size = 1234, .utc = jan, .local = jan + kHour,
                 .version = 1});
    // 5 GiB needs more than 32 bits, so a reader keeping only the low word would get the wrong
    // size.
    c.push_back({.name = "I1_size_all_64_bits", .format = Format::DollarI,
                 .bytes = DollarI1(5 * kGiB, jan, u"C:\\big.iso"), .size = 5 * kGiB});
    c.push_back({.name = "I1_summer_time_for_its_date", .format = Format::DollarI,
                 .bytes = DollarI1(1, jul, u"C:\\a"), .utc = jul, .local = jul + 2 * kHour});
    // The extra "ZZZZ" lies past byte 544 and is cut by pad, so the field ends without a zero and
    // the reader must stop at 260 units.
    c.push_back({.name = "I1_path_fills_field_without_zero", .format = Format::DollarI,
                 .bytes = DollarI1(1, jan, kFull260 + u"ZZZZ"), .path = kFull260});
    c.push_back({.name = "I1_file_ends_inside_path", .format = Format::DollarI,
                 .bytes = DollarI1(1, jan, u"C:\\abcdef", 24 + 2 * 5 + 1), .path = u"C:\\ab"});
    c.push_back({.name = "I1_header_only", .format = Format::DollarI, .bytes = DollarI1(7, jan, u"", 24),
                 .path = u"", .size = 7});
    // $I version 2
    c.push_back({.name = "I2_length_prefixed_path", .format = Format::DollarI,
                 .bytes = DollarI2(5 * kGiB, jul, kLong300), .path = kLong300, .size = 5 * kGiB, .utc = jul,
                 .local = jul + 2 * kHour, .version = 2});
    // The stored count of 1000 units runs past the file; the path is still read up to the end of
    // the file, with a note.
    c.push_back({.name = "I2_length_past_file_cut_at_end", .format = Format::DollarI,
                 .bytes = DollarI2(3, jan, u"D:\\x.bin", 1000), .path = u"D:\\x.bin",
                 .reason = "past the end of the file"});
    c.push_back({.name = "I2_huge_length", .format = Format::DollarI,
                 .bytes = DollarI2(3, jan, u"D:\\y", 0xFFFFFFFFu), .path = u"D:\\y",
                 .reason = "past the end of the file"});
    // The count of 4 is taken over the longer path, so the path is expected as "D:\f", with no
    // note.
    c.push_back({.name = "I2_length_shorter_than_path", .format = Format::DollarI,
                 .bytes = DollarI2(3, jan, u"D:\\folder\\z", 4), .path = u"D:\\f"});
    c.push_back({.name = "I2_without_length", .format = Format::DollarI,
                 .bytes = DollarI1(9, jan, u"", 26), .size = 9});
    // The 26 bytes are the header plus two zero bytes. Once the version becomes 2, those two bytes
    // are too few for the 4-byte count.
    c.back().bytes[0] = std::byte{2};
    c.back().reason = "without its path length";
    // Times from the volume at the ends of their range: no overflow, unknown or unmoved.
    c.push_back({.name = "I2_time_before_1601_is_unknown", .format = Format::DollarI,
                 .bytes = DollarI2(3, INT64_MIN, u"C:\\a"), .utc = 0, .local = 0,
                 .reason = "before 1601"});
    c.push_back({.name = "I1_time_at_the_end_of_the_range", .format = Format::DollarI,
                 .bytes = DollarI1(3, INT64_MAX, u"C:\\a"), .utc = INT64_MAX, .local = INT64_MAX});
    // $I of other versions or too short
    c.push_back({.name = "I_version_3_skipped", .format = Format::DollarI,
                 .bytes = DollarI2(3, jan, u"C:\\a", std::nullopt, 3), .records = 0, .reason = "unknown version 3"});
    c.push_back({.name = "I_version_0_skipped", .format = Format::DollarI,
                 .bytes = DollarI2(3, jan, u"C:\\a", std::nullopt, 0), .records = 0, .reason = "unknown version 0"});
    c.push_back({.name = "I_too_short", .format = Format::DollarI,
                 .bytes = std::vector<std::byte>(20, std::byte{0}), .records = 0, .reason = "too short"});
    // The version is 1, but the 20 bytes are four short of the header.
    c.back().bytes[0] = std::byte{1};
    c.push_back({.name = "I_empty", .format = Format::DollarI, .bytes = {}, .records = 0, .reason = "too short"});

    // INFO2
    c.push_back({.name = "INFO2_wide_records", .format = Format::Info2,
                 .bytes = Info2(800, {{"C:\\docs\\A.TXT", u"C:\\docs\\a.txt", 7, 2, jul, 4000000000u},
                                      {"C:\\old", u"C:\\old\\", 8, 2, jan, 0}}),
                 .records = 2, .path = u"C:\\docs\\a.txt", .size = 4000000000u, .utc = jul,
                 .local = jul + kHour, .number = 7, .drive = 2, .data_name = u"Dc7.txt"});
    // INT64_MIN + 1 lies before 1601, so the time is stored as unknown (0) instead of overflowing
    // during conversion.
    c.push_back({.name = "INFO2_time_before_1601_is_unknown", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\a.txt", 7, 2, INT64_MIN + 1, 1}}), .utc = 0, .local = 0});
    c.push_back({.name = "INFO2_time_at_the_end_of_the_range", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\a.txt", 7, 2, INT64_MAX, 1}}), .utc = INT64_MAX,
                 .local = INT64_MAX});
    c.push_back({.name = "INFO2_folder_item_has_no_extension", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\docs\\a.txt", 7}, {"", u"C:\\my.dir\\", 8, 0}}), .records = 2,
                 .check = 1, .path = u"C:\\my.dir\\", .number = 8, .drive = 0, .data_name = u"Da8"});
    // 280-byte records carry no wide path, so the ANSI field is decoded as Windows-1252. 0x80
    // becomes the euro sign and 0x9C becomes œ, while 0x81, which has no assignment, is kept as
    // U+0081.
    c.push_back({.name = "INFO2_short_records_use_cp1252_path", .format = Format::Info2,
                 .bytes = Info2(280, {{"C:\\Caf\xE9 \x80 \x9C\x81.txt", u"", 3, 3, jan, 12}}),
                 .path = u"C:\\Caf\u00E9 \u20AC \u0153\u0081.txt", .size = 12, .number = 3, .drive = 3,
                 .data_name = u"Dd3.txt"});
    c.push_back({.name = "INFO2_path_fills_field_without_zero", .format = Format::Info2,
                 .bytes = Info2(800, {{"", kFull260 + u"ZZ"}}), .path = kFull260});
    c.push_back({.name = "INFO2_paths_trimmed", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"  C:\\t.txt\t\r "}}), .path = u"C:\\t.txt"});
    c.push_back({.name = "INFO2_ansi_path_trimmed", .format = Format::Info2,
                 .bytes = Info2(280, {{" C:\\t.txt  ", u""}}), .path = u"C:\\t.txt"});
    c.push_back({.name = "INFO2_drive_beyond_Z_has_no_data_name", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\q.txt", 1, 26}}), .drive = 26,
                 .data_name = std::optional<std::optional<std::u16string>>{std::in_place}});
    // Cutting at 1110 bytes ends the second record ten bytes into its wide path, so five units
    // survive.
    c.push_back({.name = "INFO2_last_record_zero_filled", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\one"}, {"", u"C:\\two.txt", 9, 2, jan, 5}}, 20 + 800 + 280 + 10),
                 .records = 2, .check = 1, .path = u"C:\\tw", .size = 5, .number = 9,
                 .reason = "cut short"});
    c.push_back({.name = "INFO2_header_only_is_empty_bin", .format = Format::Info2,
                 .bytes = Info2(800, {}), .records = 0});
    c.push_back({.name = "INFO2_record_size_0_stops", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\a"}}), .records = 0, .reason = "record size 0",
                 .stopped = true});
    // Zeroing bytes 12 and 13 turns the stored record size 800 (0x0320) into 0.
    c.back().bytes[12] = std::byte{0}, c.back().bytes[13] = std::byte{0};
    c.push_back({.name = "INFO2_record_size_beyond_file_stops", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\a"}}), .records = 0, .reason = "does not fit",
                 .stopped = true});
    c.back().bytes[14] = std::byte{1};  // 800 + 65536
    c.push_back({.name = "INFO2_record_size_too_small_stops", .format = Format::Info2,
                 .bytes = Info2(800, {{"", u"C:\\a"}}), .records = 0, .reason = "smaller than",
                 .stopped = true});
    // The record size becomes 100, less than the 280 bytes of fixed fields that Info2 writes per
    // record.
    c.back().bytes[12] = std::byte{100}, c.back().bytes[13] = std::byte{0};
    c.push_back({.name = "INFO2_shorter_than_header", .format = Format::Info2,
                 .bytes = std::vector<std::byte>(10), .records = 0, .reason = "too short", .stopped = true});

    // .trashinfo
    c.push_back({.name = "Trash_basic_summer", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=/media/usb/photos/caf%C3%A9%20one.jpg\n"
                               "DeletionDate=2024-07-15T14:00:00\n"),
                 .path = u"/media/usb/photos/caf\u00E9 one.jpg", .size = std::optional<std::optional<uint64_t>>{std::in_place},
                 .utc = jul, .local = jul + 2 * kHour});
    // 13:00 in Berlin winter is 12:00 UTC, the same instant as jan. %25 decodes to a literal %,
    // and the Path under [Other] is ignored.
    c.push_back({.name = "Trash_relative_crlf_comments_winter", .format = Format::Trash,
                 .bytes = Text("# made by hand\r\n\r\n[Trash Info]\r\nDeletionDate=2024-01-15T13:00:00\r\n"
                               "Path=photos/a%25b.png\r\n[Other]\r\nPath=/elsewhere\r\n"),
                 .path = u"photos/a%b.png", .utc = jan, .local = jan + kHour});
    c.push_back({.name = "Trash_first_path_wins", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=first\nPath=second\nDeletionDate=2024-01-15T13:00:00\n"),
                 .path = u"first"});
    c.push_back({.name = "Trash_without_group", .format = Format::Trash,
                 .bytes = Text("Path=/a\nDeletionDate=2024-01-15T13:00:00\n"), .records = 0,
                 .reason = "without a [Trash Info] group"});
    c.push_back({.name = "Trash_path_in_other_group_only", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nDeletionDate=2024-01-15T13:00:00\n[Desktop Entry]\nPath=/a\n"),
                 .records = 0, .reason = "without a Path"});
    c.push_back({.name = "Trash_bad_escape", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=/a%G1\n"), .records = 0, .reason = "malformed escape"});
    c.push_back({.name = "Trash_escape_cut_at_end", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=/a%4"), .records = 0, .reason = "malformed escape"});
    c.push_back({.name = "Trash_nul_in_path", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=/a%00/../../etc\n"), .records = 0, .reason = "NUL"});
    c.push_back({.name = "Trash_without_date", .format = Format::Trash, .bytes = Text("[Trash Info]\nPath=x\n"),
                 .path = u"x", .utc = 0, .local = 0, .reason = "without a DeletionDate"});
    // February 30 does not exist, so the date is rejected and the time stays unknown while the
    // path is kept.
    c.push_back({.name = "Trash_impossible_date", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=x\nDeletionDate=2024-02-30T10:00:00\n"), .path = u"x",
                 .utc = 0, .local = 0, .reason = "malformed DeletionDate"});
    // A trailing Z zone marker makes the date malformed; only the UTC value is checked.
    c.push_back({.name = "Trash_date_with_zone_suffix", .format = Format::Trash,
                 .bytes = Text("[Trash Info]\nPath=x\nDeletionDate=2024-01-15T13:00:00Z\n"), .path = u"x",
                 .utc = 0, .reason = "malformed DeletionDate"});
    return c;
}

// Parameterised over Cases(). SetUpTestSuite fixes the zone once before any case runs, because the
// expected local times assume the Berlin rule.
class RecycleIndex : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { UseBerlinTime(); }
};

std::vector<IndexRecord> Parse(const Case& c, std::string& notes, bool& stopped) {
    std::vector<IndexRecord> out;
    if (c.format == Format::Info2) {
        auto r = ParseInfo2(c.bytes, c.info2_offset);
        for (auto& n : r.notes) notes += n + "\n";
        stopped = r.stopped;
        return r.records;
    }
    auto r = c.format == Format::DollarI ? ParseDollarI(c.bytes) : ParseTrashInfo(c.bytes);
    notes = r.reason;
    stopped = false;
    if (r.record) out.push_back(*r.record);
    return out;
}

TEST_P(RecycleIndex, Parses) {
    const Case& c = GetParam();
    std::string notes;
    bool stopped = false;
    const auto records = Parse(c, notes, stopped);
    // ASSERT ends the case on a wrong count, so records.at(c.check) below never reads past the
    // end.
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(stopped, c.stopped);
    // An empty expected reason demands no notes at all, so a parser that adds an unexpected note
    // fails the case.
    if (c.reason.empty())
        EXPECT_EQ(notes, "");
    else
        EXPECT_NE(notes.find(c.reason), std::string::npos) << notes;
    if (c.records == 0) return;
    const IndexRecord& r = records.at(c.check);
    if (c.path) {
        EXPECT_EQ(r.original_path, *c.path);
    }
    if (c.size) {
        EXPECT_EQ(r.size, *c.size);
    }
    if (c.utc) {
        EXPECT_EQ(r.deleted_utc, *c.utc);
    }
    if (c.local) {
        EXPECT_EQ(r.deleted_local, *c.local);
    }
    if (c.version) {
        EXPECT_EQ(r.version, *c.version);
    }
    if (c.number) {
        EXPECT_EQ(r.record_number, *c.number);
    }
    if (c.drive) {
        EXPECT_EQ(r.drive_number, *c.drive);
    }
    if (c.data_name) {
        EXPECT_EQ(Info2DataFileName(r), *c.data_name);
    }
}

// The last argument names each instance after its case. gtest accepts only letters, digits and
// underscores in those names, so the case names use underscores.
INSTANTIATE_TEST_SUITE_P(Crafted, RecycleIndex, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same summer instant: a $I item shows the offset of its own date, an INFO2 item the
// offset in force now (here winter).  The hour between them is how both bins have always
// been shown.
TEST(RecycleIndexTimes, DollarIUsesItsDateInfo2TheCurrentOffset) {
    UseBerlinTime();
    const int64_t instant = FT(2024, 7, 1, 10);
    const auto i = ParseDollarI(DollarI1(1, instant, u"C:\\a.txt"));
    const auto info2 = ParseInfo2(Info2(800, {{"", u"C:\\a.txt", 1, 2, instant, 1}}), 3600);
    ASSERT_TRUE(i.record);
    ASSERT_EQ(info2.records.size(), 1u);
    EXPECT_EQ(i.record->deleted_utc, info2.records[0].deleted_utc);
    EXPECT_EQ(i.record->deleted_local - info2.records[0].deleted_local, kHour);
}

// With EXPECT rather than ASSERT, the Berlin rule is restored even when the check fails, so later
// tests keep their zone.
TEST(RecycleIndexTimes, CurrentOffsetFollowsTheZone) {
    setenv("TZ", "UTC-5", 1);  // POSIX sign: five hours east of UTC, no daylight saving
    tzset();
    EXPECT_EQ(CurrentUtcOffsetSeconds(), 5 * 3600);
    UseBerlinTime();
}

// The sink collects every log line into the local vector. It is removed before the asserts, so a
// failing ASSERT cannot leave it pointing at a vector that no longer exists.
TEST(RecycleIndexLog, SkippedItemsReachTheLog) {
    std::vector<std::string> lines;
    undelix::SetLogSink([](const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                        &lines);
    // Version 7 is skipped with one log line. The 10-byte INFO2 is shorter than its 20-byte header
    // and logs the other line.
    ParseDollarI(DollarI2(3, 0, u"C:\\a", std::nullopt, 7));
    ParseInfo2(std::vector<std::byte>(10), 0);
    undelix::SetLogSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("unknown version 7"), std::string::npos);
    EXPECT_NE(lines[1].find("INFO2"), std::string::npos);
}

}  // namespace
