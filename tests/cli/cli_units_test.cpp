// The parts of undelix-cli that need no volume: the command line, the selection record,
// JSON text, the destination guard and the library loader.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "cli_format.h"
#include "cli_options.h"
#include "fixtures.h"
#include "host_checks.h"
#include "listing_order.h"
#include "source_checks.h"
#include "undelfs_loader.h"

// Packed record fields go to the test macros by value: a reference to one may be misaligned.
template <typename T>
static T Val(T v) { return v; }

using namespace undelix::cli;
namespace fs = std::filesystem;

namespace {

// Times count 100 ns ticks from 1601-01-01: ParseDate gives 0 for that date, and this constant
// moves a Unix-based count onto that scale.
constexpr int64_t kUnixEpoch = 116444736000000000LL;
// This is one second in those 100 ns ticks.
constexpr int64_t kSecond = 10000000;

// When ok is false, the parse must fail with a message. The options are returned either way, so
// callers can inspect them after a success.
CliOptions Parse(std::vector<std::string> args, bool ok = true) {
    CliOptions o;
    std::string error;
    EXPECT_EQ(ParseCommandLine(args, o, error), ok) << error;
    if (!ok) {
        EXPECT_FALSE(error.empty());
    }
    return o;
}

TEST(CliOptions, SelectionBecomesTheEnumOptionsRecord) {
    // "disk.img@2" is split into the source and partition 2. Every other filter lands in o.sel and
    // reaches the enum record through BuildEnumOptions.
    const CliOptions o = Parse({"list", "disk.img@2", "--deleted", "--mask", "*.jpg", "--min-quality", "50",
                                "--date", "created", "--from", "2024-01-02", "--to", "2024-01-03", "--size-from",
                                "4K", "--size-to=1.5M", "--attr", "hidden,!system,!dir", "--streams", "-r"});
    EXPECT_EQ(o.source, "disk.img");
    EXPECT_EQ(o.partition, 2);
    const std::u16string mask = u"*.jpg", path;
    // The fourth argument, 5, comes out as lParentFolderID. The path argument is empty, so no
    // parent folder path is set.
    const _EnumOptions e = BuildEnumOptions(o.sel, mask, path, 5, -1);
    EXPECT_EQ(Val(e.cbSize), UNDELFS_ENUMOPTIONS_SIZE);
    // --deleted keeps et_deleted and drops et_nondeleted. et_musthavevalidfilename stays on in
    // every mode shown here.
    EXPECT_EQ(Val(e.eEnumType), et_musthavevalidfilename | et_deleted);
    EXPECT_EQ(std::u16string(e.strWildMask), u"*.jpg");
    EXPECT_EQ(Val(e.wMinQuality), 50);
    EXPECT_EQ(Val(e.eDateType), dt_created);
    // 19724 days after 1970-01-01 is 2024-01-02. Days × 86400 s × 10^7 ticks, plus the 1601
    // offset, gives midnight of that day.
    const int64_t jan2 = (19724LL * 86400) * kSecond + kUnixEpoch;  // 2024-01-02 00:00
    EXPECT_EQ(Val(e.lDateFrom), jan2);
    // --to includes its whole day. Two days after Jan 2 minus one tick is 2024-01-03
    // 23:59:59.9999999.
    EXPECT_EQ(Val(e.lDateTo), jan2 + 2 * 86400 * kSecond - 1);  // the whole of 2024-01-03
    EXPECT_EQ(Val(e.lSizeFrom), 4096);
    // 1.5M is 1.5 × 1048576 = 1572864, so the suffixes count in powers of 1024.
    EXPECT_EQ(Val(e.lSizeTo), 1572864);
    // Every attribute named in --attr goes into eCheckFlags, with or without '!'. Only those
    // without '!' are also set in eFileFlags, so here hidden must be set and system and directory
    // must be clear.
    EXPECT_EQ(Val(e.eCheckFlags), ff_hidden | ff_system | ff_directory);
    EXPECT_EQ(Val(e.eFileFlags), ff_hidden);
    EXPECT_EQ(Val(e.enumalternatedatastreams), 1);
    EXPECT_EQ(Val(e.bRecurseFolders), 1);
    // An empty path gives a null parent path, not an empty string.
    EXPECT_EQ(Val(e.strParentFolderPath), nullptr);
    EXPECT_EQ(Val(e.lParentFolderID), 5);

    // Defaults: both states, no filters, every name.
    const CliOptions d = Parse({"list", "disk.img"});
    const _EnumOptions n = BuildEnumOptions(d.sel, u"", u"", -1, -1);
    // With neither --deleted nor --existing, both deleted and present items are enumerated.
    EXPECT_EQ(Val(n.eEnumType), et_musthavevalidfilename | et_deleted | et_nondeleted);
    // An empty mask becomes "*", so every name matches.
    EXPECT_EQ(std::u16string(n.strWildMask), u"*");
    // -1 marks an unset bound, here for both date and size.
    EXPECT_EQ(Val(n.lDateFrom), -1);
    EXPECT_EQ(Val(n.lSizeFrom), -1);
    EXPECT_EQ(Val(n.lSizeTo), -1);
    EXPECT_EQ(Val(n.eCheckFlags), 0);
    EXPECT_EQ(d.partition, -1);

    // One date bound alone leaves the other open.
    const CliOptions f = Parse({"list", "disk.img", "--from", "2024-01-02 10:30"});
    const _EnumOptions fe = BuildEnumOptions(f.sel, u"", u"", 5, -1);
    // 10:30 adds 10 × 3600 + 30 × 60 = 37800 seconds to midnight.
    EXPECT_EQ(Val(fe.lDateFrom), jan2 + (10 * 3600 + 30 * 60) * kSecond);
    // With no --to, the upper date bound is INT64_MAX.
    EXPECT_EQ(Val(fe.lDateTo), INT64_MAX);
}

TEST(CliOptions, RecoverTakesItsDestinationFromTo) {
    // For recover, --to is the destination, while --date-to is the date bound. Repeated --entry
    // values are kept in order.
    const CliOptions o = Parse({"recover", "d.img", "--to", "out", "--date-to", "2024-01-02", "--entry", "/a/b",
                                "--entry", "c", "--all-files", "--preserve-times", "--partition", "3"});
    EXPECT_EQ(o.to, "out");
    EXPECT_EQ(o.partition, 3);
    // A positive date_to shows that --date-to was read as a date and not taken for the
    // destination.
    EXPECT_GT(o.sel.date_to, 0);
    EXPECT_EQ(o.entries, (std::vector<std::string>{"/a/b", "c"}));
    EXPECT_TRUE(o.all_files);
    EXPECT_TRUE(o.preserve_times);
    const CliOptions c = Parse({"cat", "d.img", "/x/y.txt", "--stream", "meta"});
    // For cat, the argument after the source is the entry to read.
    EXPECT_EQ(c.entry, "/x/y.txt");
    EXPECT_EQ(c.stream, "meta");
    // --help is accepted even though no source is given.
    EXPECT_TRUE(Parse({"list", "--help"}).help);
}

TEST(CliOptions, UsageErrors) {
    // The cases include: no arguments, an unknown command, missing or extra sources, a missing
    // ENTRY, an option with no value, an unknown option, quality above 100 or not a number, an
    // unknown size suffix, a negative size, reversed size and date ranges, an impossible date and
    // hour, an unknown attribute, a negative partition, an entry together with --id, and a
    // malformed id.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate", "d.img"},
        {"list"},
        {"list", "a.img", "b.img"},
        {"cat", "d.img"},
        {"recover", "d.img"},
        {"list", "d.img", "--mask"},
        {"list", "d.img", "--bogus"},
        {"list", "d.img", "--min-quality", "101"},
        {"list", "d.img", "--min-quality", "ten"},
        {"list", "d.img", "--size-from", "12Q"},
        {"list", "d.img", "--size-from", "-5"},
        {"list", "d.img", "--size-from", "2M", "--size-to", "1M"},
        {"list", "d.img", "--date", "born"},
        {"list", "d.img", "--from", "2024-02-30"},
        {"list", "d.img", "--from", "2024-01-02 25:00"},
        {"list", "d.img", "--from", "2024-03-01", "--to", "2024-02-01"},
        {"list", "d.img", "--attr", "hidden,shiny"},
        {"list", "d.img", "--partition", "-1"},
        {"cat", "d.img", "x", "--id", "5"},
        {"cat", "d.img", "--id", "5:x"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        // Parse's own EXPECTs do the checking: the parse must return false and leave a non-empty
        // message.
        Parse(args, false);
    }
}

// Each case gives the phrase the message must contain. Misspelled commands and options get the
// nearest known word.
TEST(CliOptions, EachUsageErrorSaysWhatIsWrongInOneLine) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"lsit", "d.img"}, "did you mean 'list'?"},
        {{"recovr", "d.img"}, "did you mean 'recover'?"},
        {{"list", "d.img", "--mak", "*.jpg"}, "did you mean --mask?"},
        {{"list", "d.img", "--entry", "/a"}, "--entry does not apply to list"},
        {{"cat", "d.img", "/a", "--mask", "*.txt"}, "--mask does not apply to cat"},
        {{"info", "d.img", "-r"}, "-r does not apply to info"},
        {{"list", "d.img", "--path", "/a", "--all-deleted"}, "--path and --all-deleted"},
        {{"list", "d.img", "--lost", "--all-deleted"}, "--all-deleted and --lost"},
        {{"list", "d.img", "--deleted", "--existing"}, "--deleted and --existing exclude each other"},
        {{"recover", "d.img", "-o", "out", "--entry", "/a", "--all-deleted"}, "does not go with --all-deleted"},
        // The destination written as a date bound, as list's help has it.
        {{"recover", "d.img", "--from", "2024-01-01", "--to", "2026-12-31"}, "--date-to"},
        {{"recover", "d.img", "--date", "created", "-o", "2026-12-31"}, "looks like a date"},
        {{"recover", "d.img", "--from", "2024-01-01", "--to", "2026-12-31", "-o", "out"}, "destination is given twice"},
        {{"recover", "d.img", "-o"}, "-o needs a value"},
        {{"list", "d.img", "-rx"}, "unknown option -x (in -rx)"},
        {{"list", "d.img", "--json=yes"}, "--json takes no value"},
        {{"list", "d.img", "--mask", "a", "--path", "/x", "--path", "/y"}, "--path is given twice"},
        {{"list", "d.img", "--mask", ",;"}, "empty mask"},
        {{"list", "a.img", "b.img"}, "'b.img' is extra"},
        {{"cat", "d.img"}, "needs an ENTRY"},
        {{"list", "d.img", "--codepage", "1250"}, "not one of 437, 850, 852, 866, 1252"},
        {{"list", "d.img", "--codepage", "latin"}, "is not a whole number"},
        {{"info", "d.img", "--codepage", "850"}, "--codepage does not apply to info"},
        {{"list", "d.img", "--skip-existing"}, "--skip-existing does not apply to list"},
        {{"cat", "d.img", "/a", "--include-zero-quality"}, "--include-zero-quality does not apply to cat"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        CliOptions o;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, o, error));
        // The message must contain the phrase and have no newline, so it fits on one terminal
        // line.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // TryHelp names the command's own help when a command is given, and the general help
    // otherwise.
    EXPECT_EQ(TryHelp("list"), "Try 'undelix-cli list --help'");
    EXPECT_EQ(TryHelp(""), "Try 'undelix-cli --help'");
    // ClosestWord picks the candidate nearest to the typo. It returns "" when none is close
    // enough, as for "zzz".
    EXPECT_EQ(ClosestWord("partitons", {"info", "partitions", "list"}), "partitions");
    EXPECT_EQ(ClosestWord("zzz", {"info", "partitions", "list", "cat"}), "");
}

TEST(CliOptions, ConventionalFormsAreAccepted) {
    // Bundled flags, a value glued to its short option, "--" before a name that starts with '-'.
    const CliOptions b = Parse({"recover", "-rq", "-oout", "d.img", "--deleted"});
    EXPECT_TRUE(b.sel.recursive);
    EXPECT_TRUE(b.quiet);
    EXPECT_EQ(b.to, "out");
    // "--" ends option parsing, so a name starting with '-' is taken as the ENTRY.
    const CliOptions dd = Parse({"cat", "d.img", "--", "-odd-name.txt"});
    EXPECT_EQ(dd.entry, "-odd-name.txt");
    EXPECT_EQ(Parse({"recover", "d.img", "--output=dir"}).to, "dir");
    EXPECT_EQ(Parse({"recover", "d.img", "--to", "dir"}).to, "dir");
    // In a bundle, -o as the last letter takes the next argument as its value.
    EXPECT_EQ(Parse({"recover", "d.img", "-ro", "dir"}).to, "dir");
    // A date bound and a destination side by side.
    const CliOptions r = Parse({"recover", "d.img", "--from", "2024-01-01", "--date-to", "2024-02-01", "-o", "2024-x"});
    // A destination that starts like a date is still taken as the destination when it is given
    // with -o.
    EXPECT_EQ(r.to, "2024-x");
    EXPECT_GT(r.sel.date_to, r.sel.date_from);
    // Masks add up, ',' separating as ';' does.
    EXPECT_EQ(Parse({"list", "d.img", "--mask", "*.jpg", "--mask", "*.png,*.gif"}).sel.mask, "*.jpg;*.png;*.gif");
    // -h: sizes for a list of a source; help elsewhere.
    const CliOptions h = Parse({"list", "d.img", "-rh"});
    EXPECT_TRUE(h.human);
    EXPECT_FALSE(h.help);
    EXPECT_TRUE(Parse({"list", "-h"}).help);
    EXPECT_TRUE(Parse({"info", "d.img", "-h"}).help);
    EXPECT_TRUE(Parse({"-V"}).version);
    EXPECT_TRUE(Parse({"--version"}).version);
    // Identities as --json prints them.
    const CliOptions id = Parse({"recover", "d.img", "-o", "x", "--id", "132:64", "--id", "70"});
    ASSERT_EQ(id.ids.size(), 2u);
    EXPECT_EQ(id.ids[0].id, 132);
    EXPECT_EQ(id.ids[0].idx, 64);
    EXPECT_EQ(id.ids[1].id, 70);
    EXPECT_FALSE(id.ids[1].idx.has_value());
    // Negative numbers are accepted on both sides of the ':'.
    EXPECT_EQ(ParseEntryId("-2:-1")->idx, -1);
    // Recovery's own switches, and the code page of FAT short names wherever a volume is read.
    const CliOptions rec = Parse({"recover", "d.img", "-o", "x", "--skip-existing", "--include-zero-quality", "--codepage", "850"});
    EXPECT_TRUE(rec.skip_existing);
    EXPECT_TRUE(rec.include_zero_quality);
    EXPECT_EQ(rec.codepage, 850);
    EXPECT_EQ(Parse({"cat", "d.img", "/a", "--codepage=1252"}).codepage, 1252);
    // When --codepage is not given, it is 0.
    EXPECT_EQ(Parse({"list", "d.img"}).codepage, 0);
    const CliOptions c = Parse({"cat", "d.img", "--id", "67:1", "--force"});
    // --id takes the place of a positional ENTRY, so entry stays empty.
    EXPECT_TRUE(c.entry.empty());
    EXPECT_TRUE(c.force);
}

TEST(CliOptions, SizesDatesAndVolumePaths) {
    // Both k and K mean 1024. A fraction is scaled before rounding, so 0.5K is 512.
    EXPECT_EQ(ParseSize("0"), 0);
    EXPECT_EQ(ParseSize("300"), 300);
    EXPECT_EQ(ParseSize("4k"), 4096);
    EXPECT_EQ(ParseSize("2G"), 2LL << 30);
    EXPECT_EQ(ParseSize("0.5K"), 512);
    // A suffix with no number, or a result that would overflow, gives nullopt instead of a size.
    EXPECT_EQ(ParseSize("K"), std::nullopt);
    EXPECT_EQ(ParseSize("99999999999T"), std::nullopt);
    // 1601-01-01 is the zero point of the tick scale.
    EXPECT_EQ(ParseDate("1601-01-01", false), 0);
    // 2024 is a leap year, so Feb 29 23:59:59 is exactly one second before Mar 1.
    EXPECT_EQ(ParseDate("2024-02-29T23:59:59", false), ParseDate("2024-03-01", false).value() - kSecond);
    // 2023 has no Feb 29, so this date is refused.
    EXPECT_EQ(ParseDate("2023-02-29", false), std::nullopt);
    // Anything after a valid date makes the whole text invalid.
    EXPECT_EQ(ParseDate("2024-01-02x", false), std::nullopt);

    const std::u16string root = u"C:\\";
    // A leading '/' or a drive letter is replaced by the volume root, and '/' becomes '\'. A
    // trailing separator is added when the last argument is true.
    EXPECT_EQ(VolumePath("/DOCS/Archive", root, true), u"C:\\DOCS\\Archive\\");
    EXPECT_EQ(VolumePath("X:\\DOCS\\", root, true), u"C:\\DOCS\\");
    // Repeated separators collapse into one. With false, a trailing separator is dropped, so
    // "a.txt/" ends in "a.txt".
    EXPECT_EQ(VolumePath("docs//a.txt/", root, false), u"C:\\docs\\a.txt");
    EXPECT_EQ(VolumePath("/", root, true), u"C:\\");
    // With an empty root and an empty path, the result is empty.
    EXPECT_EQ(VolumePath("", u"", false), u"");
}

TEST(CliFormat, JsonTextIsEscapedAndTimesAreIsoOrNull) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(JsonString("\xc3\x9c"), "\"\xc3\x9c\"");
    // A time of 0 is written as null, meaning the time is not known.
    EXPECT_EQ(JsonTime(0), "null");
    // The local wall clock comes out as stored, whatever the zone.
    const int64_t t = (19724LL * 86400 + 10 * 3600 + 30 * 60 + 5) * kSecond + kUnixEpoch;
    // Only the first 20 characters are compared: the quote and the 19-character date-time, leaving
    // out any zone offset.
    EXPECT_EQ(JsonTime(t).substr(0, 20), "\"2024-01-02T10:30:05");

    _ItemData item{};
    item.lEntryID = 42;
    item.strFileName = u"a\"b.txt";
    item.strFullPath = u"C:\\a\"b.txt";
    item.strDataStreamName = u"meta";
    item.bisDeleted = 1;
    item.lStreamDataSize = 7;
    item.dwFileFlags = 0x22;
    // The test looks for each field as a substring, so the order of fields is not tested. The
    // times are null because none was set.
    const std::string j = ItemJson(item);
    for (const char* field : {"\"id\":42", "\"idx\":", "\"parent_id\":", "\"parent_idx\":", "\"name\":\"a\\\"b.txt\"",
                              "\"stream\":\"meta\"", "\"folder\":\"\"", "\"path\":", "\"dir\":false", "\"deleted\":true",
                              "\"size\":7", "\"quality\":", "\"created\":null", "\"modified\":null", "\"accessed\":null",
                              "\"attributes\":[\"hidden\",\"archive\"]"})
        EXPECT_NE(j.find(field), std::string::npos) << field << " in " << j;
    // A stream is added to the path after a ':'.
    EXPECT_EQ(ItemPath(item), "C:\\a\"b.txt:meta");

    // A name that carries terminal escape sequences is shown defused in the table.
    item.strFullPath = u"C:\\evil\x1b]0;owned\x07\u009b2J\u00e9.txt";
    item.strDataStreamName = nullptr;
    const std::string row = ItemRow(item);
    EXPECT_EQ(row.find('\x1b'), std::string::npos);
    EXPECT_EQ(row.find('\x07'), std::string::npos);
    EXPECT_EQ(row.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(row.find("C:\\evil?]0;owned??2J\xc3\xa9.txt"), std::string::npos) << row;
}

TEST(CliFormat, ItemJsonWritesVolumeTextsAsTheirUtf8Escaped) {
    // Plain ASCII is copied eight units at a time and a path is joined from its folder and its
    // name as they were written: texts across those edges, each against the plain conversion.
    const std::u16string texts[] = {u"a",
                                    u"abcdefg",
                                    u"abcdefgh",
                                    u"abcdefghijklmnopq",
                                    u"abcdefg\"ijklmnop",
                                    u"abcdefgh\\ijklmnop",
                                    u"tab\there\x1f and\x7f",
                                    u"R\u00e9sum\u00e9 caf\u00e9 \u6f22\u5b57",
                                    u"smile \U0001F600 and \U0001F600",
                                    u"lone high \xd800",
                                    u"\xdc00 lone low",
                                    u"x\xd800y\xdc00z",
                                    u"ends in a separator\\"};
    // The expected text is the plain Utf8 conversion put through JsonString. With closing set, a
    // separator is added unless the text is empty or already ends in one.
    auto json = [](const std::u16string& text, bool closing) {
        std::string utf8 = Utf8(text.c_str());
        if (closing && !text.empty() && text.back() != u'\\') utf8 += '\\';
        return JsonString(utf8);
    };
    for (const std::u16string& name : texts) {
        // There are three folders: the root, a folder named after the text without a closing
        // separator, and the same folder with one.
        for (const std::u16string& folder : {std::u16string(u"C:\\"), u"C:\\" + name, u"C:\\" + name + u"\\"}) {
            // A file, a folder whose path closes with a separator and one whose path does not.
            for (const int form : {0, 1, 2}) {
                const bool dir = form > 0;
                // A separator is inserted between folder and name only when the folder lacks one.
                // Form 1 also closes the path with a separator, and form 2 does not.
                std::u16string full = folder + (folder.back() == u'\\' ? u"" : u"\\") + name + (form == 1 ? u"\\" : u"");
                _ItemData item{};
                item.strFileName = name.c_str();
                item.strFolder = folder.c_str();
                item.strFullPath = full.c_str();
                item.bisDirectory = dir;
                // What SortForListing would not have called joined, AppendItemJson must see itself.
                const bool sortable = form != 2 || name.back() != u'\\';
                for (const bool joined : {false, sortable}) {
                    std::string j;
                    AppendItemJson(j, item, joined);
                    // The expected JSON has the name as given, the folder closed with a separator,
                    // and a directory's path closed with one as well.
                    EXPECT_NE(j.find("\"name\":" + json(name, false) + ",\"stream\""), std::string::npos) << j;
                    EXPECT_NE(j.find("\"folder\":" + json(folder, true) + ",\"path\""), std::string::npos) << j;
                    EXPECT_NE(j.find("\"path\":" + json(full, dir) + ",\"dir\""), std::string::npos) << j;
                }
            }
        }
    }
    // A path that is not its folder's and its name is written as it stands.
    _ItemData moved{};
    moved.strFileName = u"abcdefghij";
    moved.strFolder = u"C:\\from\\";
    moved.strFullPath = u"C:\\from\\abcdefghiJ";
    // The path differs from folder plus name only in its last letter, so it must be written from
    // strFullPath and not rebuilt.
    EXPECT_NE(ItemJson(moved).find("\"path\":\"C:\\\\from\\\\abcdefghiJ\""), std::string::npos) << ItemJson(moved);
}

TEST(CliFormat, RowsAndRecordsShowWhatUsersAskFor) {
    // This is 2024-01-02 10:30:05, built from the same days, seconds and tick counts as above.
    const int64_t t = (19724LL * 86400 + 10 * 3600 + 30 * 60 + 5) * kSecond + kUnixEpoch;  // 2024-01-02 10:30:05
    _ItemData file{};
    file.strFullPath = u"C:\\a\\photo.jpg";
    file.strFileName = u"photo.jpg";
    file.lStreamDataSize = 1572864;
    file.wQuality = 99;
    file.lModifiedTime = t;
    file.lCreateTime = t - 86400 * kSecond;
    _ItemData folder{};
    folder.strFullPath = u"C:\\a";
    folder.bisDirectory = 1;
    folder.lFolderTotalSize = 4096;

    // Quality is for deleted files only.
    EXPECT_NE(ItemJson(file).find("\"quality\":null"), std::string::npos);
    EXPECT_NE(ItemJson(folder).find("\"quality\":null"), std::string::npos);
    // A folder's size comes from lFolderTotalSize.
    EXPECT_NE(ItemJson(folder).find("\"size\":4096"), std::string::npos);
    file.bisDeleted = 1;
    EXPECT_NE(ItemJson(file).find("\"quality\":99"), std::string::npos);
    // Once the file is deleted, its quality appears in both the JSON and the table row, where it
    // is followed by '%'.
    EXPECT_NE(ItemRow(file).find("99%"), std::string::npos);
    // A folder's path ends in "\" however the reader stores it.
    EXPECT_NE(ItemJson(folder).find("\"path\":\"C:\\\\a\\\\\""), std::string::npos) << ItemJson(folder);
    // The folder is stored as "C:\a" but is written as "C:\a\".
    EXPECT_EQ(ItemPath(folder), "C:\\a\\");

    // The time column follows --date, with seconds; -h sizes.
    EXPECT_NE(ItemRow(file).find("2024-01-02 10:30:05"), std::string::npos) << ItemRow(file);
    // A RowStyle holds the date field to show and whether sizes are human-readable.
    const RowStyle created{dt_created, true};
    EXPECT_NE(TableHeader(created).find("CREATED"), std::string::npos);
    // The created time is one day before the modified time, so this row shows 2024-01-01.
    EXPECT_NE(ItemRow(file, created).find("2024-01-01 10:30:05"), std::string::npos) << ItemRow(file, created);
    // With human sizes, 1572864 bytes is shown as "1.5 MiB". Without them, the exact byte count is
    // shown.
    EXPECT_NE(ItemRow(file, created).find("1.5 MiB"), std::string::npos) << ItemRow(file, created);
    EXPECT_NE(ItemRow(file).find("1572864"), std::string::npos);

    EXPECT_EQ(Count(1, "entry", "entries"), "1 entry");
    // Count uses the singular form only for 1, so 0 takes the plural.
    EXPECT_EQ(Count(0, "entry", "entries"), "0 entries");
}

TEST(CliFormat, TableRowsAreThePrintfColumnsAndTheDefusedPath) {
    // Rows are written by hand; the columns are defined by this format and the path by
    // Printable(ItemPath(...)).
    auto reference = [](const _ItemData& i, const RowStyle& style) {
        std::string when;
        // A time of 0 or less leaves the time column blank.
        if (i.lModifiedTime > 0) {
            // Ticks since 1601 are turned into Unix seconds and formatted in UTC, so a row shows
            // the stored wall clock unchanged.
            const time_t t = static_cast<time_t>((i.lModifiedTime - kUnixEpoch) / kSecond);
            std::tm tm{};
            ::gmtime_r(&t, &tm);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            when = buf;
        }
        char head[96], q[8] = "";
        // A quality is printed only for a deleted item.
        if (i.bisDeleted) std::snprintf(q, sizeof q, "%d%%", Val(i.wQuality));
        const std::string size = style.human ? HumanSize(i.lStreamDataSize) : std::to_string(Val(i.lStreamDataSize));
        // The columns are: the state, left-aligned in 8; the quality, right-aligned in 4 and blank
        // for folders; the size, right-aligned in 12 or "<dir>"; and the time, left-aligned in 19.
        // The defused path follows.
        std::snprintf(head, sizeof head, "%-8s %4s %12s  %-19s  ", i.bisDeleted ? "deleted" : "",
                      i.bisDirectory ? "" : q, i.bisDirectory ? "<dir>" : size.c_str(), when.c_str());
        return head + Printable(ItemPath(i));
    };
    struct Case {
        const char16_t *folder, *name, *full, *stream;
        bool dir, deleted;
        int32_t quality;
        int64_t size, modified;
    };
    const int64_t t = (19724LL * 86400 + 10 * 3600 + 30 * 60 + 5) * kSecond + kUnixEpoch;
    const Case cases[] = {
        {u"C:\\a\\", u"photo.jpg", u"C:\\a\\photo.jpg", nullptr, false, true, 99, 1572864, t},
        {u"C:\\", u"a", u"C:\\a", nullptr, true, false, 0, 0, 0},
        {u"C:\\", u"a", u"C:\\a\\", u"meta", true, true, 100, 0, t},
        {u"C:\\", u"q", u"C:\\q", u"zone", false, true, INT32_MIN, INT64_MAX, 61 * kSecond},
        {u"C:\\", u"q", u"C:\\q", nullptr, false, false, 7, -5, t},
        {u"C:\\ctl\x1b\x7f\\", u"\u0085\u009f\u00a0\u00e9", u"C:\\ctl\x1b\x7f\\\u0085\u009f\u00a0\u00e9", u"s\x07",
         false, true, 5, 12, t},
        {u"C:\\", u"\U0001F600 \xd800", u"C:\\\U0001F600 \xd800", nullptr, false, true, 50, 1, t},
        // No full path: the folder and the name, each converted on its own.
        {u"Orphans \xd83d", u"\xde00x", nullptr, nullptr, false, true, 1, 2, t},
        {u"Orphans\\", u"dir", u"", nullptr, true, true, 1, 2, t},
    };
    for (const Case& c : cases) {
        _ItemData i{};
        i.strFolder = c.folder;
        i.strFileName = c.name;
        i.strFullPath = c.full;
        i.strDataStreamName = c.stream;
        i.bisDirectory = c.dir;
        i.bisDeleted = c.deleted;
        i.wQuality = c.quality;
        i.lStreamDataSize = c.size;
        i.lModifiedTime = c.modified;
        for (const bool human : {false, true}) {
            const RowStyle style{dt_lastmodified, human};
            // Every case is checked against the reference with both raw and human sizes.
            EXPECT_EQ(ItemRow(i, style), reference(i, style));
        }
    }
}

TEST(CliFormat, ListingKeyPutsAFolderBeforeItsContents) {
    // Only the path, the folder flag and the stream are set, because the listing key is built from
    // these.
    auto item = [](const char16_t* path, bool dir, const char16_t* stream = nullptr) {
        _ItemData i{};
        i.strFullPath = path;
        i.bisDirectory = dir;
        i.strDataStreamName = stream;
        return i;
    };
    // In the order a listing must show them.
    const std::vector<_ItemData> want = {
        item(u"C:\\a", true),          item(u"C:\\a\\B.txt", false), item(u"C:\\a\\b.txt", false, u"notes"),
        item(u"C:\\a\\c\\", true),     item(u"C:\\a\\c\\z", false),  item(u"C:\\a b", false),
        item(u"C:\\a.txt", false),     item(u"C:\\Z", true),
    };
    // Each key must be strictly below the next. "C:\a\c\z" comes before "C:\a b", so the separator
    // ranks below ' '. "C:\Z" comes last although 'Z' is below 'a' in ASCII, so case is folded.
    for (size_t k = 1; k < want.size(); ++k)
        EXPECT_LT(ListingKey(want[k - 1]), ListingKey(want[k])) << k;
}

TEST(CliFormat, SortForListingOrdersAsTheFullKeysDo) {
    // Entries of folders and of their sub-folders interleave by name; equal keys keep their
    // order; a folder text may lack the closing separator; names may hold a backslash; a
    // record without a name has no path.
    struct Entry {
        const char16_t *folder, *name, *full;
        bool dir;
        const char16_t* stream;
    };
    const std::vector<Entry> entries = {
        {u"C:\\a\\", u"z.txt", u"C:\\a\\z.txt", false, nullptr},
        {u"C:\\a\\b\\", u"y", u"C:\\a\\b\\y", false, nullptr},
        {u"C:\\a\\", u"b", u"C:\\a\\b\\", true, nullptr},
        {u"C:\\a\\", u"B!", u"C:\\a\\B!", false, nullptr},
        {u"C:\\a\\", u"a", u"C:\\a\\a", false, nullptr},
        {u"C:\\a\\", u"A", u"C:\\a\\A", false, nullptr},
        {u"C:\\a\\", u"a", u"C:\\a\\a", false, u"s2"},
        {u"C:\\a\\", u"a", u"C:\\a\\a", false, u"S1"},
        {u"C:\\a\\b\\", u"\\x", u"C:\\a\\b\\\\x", false, nullptr},
        {u"C:\\a\\b", u"c", u"C:\\a\\b\\c", false, nullptr},
        {u"C:\\", u"a", u"C:\\a\\", true, nullptr},
        {u"Unknown Folder (9_1) ", u"\u00e9t\u00e9", u"Unknown Folder (9_1) \\\u00e9t\u00e9", false, nullptr},
        {u"C:\\a\\b\\c\\", u"d", u"C:\\a\\b\\c\\d", false, nullptr},
        {u"C:\\a\\b\\", u"", u"C:\\a\\b\\", false, nullptr},
        {nullptr, u"Unknown File (23_22)", nullptr, false, nullptr},
        {nullptr, u"Unknown File (24_1)", nullptr, false, u"ads"},
        {nullptr, u"Unknown File (23_21)", nullptr, false, u"ADS"},
        // Names compared by their first eight key bytes first: equal there, they differ later,
        // or not at all (case folded, so the first listed stays first).
        {u"C:\\p\\", u"IMG_0001.jpg", u"C:\\p\\IMG_0001.jpg", false, nullptr},
        {u"C:\\p\\", u"img_0001.JPG", u"C:\\p\\img_0001.JPG", false, nullptr},
        {u"C:\\p\\", u"IMG_00010.jpg", u"C:\\p\\IMG_00010.jpg", false, nullptr},
        {u"C:\\p\\", u"IMG_0001", u"C:\\p\\IMG_0001", false, nullptr},
        {u"C:\\p\\", u"IMG_0001", u"C:\\p\\IMG_0001", false, u"zone"},
        {u"C:\\p\\", u"IMG_0001.jp", u"C:\\p\\IMG_0001.jp", false, nullptr},
        {u"C:\\p\\", u"\u00e4rger_lang_b", u"C:\\p\\\u00e4rger_lang_b", false, nullptr},
        {u"C:\\p\\", u"\u00c4rger_lang_a", u"C:\\p\\\u00c4rger_lang_a", false, nullptr},
        {u"C:\\p\\", u"\u00c4rger_lang_b", u"C:\\p\\\u00c4rger_lang_b", false, nullptr},
        // Units of one, two and three bytes, surrogates among them: ordered as the units are.
        {u"C:\\p\\", u"\U0001F600b", u"C:\\p\\\U0001F600b", false, nullptr},
        {u"C:\\p\\", u"\U0001F600a", u"C:\\p\\\U0001F600a", false, nullptr},
        {u"C:\\p\\", u"\ue000", u"C:\\p\\\ue000", false, nullptr},
        {u"C:\\p\\", u"\u07ff", u"C:\\p\\\u07ff", false, nullptr},
        {u"C:\\p\\", u"\u0800", u"C:\\p\\\u0800", false, nullptr},
        {u"C:\\p\\", u"\xdc00 lone", u"C:\\p\\\xdc00 lone", false, nullptr},
        {u"C:\\p\\", u"\x7f", u"C:\\p\\\x7f", false, nullptr},
        // A name against the entries of a sub-folder whose name it starts, shares or ends
        // within the first eight bytes, and beyond them.
        {u"C:\\p\\", u"longfoldername", u"C:\\p\\longfoldername", false, nullptr},
        {u"C:\\p\\longfoldername\\", u"z", u"C:\\p\\longfoldername\\z", false, nullptr},
        {u"C:\\p\\", u"longfoldername", u"C:\\p\\longfoldername\\", true, nullptr},
        {u"C:\\p\\", u"longfoldernamf", u"C:\\p\\longfoldernamf", false, nullptr},
        {u"C:\\p\\", u"longfoldernam", u"C:\\p\\longfoldernam", false, nullptr},
        {u"C:\\p\\longfoldername\\deeper", u"a", u"C:\\p\\longfoldername\\deeper\\a", false, nullptr},
        {u"C:\\p\\", u"lo", u"C:\\p\\lo", false, nullptr},
        {u"C:\\p\\lo\\", u"ng", u"C:\\p\\lo\\ng", false, nullptr},
        {u"C:\\p\\", u"lo\x01ng", u"C:\\p\\lo\x01ng", false, nullptr},
        {u"C:\\p\\", u"lo\x01" u"a", u"C:\\p\\lo\x01" u"a", false, nullptr},
        {u"C:\\p\\", u"lo", u"C:\\p\\lo", false, u"s"},
        // Folders of one key under two texts, with keys of more than one byte a unit.
        {u"C:\\\u00c9t\u00e9\\", u"b", u"C:\\\u00c9t\u00e9\\b", false, nullptr},
        {u"C:\\\u00e9t\u00e9", u"a", u"C:\\\u00e9t\u00e9\\a", false, nullptr},
        {u"C:\\", u"\u00e9t\u00e9", u"C:\\\u00e9t\u00e9", false, nullptr},
        {u"C:\\\u00e9t\u00e9\\\u0416\\", u"c", u"C:\\\u00e9t\u00e9\\\u0416\\c", false, nullptr},
        {u"C:\\", u"\u00e9t\u00e9\u0416", u"C:\\\u00e9t\u00e9\u0416", false, nullptr},
        {u"C:\\", u"\u0416", u"C:\\\u0416", false, nullptr},
        // Folders whose paths do not close with a separator (as FAT has them).
        {u"C:\\p\\", u"lo", u"C:\\p\\lo", true, nullptr},
        {u"C:\\p", u"longfoldername", u"C:\\p\\longfoldername", true, nullptr},
    };
    // `extra`: entries that only the full keys order; with them the paths are not the folders'
    // and the names joined.
    auto run = [&](std::vector<Entry> extra) {
        // Only the run without extra entries has every path equal to its folder plus its name.
        const bool joined = extra.empty();
        extra.insert(extra.begin(), entries.begin(), entries.end());
        std::vector<_ItemData> data;
        for (const Entry& e : extra) {
            _ItemData i{};
            i.strFolder = e.folder;
            i.strFileName = e.name;
            i.strFullPath = e.full;
            i.bisDirectory = e.dir;
            i.strDataStreamName = e.stream;
            data.push_back(i);
        }
        std::vector<PItemData> items, want;
        for (auto& i : data) items.push_back(&i);
        want = items;
        // The stable sort by full ListingKey is the reference order. Items with equal keys must
        // also keep their input order in SortForListing's result.
        std::stable_sort(want.begin(), want.end(), [](PItemData a, PItemData b) { return ListingKey(*a) < ListingKey(*b); });
        // Only a listing whose every path was seen to be its folder's and its name may have
        // its paths written from those.
        EXPECT_EQ(SortForListing(items), joined);
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(items[k], want[k]) << (joined ? "by folder, " : "by full path, ") << k;
    };
    // All entries are joined here, so the order must come from folder and name.
    run({});
    // A path that is not its folder's and its name.
    run({{u"C:\\q\\", u"x", u"C:\\a\\b0", false, nullptr}});
    // A folder whose name ends with a separator and whose path does not close with another:
    // its key has lost the name's separator.
    run({{u"C:\\p\\", u"lo\\", u"C:\\p\\lo\\", true, nullptr}});
}

TEST(CliFormat, ZoneOffsetsAreRightAcrossADaylightSavingSwitch) {
    // The pointer tells an unset TZ from an empty one, so the test can restore the exact earlier
    // state.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // at() counts whole days and clock time as if they were UTC. JsonTime reads that count as
    // Berlin wall-clock time and adds the offset in force then.
    auto at = [](int64_t days, int h, int m) { return ((days * 86400) + h * 3600 + m * 60) * kSecond + kUnixEpoch; };
    // 2024-03-31: clocks go from 02:00 +01:00 to 03:00 +02:00; 2024-03-30 and 2024-04-01 are
    // whole days of one offset each.  Asked twice, so the second answer comes from the cache.
    const int64_t mar30 = 19812, mar31 = 19813, apr1 = 19814;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(JsonTime(at(mar30, 12, 0)), "\"2024-03-30T12:00:00+01:00\"");
        // 01:30 on the day of the switch is before it and takes +01:00. 03:30 is after it and
        // takes +02:00.
        EXPECT_EQ(JsonTime(at(mar31, 1, 30)), "\"2024-03-31T01:30:00+01:00\"");
        EXPECT_EQ(JsonTime(at(mar31, 3, 30)), "\"2024-03-31T03:30:00+02:00\"");
        EXPECT_EQ(JsonTime(at(apr1, 0, 0)), "\"2024-04-01T00:00:00+02:00\"");
    }
    // TZ is restored and tzset called again, so later tests in the process see the original zone.
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(CliFormat, TheScansLastProgressLineIsTheRealCount) {
    int64_t seen = 0;
    const struct {
        int32_t status;
        int64_t current, total, shown_current, shown_total;
    } steps[] = {{0, 4096, 8192, 4096, 8192}, {1, 0, 1000, 0, 1000}, {1, 999, 1000, 999, 1000}, {1, 1, 1, 1000, 1000}};
    for (const auto& s : steps) {
        int64_t c = s.current, t = s.total;
        // seen carries a value between calls. After totals of 1000, a final status-1 step of 1 of
        // 1 is shown as 1000 of 1000.
        RealScanCount(s.status, c, t, seen);
        EXPECT_EQ(c, s.shown_current);
        EXPECT_EQ(t, s.shown_total);
    }
    // For status 1, the line counts MFT records.
    EXPECT_NE(ProgressLine(1, 1000, 1000, 2.0).find("1000 of 1000 MFT records"), std::string::npos);
}

TEST(CliFormat, RecoverReportsFilesAndASummary) {
    // 1 MiB done in 0.5 s is 2.0 MiB/s. The remaining 2 MiB at that rate takes one second, shown
    // as "0:01".
    EXPECT_EQ(BulkProgressLine(3, 10, 1 << 20, 3 << 20, 0.5), "files 3 of 10  1.0 MiB of 3.0 MiB  2.0 MiB/s  0:01 left");
    // With no time elapsed, no rate is known, so the time left is shown as "--:--".
    EXPECT_NE(BulkProgressLine(0, 10, 0, 100, 0.0).find("--:-- left"), std::string::npos);
    // When all files and bytes are done, the time left is 0:00.
    EXPECT_EQ(BulkProgressLine(10, 10, 100, 100, 0.01), "files 10 of 10  100 B of 100 B  0 B/s  0:00 left");

    using nlohmann::json;
    SavedFile f{"C:\\a\\b.jpg", "/out/a/b(1).jpg", 42, 87, true, ""};
    const json ok = json::parse(SavedFileJson(f));
    // The whole object is compared, so a successful record with an empty error has no "error" key
    // at all.
    EXPECT_EQ(ok, json::parse(R"({"path":"C:\\a\\b.jpg","target":"/out/a/b(1).jpg","bytes":42,"quality":87,"ok":true})"));
    f.ok = false;
    f.quality = -1;
    f.error = "No space left on device";
    const json bad = json::parse(SavedFileJson(f));
    // A quality of -1 is written as null.
    EXPECT_TRUE(bad["quality"].is_null());
    EXPECT_EQ(bad["error"], "No space left on device");
    // RecoverSummaryJson takes seven counts. Those checked here are saved (first),
    // zero_quality_skipped (fourth), renamed (sixth) and bytes (last).
    const json sum = json::parse(RecoverSummaryJson({5, 1, 2, 2, 0, 3, 1000}));
    EXPECT_EQ(sum["saved"], 5);
    EXPECT_EQ(sum["zero_quality_skipped"], 2);
    EXPECT_EQ(sum["renamed"], 3);
    EXPECT_EQ(sum["bytes"], 1000);
}

TEST(SourceChecks, AMountedReadWriteSourceIsFound) {
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/my\\040stick rw,nosuid shared:2 - vfat /dev/sdb1 rw\n"
        "41 22 8:18 / /mnt/ro ro,relatime shared:3 - ntfs3 /dev/sdb2 ro\n"
        "short line\n";
    const struct {
        dev_t dev;
        const char* point;
    } cases[] = {{makedev(8, 17), "/media/my stick"}, {makedev(8, 18), ""}, {makedev(8, 33), ""}, {makedev(8, 1), "/"}};
    for (const auto& c : cases) {
        // Each case gets a fresh stream, because MountedReadWrite reads the mount table through to
        // the end.
        std::istringstream in(mountinfo);
        // The mount point comes back with "\040" decoded to a space. The short line is skipped.
        EXPECT_EQ(MountedReadWrite({c.dev}, in), c.point);
    }
}

TEST(HostChecks, DestinationInsideAMountedSourceVolumeIsFound) {
    std::istringstream mi(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/my\\040stick rw shared:2 - vfat /dev/sdb1 rw\n"
        "41 22 8:18 /sub /mnt/b rw shared:3 - ntfs3 /dev/sdb2 rw\n"
        "garbage line\n");
    const auto mounts = ParseMountInfo(mi);
    // Only the three well-formed lines become mounts.
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[1].mount_point, "/media/my stick");
    const std::set<dev_t> sdb1{makedev(8, 17)};
    EXPECT_EQ(MountHoldingDestination("/media/my stick/rescued/new", sdb1, mounts), "/media/my stick");
    // A destination equal to the mount point counts as inside it.
    EXPECT_EQ(MountHoldingDestination("/media/my stick", sdb1, mounts), "/media/my stick");
    // Containment is checked by whole path elements, so "/media/my sticker" is not under
    // "/media/my stick".
    EXPECT_EQ(MountHoldingDestination("/media/my sticker", sdb1, mounts), "");
    // /mnt/b is sdb2's mount, and sdb2 is not in the source devices.
    EXPECT_EQ(MountHoldingDestination("/mnt/b/x", sdb1, mounts), "");
    // A source mounted as / holds every destination.
    EXPECT_EQ(MountHoldingDestination("/home/user/out", {makedev(8, 1)}, mounts), "/");

    // The destination's own device.
    struct stat st {};
    ASSERT_EQ(::stat("/tmp", &st), 0);
    // A destination that does not exist yet is matched through its nearest existing ancestor, here
    // /tmp.
    EXPECT_TRUE(DestinationOnDevices("/tmp/not/yet/made", {st.st_dev}));
    // /tmp's device is not in the set, so the check is false.
    EXPECT_FALSE(DestinationOnDevices("/tmp", {makedev(250, 250)}));
    // An image file attached to no loop device has no devices to guard.
    EXPECT_TRUE(DevicesOfSource("/nonexistent.img", -1).volume.empty());
}

// FUSE file systems (ntfs-3g, exfat-fuse, fuse2fs) mount an image file without a loop device:
// the mount table names the file, under whatever name it was given there.
TEST(HostChecks, AFuseMountOfTheImageFileItselfHoldsTheDestination) {
    TempDir dir;
    const fs::path image = dir.path() / "disk copy.img";
    std::ofstream(image) << "image";
    const fs::path other = dir.path() / "another.img";
    std::ofstream(other) << "other";
    // The hard link is the same file as the image under another name.
    fs::create_hard_link(image, dir.path() / "link.img");
    const SourceDevices devs = DevicesOfSource(image, -1);
    // A plain image file gives exactly one file identity to match against the mount table.
    ASSERT_EQ(devs.files.size(), 1u);
    const std::string path = dir.path().string();
    // The FUSE lines name the image under its own name, under the hard link's name and as a
    // different image. A tmpfs mount is also listed.
    std::istringstream mi("22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
                          "45 22 0:40 / /mnt/a rw,relatime shared:7 - fuse " + path + "/disk\\040copy.img rw\n"
                          "46 22 0:41 / /mnt/b rw - fuse " + path + "/link.img rw\n"
                          "47 22 0:42 / /mnt/c rw - fuse " + path + "/another.img rw\n"
                          "48 22 0:43 / /mnt/d rw - tmpfs tmpfs rw\n");
    const auto mounts = ParseMountInfo(mi);
    ASSERT_EQ(mounts.size(), 5u);
    // A mount's source is decoded in the same way as its mount point.
    EXPECT_EQ(mounts[1].source, path + "/disk copy.img");
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(MountHoldingDestination("/mnt/a/rescued", devs.volume, mounts, devs.files), "/mnt/a");
    // /mnt/b matches because the link is the same file as the image, even though the name differs.
    EXPECT_EQ(MountHoldingDestination("/mnt/b/rescued", devs.volume, mounts, devs.files), "/mnt/b");
    EXPECT_EQ(MountHoldingDestination("/mnt/c/rescued", devs.volume, mounts, devs.files), "");
    // A different file, or a mount without a file source, does not hold the destination.
    EXPECT_EQ(MountHoldingDestination("/mnt/d/rescued", devs.volume, mounts, devs.files), "");
}

TEST(Loader, ReportsAMissingLibraryAndMissingExports) {
    std::string error;
    EXPECT_EQ(LoadUndelfs(&error, "libundelfs-does-not-exist.so"), nullptr);
    // A library that cannot be loaded is reported by the name that was asked for.
    EXPECT_NE(error.find("cannot load libundelfs-does-not-exist.so"), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(LoadUndelfs(&error, FAKE_UNDELFS_PATH), nullptr);
    // The partial library offers OpenVolume and CloseVolume only.
    EXPECT_NE(error.find("lacks the exports EnumSubItems, IsFolderEmpty"), std::string::npos) << error;
    // Exports the library does have are left out of the list: CloseVolume, and OpenVolume as a
    // whole name.
    EXPECT_EQ(error.find("CloseVolume"), std::string::npos) << error;
    EXPECT_EQ(error.find(" OpenVolume,"), std::string::npos) << error;
    // GetSafeFileName is among the missing exports too.
    EXPECT_NE(error.find("GetSafeFileName"), std::string::npos) << error;

    const UndelfsApi* api = LoadUndelfs(&error, REAL_UNDELFS_PATH);
    ASSERT_NE(api, nullptr) << error;
    // Closing the no-volume handle gives UNDELFS_CLOSED, without any volume having been opened.
    EXPECT_EQ(api->CloseVolume(UNDELFS_NO_VOLUME), UNDELFS_CLOSED);
    EXPECT_NE(std::string(api->GetLibraryVersion()), "");
    // The code page travels in the open flags; one the FAT reader has no table for is refused,
    // not read as 437.
    const std::string fat = undelix::test::FixtureImage("fat16.img").string();
    // 437 and 1252 open the FAT16 fixture, while 1250 must be refused with
    // UNDELFS_ERR_INVALID_ARGUMENT.
    for (const auto& [codepage, code] : {std::pair{437, UNDELFS_OK}, {1252, UNDELFS_OK}, {1250, UNDELFS_ERR_INVALID_ARGUMENT}}) {
        SCOPED_TRACE(codepage);
        _EnumResult r{};
        UndelfsHandle h = UNDELFS_NO_VOLUME;
        // The code page is passed inside the open flags through UNDELFS_OPEN_CODEPAGE.
        api->OpenVolumeByPathEx(&r, fat.c_str(), -1, &h, 0, 1, 0, nullptr, nullptr, UNDELFS_OPEN_CODEPAGE(codepage));
        EXPECT_EQ(Val(r.errorcode), code);
        // The handle stays at UNDELFS_NO_VOLUME exactly when the open fails, and each handle that
        // opens is closed again.
        EXPECT_EQ(h == UNDELFS_NO_VOLUME, code != UNDELFS_OK);
        if (h != UNDELFS_NO_VOLUME) api->CloseVolume(h);
    }
    // LastError still holds the last open's reason, which names the refused code page.
    EXPECT_NE(std::string(api->LastError()).find("code page 1250"), std::string::npos) << api->LastError();
    UnloadUndelfs();
}

}  // namespace
