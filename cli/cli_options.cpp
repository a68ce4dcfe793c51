/*
 * Turns the command-line words into a CliOptions and an error text, and supplies the parsers, path
 * builder, enumeration-options builder and help texts that the rest of the tool uses.
 * ParseCommandLine works in four passes. It splits words into option and positional tokens, takes
 * the first positional as the command, applies each option after checking it against the command's
 * bit in kOptions, and then rejects option combinations that contradict each other. The per-option
 * values go through ParseInt, ParseSize, ParseDate, ParseAttributes and ParseEntryId. Every
 * failure path writes a message into error and returns false. BuildEnumOptions later copies the
 * resulting Selection into the library's _EnumOptions record.
 */
#include "cli_options.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cmath>
#include <algorithm>
#include <set>
#include <vector>

#include "text.h"

namespace undelix::cli {
namespace {

// 100-nanosecond ticks from 1601-01-01, the FILETIME origin, to 1970-01-01. Adding it turns
// Unix-epoch ticks into FILETIME ticks.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

// Accepts only a whole decimal string. from_chars rejects a leading '+' or space, and the ptr
// check rejects trailing text, so "12x" and " 12" fail. An out-of-range value sets ec and fails
// too, rather than wrapping.
bool ParseInt(const std::string& s, int64_t& v) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is shifted so that March is month one and the leap day falls at the end of the
    // year. Days are then counted within a 400-year era of 146097 days. Worked example for
    // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080. Then 4*146097 + 135080 =
    // 719468, minus 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Gregorian rule. 2000 is leap, 1900 is not, 2024 is.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Maps one --attr word to its bit in the library's file-flag byte.
struct Flag {
    const char* name;
    uint8_t bit;
};
// The names ParseAttributes accepts. The error text there lists the same eight, so a change here
// needs that message changed too.
constexpr Flag kFlags[] = {{"hidden", ff_hidden},       {"system", ff_system},   {"archive", ff_archiv},
                           {"compressed", ff_compressed}, {"dir", ff_directory}, {"encrypted", ff_encrypted},
                           {"sparse", ff_sparse},       {"readonly", ff_readonly}};

// A std::set, so ClosestWord walks the commands in alphabetical order and an equal-cost tie goes
// to the alphabetically first name.
const std::set<std::string> kCommands = {"info", "partitions", "list", "recover", "cat"};

}  // namespace

// A number with an optional K, M, G or T suffix (either case) in binary units. For example, "1.5M"
// gives mult 1<<20, v 1.5, and 1572864 bytes. A fractional byte count is floored, so "0.5K" gives
// 512 and "1.0001K" gives 1024.
std::optional<int64_t> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string num = text;
    int64_t mult = 1;
    // Only the last character can be a suffix, so "1KB" leaves "1K" as the number and fails to
    // parse.
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(num.back())));
    if (last == 'K' || last == 'M' || last == 'G' || last == 'T') {
        mult = last == 'K' ? 1LL << 10 : last == 'M' ? 1LL << 20 : last == 'G' ? 1LL << 30 : 1LL << 40;
        num.pop_back();
    }
    if (num.empty()) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    // The !(v >= 0) test rejects negative values and also NaN, because every comparison with NaN
    // is false. A bare suffix such as "K" has already failed through the empty-num check.
    if (r.ec != std::errc() || r.ptr != num.data() + num.size() || !(v >= 0)) return std::nullopt;
    // Infinity survives the >= 0 test and is caught by the bound below.
    const double bytes = std::floor(v * static_cast<double>(mult));
    // Kept just under INT64_MAX (about 9.22e18), so the cast below cannot overflow. "8E" is not a
    // suffix, but "9000000T" reaches this check and fails.
    if (bytes >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(bytes);
}

// Returns FILETIME ticks for "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", with
// either a space or 'T' before the time. With end_of_day the result is the last tick covered by
// the given precision, so an upper bound includes the whole day, minute or second.
std::optional<int64_t> ParseDate(const std::string& text, bool end_of_day) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int consumed = 0;
    // n counts only the assigned fields (the %n directives are not counted): 3 for the date, 4
    // after the separator, 6 after HH:MM, and 7 with seconds. consumed is updated only at the
    // three %n points scanf actually reaches. So any text past the last complete form, such as a
    // trailing space (n 4, consumed 10 of 11 characters), fails the length check.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &y, &mo, &d, &consumed, &sep, &h, &mi,
                              &consumed, &s, &consumed);
    // Requires the whole input to be one of the three forms. "2024-01-01 10" scans 5 fields, but
    // consumed stays at 10, so it is rejected.
    if (n < 3 || static_cast<size_t>(consumed) != text.size()) return std::nullopt;
    const bool has_time = n >= 6;
    // sep is checked only when a time follows; without one the scan stops before it and consumed
    // already excludes it.
    if (has_time && sep != ' ' && sep != 'T') return std::nullopt;
    // Years before 1601 would give negative FILETIME ticks. %4d caps the year at 9999, about
    // 2.65e18 ticks, well inside int64.
    if (mo < 1 || mo > 12 || d < 1 || y < 1601) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int dim = kDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0);
    if (d > dim || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
    int64_t ft = secs * kTicksPerSecond + kFileTimeUnixEpoch;
    // Adds one unit of the given precision minus one tick. "2024-06-30" with end_of_day becomes
    // 23:59:59.9999999 of that day. "2024-06-30 12:30" covers up to 12:30:59.9999999, and with
    // ":15" only up to 12:30:15.9999999.
    if (end_of_day) ft += (has_time ? (n >= 7 ? kTicksPerSecond : 60 * kTicksPerSecond) : 86400 * kTicksPerSecond) - 1;
    return ft;
}

// Parses "hidden,!system,..." into two masks. check gets the bit of every named flag, and value
// gets it set, or cleared when the name has '!'. For example, "hidden,!system" sets check to
// hidden|system and value to hidden. The masks are updated in place, so a later item overrides an
// earlier one: "dir,!dir" leaves dir checked but cleared. An unknown name stops the loop with the
// earlier items already applied.
bool ParseAttributes(const std::string& text, uint8_t& check, uint8_t& value, std::string& error) {
    size_t pos = 0;
    // The <= lets a text ending in ',' still produce its final (empty) item. After the last item
    // pos becomes size+1, which ends the loop.
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
        // Empty items from ",," or a leading or trailing comma are skipped, not reported.
        if (item.empty()) continue;
        const bool negate = item[0] == '!';
        if (negate) item.erase(0, 1);
        const Flag* f = nullptr;
        for (const auto& k : kFlags)
            if (item == k.name) f = &k;
        if (!f) {
            error = "unknown attribute '" + item + "' (hidden, system, archive, compressed, dir, encrypted, sparse, readonly)";
            return false;
        }
        // check records that the flag is tested at all; value says whether it must be set or
        // clear.
        check |= f->bit;
        if (negate) {
            value &= static_cast<uint8_t>(~f->bit);
        } else {
            value |= f->bit;
        }
    }
    return true;
}

// Splits "image@N" into the source path and partition N, but only when the text as typed is not an
// existing path. This way a file whose real name contains '@' opens as is. For example,
// "disk.img@2" (with no such file) becomes "disk.img" and partition 2. ParseCommandLine calls it
// only while partition is still negative, so an explicit --partition keeps priority.
void SplitSourcePartition(std::string& source, int32_t& partition) {
    struct stat st {};
    // Any name that stat finds, file or device, is taken whole.
    if (::stat(source.c_str(), &st) == 0) return;
    const size_t at = source.rfind('@');
    // A trailing '@' with nothing after it leaves the source untouched.
    if (at == std::string::npos || at + 1 >= source.size()) return;
    int64_t n = 0;
    // The suffix must be a plain decimal in 0..1000000; otherwise "name@abc" stays a path and the
    // open reports it.
    if (!ParseInt(source.substr(at + 1), n) || n < 0 || n > 1000000) return;
    partition = static_cast<int32_t>(n);
    source.resize(at);
}

// Builds the library's path for a typed folder or file. Slashes become backslashes, a leading
// drive "X:" is dropped, leading separators are removed, and the remainder is appended to root
// with runs of separators collapsed. For example, root "\", typed "/DCIM//2024/" and folder true
// give "\DCIM\2024\"; with folder false the result is "\DCIM\2024".
std::u16string VolumePath(const std::string& typed, const std::u16string& root, bool folder) {
    std::u16string p = ToUtf16(typed);
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    // "X:\..." names the volume's own drive; the letter is whatever the library gave it.
    if (p.size() >= 2 && p[1] == u':') p.erase(0, 2);
    // After the drive letter is stripped, the path is made relative so it joins root without a
    // doubled separator.
    size_t first = p.find_first_not_of(u'\\');
    p = first == std::u16string::npos ? std::u16string() : p.substr(first);
    // Collapse doubled separators so "a//b" finds "a\b".
    std::u16string out = root;
    // out starts as root, so a root ending in '\' also absorbs the first separator of p.
    for (char16_t c : p)
        if (!(c == u'\\' && !out.empty() && out.back() == u'\\')) out += c;
    // A folder path always ends in '\'. An empty root with an empty path gives "\".
    if (folder && (out.empty() || out.back() != u'\\')) out += u'\\';
    // For a file, trailing separators are trimmed, but never into root itself.
    if (!folder)
        while (out.size() > root.size() && out.back() == u'\\') out.pop_back();
    return out;
}

// Copies a Selection into the library's enumeration record. The record keeps pointers into mask16
// and path16, so both strings must outlive every use of the returned value. The u"*" default is a
// literal and lives for the whole program.
_EnumOptions BuildEnumOptions(const Selection& sel, const std::u16string& mask16, const std::u16string& path16,
                              int64_t parent_id, int64_t parent_idx) {
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    // Neither --deleted nor --existing (or both, which the parser rejects) selects both kinds.
    // et_musthavevalidfilename is always requested.
    const bool both = sel.deleted == sel.existing;
    o.eEnumType = et_musthavevalidfilename | ((both || sel.deleted) ? et_deleted : 0) |
                  ((both || sel.existing) ? et_nondeleted : 0);
    // An empty mask means all names.
    o.strWildMask = mask16.empty() ? u"*" : mask16.c_str();
    o.eDateType = sel.date_type;
    o.lDateFrom = -1;
    o.lDateTo = -1;
    // -1 on both sides means no date filter. If only one bound is given, the other side is opened
    // to 0 or INT64_MAX, so the library always gets either a full range or none.
    if (sel.date_from >= 0 || sel.date_to >= 0) {
        o.lDateFrom = sel.date_from >= 0 ? sel.date_from : 0;
        o.lDateTo = sel.date_to >= 0 ? sel.date_to : INT64_MAX;
    }
    o.eSizeType = st_byte;
    o.lSizeFrom = sel.size_from;
    o.lSizeTo = sel.size_to;
    // A null pointer, not an empty string, marks "no parent path"; parent_id and parent_idx are
    // passed alongside either way.
    o.strParentFolderPath = path16.empty() ? nullptr : path16.c_str();
    o.lParentFolderID = parent_id;
    o.lParentFolderIDEx = parent_idx;
    o.bRecurseFolders = sel.recursive ? 1 : 0;
    o.eCheckFlags = sel.check_flags;
    o.eFileFlags = sel.file_flags;
    o.wMinQuality = sel.min_quality;
    o.enumalternatedatastreams = sel.streams ? 1 : 0;
    return o;
}

// Returns the candidate nearest to typed by edit distance (insert, delete, replace, swap of
// neighbours), or "" when none is close enough. For a tie, the earlier candidate is kept because
// the comparison below is strict. The whole table d is rebuilt for each candidate, costing n*m per
// name.
std::string ClosestWord(const std::string& typed, const std::vector<std::string>& candidates) {
    std::string best;
    size_t best_cost = std::string::npos;
    for (const auto& c : candidates) {
        // Edit distance (insert, delete, replace, swap of neighbours).
        const size_t n = typed.size(), m = c.size();
        std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
        for (size_t i = 0; i <= n; ++i) d[i][0] = i;
        for (size_t j = 0; j <= m; ++j) d[0][j] = j;
        for (size_t i = 1; i <= n; ++i) {
            for (size_t j = 1; j <= m; ++j) {
                // The typed character is lowercased for this comparison, so "LIST" is 0 away from
                // "list". The candidates are taken as given.
                const size_t cost = std::tolower(static_cast<unsigned char>(typed[i - 1])) == c[j - 1] ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                // A swap of two neighbours counts as one edit, so "lsit" is 1 away from "list"
                // instead of 2.
                if (i > 1 && j > 1 && typed[i - 1] == c[j - 2] && typed[i - 2] == c[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
        // The allowed distance grows with the candidate's length: 1 for names shorter than 6, and
        // 2 from 6 characters on. "cta" (swap, 1) matches "cat", but "--hepl" against "--help"
        // (length 6, limit 2) also matches.
        const size_t limit = std::max<size_t>(1, std::min<size_t>(2, m / 3));
        // A distance of 0 is accepted too, so a case-only difference still yields a suggestion.
        if (d[n][m] <= limit && d[n][m] < best_cost) {
            best_cost = d[n][m];
            best = c;
        }
    }
    return best;
}

// Reads "ID" or "ID:IDX" as printed by list --json. For example, "132:64" gives id 132 and idx 64,
// while "132" leaves idx at EntryId's default. "132:" and ":64" fail because ParseInt rejects an
// empty string.
std::optional<EntryId> ParseEntryId(const std::string& text) {
    EntryId e;
    const size_t colon = text.find(':');
    // substr with npos takes the whole text when there is no colon.
    if (!ParseInt(text.substr(0, colon), e.id)) return std::nullopt;
    if (colon != std::string::npos) {
        int64_t idx = 0;
        if (!ParseInt(text.substr(colon + 1), idx)) return std::nullopt;
        e.idx = idx;
    }
    return e;
}

namespace {

// Which commands an option applies to.
enum CommandBit : unsigned { kInfo = 1, kPartitions = 2, kList = 4, kRecover = 8, kCat = 16, kAll = 31 };
// Options shared by the two commands that select entries.
constexpr unsigned kSelect = kList | kRecover;
// Options for the commands that open a volume and read entries.
constexpr unsigned kVolume = kList | kRecover | kCat;

// One row of the option table. commands is a mask of CommandBit values and is checked once the
// command is known.
struct OptionRule {
    const char* name;
    char short_name;  // 0: none
    bool takes_value;
    unsigned commands;
};

// The only source of option names. FindOption, FindShort, the "did you mean" list and the
// per-command check all read it, so a new option needs a row here and a branch in
// ParseCommandLine's third pass. Each short letter appears in one row only.
constexpr OptionRule kOptions[] = {
    {"--help", 0, false, kAll},          {"--version", 'V', false, kAll},
    {"--json", 0, false, kInfo | kPartitions | kList | kRecover},
    {"--progress", 0, false, kVolume},   {"--quiet", 'q', false, kVolume},
    {"--partition", 0, true, kInfo | kVolume},
    {"--deep", 0, false, kVolume},       {"--smart", 0, false, kVolume},
    {"--human-readable", 'h', false, kList},
    {"--recursive", 'r', false, kSelect}, {"--path", 0, true, kSelect},
    {"--all-deleted", 0, false, kSelect}, {"--lost", 0, false, kSelect},
    {"--deleted", 0, false, kVolume},    {"--existing", 0, false, kVolume},
    {"--mask", 0, true, kSelect},        {"--min-quality", 0, true, kSelect},
    {"--date", 0, true, kSelect},        {"--from", 0, true, kSelect},
    {"--date-from", 0, true, kSelect},   {"--date-to", 0, true, kSelect},
    {"--to", 0, true, kSelect},          {"--size-from", 0, true, kSelect},
    {"--size-to", 0, true, kSelect},     {"--attr", 0, true, kSelect},
    {"--streams", 0, false, kSelect},    {"--output", 'o', true, kRecover},
    {"--entry", 0, true, kRecover},      {"--id", 0, true, kRecover | kCat},
    {"--all-files", 0, false, kRecover}, {"--preserve-times", 0, false, kRecover},
    {"--stream", 0, true, kCat},         {"--force", 0, false, kCat},
    {"--recycle-bin", 0, false, kList | kRecover},
    {"--codepage", 0, true, kVolume},    {"--include-zero-quality", 0, false, kRecover},
    {"--skip-existing", 0, false, kRecover}, {"--carve", 0, false, kSelect},
};

// Linear search by exact long name including the dashes. Returns null for names not in kOptions.
const OptionRule* FindOption(const std::string& name) {
    for (const auto& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// The first row whose short letter matches.
const OptionRule* FindShort(char c) {
    for (const auto& o : kOptions)
        if (o.short_name == c) return &o;
    return nullptr;
}

// 0 for an empty or unknown command. Used only after the command was checked against kCommands or
// found empty.
unsigned CommandBitOf(const std::string& command) {
    if (command == "info") return kInfo;
    if (command == "partitions") return kPartitions;
    if (command == "list") return kList;
    if (command == "recover") return kRecover;
    if (command == "cat") return kCat;
    return 0;
}

// One parsed word or option. name is the table's long name even when a short flag was typed, so
// later passes compare only long names.
struct Token {
    std::string name;                  // long name, or "" for a positional
    std::string shown;                 // as typed, for messages
    std::optional<std::string> value;  // option value or the positional text
};

}  // namespace

// Fills out from args (the words after the program name). It returns true with out.help or
// out.version set as soon as either is asked for, skipping every other check. Otherwise it returns
// true only when the command, options, their combination and the positional count are all valid.
// On false, error holds one message and out may be partly filled.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& out, std::string& error) {
    // 1. Words into options and positionals: bundled short flags, "--name=value", "--".
    std::vector<Token> tokens;
    bool only_positional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--", every word is positional. So are a lone "-" and an empty word, which can
        // name a source, as is anything not starting with '-'.
        if (only_positional || a == "-" || a.empty() || a[0] != '-') {
            tokens.push_back({"", a, a});
            continue;
        }
        if (a == "--") {
            only_positional = true;
            continue;
        }
        // A value comes from the same word ("--x=v" or "-ov") or else from the next word. The next
        // word is taken even if it starts with '-', so "--min-quality -5" reaches the range check
        // instead of being read as flags.
        auto take_value = [&](const std::string& shown, std::optional<std::string>& v) -> bool {
            if (v) return true;
            if (i + 1 >= args.size()) return error = shown + " needs a value", false;
            v = args[++i];
            return true;
        };
        if (a.rfind("--", 0) == 0) {
            std::string name = a;
            std::optional<std::string> v;
            // "--mask=" gives a present but empty value, which is different from a missing one.
            if (const size_t eq = a.find('='); eq != std::string::npos) {
                v = a.substr(eq + 1);
                name.resize(eq);
            }
            const OptionRule* rule = FindOption(name);
            if (!rule) {
                std::vector<std::string> names;
                for (const auto& o : kOptions) names.emplace_back(o.name);
                const std::string near = ClosestWord(name, names);
                return error = "unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)"), false;
            }
            // A flag written as "--quiet=1" is rejected rather than having its value ignored.
            if (rule->takes_value) {
                if (!take_value(name, v)) return false;
            } else if (v) {
                return error = name + " takes no value", false;
            }
            tokens.push_back({name, name, v});
            continue;
        }
        // -abc: flags, the last one may take a value (the rest of the word, or the next word).
        for (size_t k = 1; k < a.size(); ++k) {
            const OptionRule* rule = FindShort(a[k]);
            const std::string shown = std::string("-") + a[k];
            if (!rule) return error = "unknown option " + shown + (a.size() > 2 ? " (in " + a + ")" : ""), false;
            std::optional<std::string> v;
            if (rule->takes_value) {
                // "-ofoo" means -o with value "foo"; the rest of the word is the value, so the
                // loop stops here. "-qo DIR" works because -o is last and takes the next word.
                if (k + 1 < a.size()) v = a.substr(k + 1);
                if (!take_value(shown, v)) return false;
                tokens.push_back({rule->name, shown, v});
                break;
            }
            tokens.push_back({rule->name, shown, std::nullopt});
        }
    }

    // 2. The command: the first positional.
    std::vector<std::string> positional;
    // Options may come before the command: in "-r list img", "list" is still the first positional
    // and becomes the command.
    for (const auto& t : tokens) {
        if (!t.name.empty()) continue;
        if (out.command.empty()) {
            // An unknown first positional fails here, before --help is looked at.
            if (!kCommands.count(*t.value)) {
                const std::string near =
                    ClosestWord(*t.value, std::vector<std::string>(kCommands.begin(), kCommands.end()));
                return error = "unknown command '" + *t.value + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)"),
                       false;
            }
            out.command = *t.value;
        } else {
            positional.push_back(*t.value);
        }
    }
    const unsigned command_bit = CommandBitOf(out.command);
    // -h means --human-readable only for list with a SOURCE given. For "list -h", "-h" alone, or
    // any other command, it asks for help.
    for (const auto& t : tokens) {
        if (t.name == "--help") out.help = true;
        if (t.name == "--version") out.version = true;
        // -h asks for help where it means nothing else, or when nothing else is given.
        if (t.name == "--human-readable" && (command_bit != kList || positional.empty())) out.help = true;
    }
    // Help and version end parsing before the option-command checks, so "recover --help -h" is
    // accepted.
    if (out.help || out.version) return true;
    if (out.command.empty()) return error = "no command given", false;

    // 3. The options, each checked against the command.
    Selection& s = out.sel;
    std::set<std::string> seen;
    for (const auto& t : tokens) {
        if (t.name.empty()) continue;
        const OptionRule* rule = FindOption(t.name);
        // rule cannot be null, because every named token came from kOptions. command_bit is
        // non-zero at this point because an empty command returned above.
        if (!(rule->commands & command_bit)) return error = t.shown + " does not apply to " + out.command, false;
        const std::string& a = t.name;
        const std::string v = t.value.value_or("");
        // seen also feeds the mutual-exclusion checks further down, since it holds every option
        // name given.
        const bool repeated = !seen.insert(a).second;
        // Repeated flags are harmless. Value options may appear once, except these three, which
        // collect their values.
        if (repeated && rule->takes_value && a != "--mask" && a != "--entry" && a != "--id")
            return error = t.shown + " is given twice", false;
        int64_t n = 0;
        auto number = [&](int64_t& x) -> bool {
            if (!ParseInt(v, x)) return error = t.shown + ": '" + v + "' is not a whole number", false;
            return true;
        };
        auto size = [&](int64_t& x) -> bool {
            const auto sz = ParseSize(v);
            if (!sz) return error = t.shown + ": '" + v + "' is not a size (e.g. 300, 4K, 1.5M, 2G)", false;
            x = *sz;
            return true;
        };
        auto date = [&](int64_t& ft, bool end) -> bool {
            const auto d = ParseDate(v, end);
            if (!d) return error = t.shown + ": '" + v + "' is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])", false;
            ft = *d;
            return true;
        };
        if (a == "--json") {
            out.json = true;
        } else if (a == "--deep") {
            out.deep = true;
        } else if (a == "--smart") {
            out.smart = true;
        } else if (a == "--recycle-bin") {
            out.recycle_bin = true;
        } else if (a == "--progress") {
            out.progress = true;
        } else if (a == "--quiet") {
            out.quiet = true;
        } else if (a == "--human-readable") {
            out.human = true;
        } else if (a == "--recursive") {
            s.recursive = true;
        } else if (a == "--deleted") {
            s.deleted = true;
        } else if (a == "--existing") {
            s.existing = true;
        } else if (a == "--all-deleted") {
            s.parent = ParentKind::AllDeleted;
        } else if (a == "--lost") {
            s.parent = ParentKind::Lost;
        } else if (a == "--carve") {
            out.carve = true;
        } else if (a == "--streams") {
            s.streams = true;
        } else if (a == "--all-files") {
            out.all_files = true;
        } else if (a == "--preserve-times") {
            out.preserve_times = true;
        } else if (a == "--include-zero-quality") {
            out.include_zero_quality = true;
        } else if (a == "--skip-existing") {
            out.skip_existing = true;
        } else if (a == "--force") {
            out.force = true;
        } else if (a == "--path") {
            s.path = v;
            s.parent = ParentKind::Path;
        } else if (a == "--mask") {
            // Repeated masks add up; ',' separates as ';' does.
            std::string m = v;
            std::replace(m.begin(), m.end(), ',', ';');
            // A mask of only separators or spaces, such as "," or "; ;", would add empty patterns,
            // so it is refused.
            if (m.find_first_not_of("; ") == std::string::npos) return error = "--mask: empty mask", false;
            // For example, "--mask '*.jpg' --mask 'a*,b*'" gives "*.jpg;a*;b*".
            s.mask += (s.mask.empty() ? "" : ";") + m;
        } else if (a == "--min-quality") {
            if (!number(n)) return false;
            if (n < 0 || n > 100) return error = "--min-quality must be 0..100", false;
            s.min_quality = static_cast<int32_t>(n);
        } else if (a == "--date") {
            if (v == "created") {
                s.date_type = dt_created;
            } else if (v == "modified") {
                s.date_type = dt_lastmodified;
            } else if (v == "accessed") {
                s.date_type = dt_lastread;
            } else {
                return error = "--date takes created, modified or accessed", false;
            }
        } else if (a == "--from" || a == "--date-from") {
            // --from and --date-from are different names, so the repeat check above misses "--from
            // X --date-from Y". seen already holds the current name, which makes the second of the
            // pair fail here.
            if (seen.count("--from") && seen.count("--date-from")) return error = "--from is given twice", false;
            if (!date(s.date_from, false)) return false;
        } else if (a == "--date-to" || (a == "--to" && out.command != "recover")) {
            if (out.command != "recover" && seen.count("--to") && seen.count("--date-to"))
                return error = "--to is given twice", false;
            if (!date(s.date_to, true)) return false;
        } else if (a == "--to" || a == "--output") {
            if (seen.count("--to") && seen.count("--output"))
                return error = "the destination is given twice (-o and --to); give a date bound with --date-to", false;
            out.to = v;
            // out.to is assigned before the check, but the false return stops parsing anyway.
            if (v.empty()) return error = t.shown + " needs a folder", false;
        } else if (a == "--size-from") {
            if (!size(s.size_from)) return false;
        } else if (a == "--size-to") {
            if (!size(s.size_to)) return false;
        } else if (a == "--attr") {
            if (!ParseAttributes(v, s.check_flags, s.file_flags, error)) return false;
        } else if (a == "--partition") {
            if (!number(n)) return false;
            if (n < 0 || n > INT32_MAX) return error = "--partition must be a partition number", false;
            out.partition = static_cast<int32_t>(n);
        } else if (a == "--codepage") {
            if (!number(n)) return false;
            if (n != 437 && n != 850 && n != 852 && n != 866 && n != 1252)
                return error = "--codepage: " + v + " is not one of 437, 850, 852, 866, 1252", false;
            out.codepage = static_cast<int32_t>(n);
        } else if (a == "--entry") {
            out.entries.push_back(v);
        } else if (a == "--id") {
            const auto id = ParseEntryId(v);
            if (!id) return error = "--id: '" + v + "' is not ID or ID:IDX (the id and idx of --json)", false;
            // cat reads a single entry, while recover collects any number of --id values.
            if (out.command == "cat" && !out.ids.empty()) return error = "cat reads one entry; --id is given twice", false;
            out.ids.push_back(*id);
        } else if (a == "--stream") {
            out.stream = v;
        }
    }

    // 4. Options that contradict each other.
    const bool has_path = seen.count("--path") > 0, has_all = seen.count("--all-deleted") > 0,
               has_lost = seen.count("--lost") > 0;
    // --path, --all-deleted and --lost each set s.parent, so two of them would leave only the
    // later one in effect. The message names the pair: path with all gives "--path and
    // --all-deleted", path with lost gives "--path and --lost", all with lost gives "--all-deleted
    // and --lost".
    if (has_path + has_all + has_lost > 1)
        return error = std::string(has_path ? "--path" : "--all-deleted") + " and " + (has_lost ? "--lost" : "--all-deleted") +
                           " name different places; give one",
               false;
    if (s.deleted && s.existing)
        return error = "--deleted and --existing exclude each other (give neither for both)", false;
    // --carve lists what the search by content found, below its own folder (a --path inside
    // it narrows that down).
    if (out.carve && (has_all || has_lost || out.recycle_bin || !out.entries.empty() || !out.ids.empty()))
        return error = std::string("--carve lists the files found by content; it does not go with ") +
                           (has_all ? "--all-deleted" : has_lost ? "--lost" : out.recycle_bin ? "--recycle-bin" : !out.entries.empty() ? "--entry" : "--id"),
               false;
    // With --path, the Path parent set earlier stays, narrowing the carved results to that folder.
    if (out.carve && !has_path) s.parent = ParentKind::Carved;
    // The recycle-bin listing brings its own places, so any other place or entry selection
    // conflicts with it.
    if (out.recycle_bin && (has_path || has_all || has_lost || !out.entries.empty() || !out.ids.empty()))
        return error = std::string("--recycle-bin lists the bins' items; it does not go with ") +
                           (has_path ? "--path" : has_all ? "--all-deleted" : has_lost ? "--lost" : !out.entries.empty() ? "--entry" : "--id"),
               false;
    // Named entries already say what to recover, so a place or -r would be ignored. It is refused
    // instead. For list and cat this check does not apply.
    if ((!out.entries.empty() || !out.ids.empty()) && out.command == "recover" &&
        (has_path || has_all || has_lost || s.recursive))
        return error = std::string(out.entries.empty() ? "--id" : "--entry") + " names the entries itself; it does not go with " +
                           (has_path ? "--path" : has_all ? "--all-deleted" : has_lost ? "--lost" : "-r"),
               false;

    // cat takes SOURCE ENTRY unless --id names the entry; every other command takes only SOURCE.
    // For example, "cat img --id 70:1 extra" has 2 positionals where 1 is wanted.
    const size_t want = out.command == "cat" && out.ids.empty() ? 2 : 1;
    if (positional.size() != want) {
        if (out.command == "cat")
            error = positional.empty() ? "cat needs SOURCE and ENTRY (a path, or --id ID[:IDX])"
                    : out.ids.empty() && positional.size() == 1 ? "cat needs an ENTRY after SOURCE (a path, or --id ID[:IDX])"
                    : !out.ids.empty() && positional.size() == 2 ? "cat takes ENTRY or --id, not both"
                                                                 : "cat takes one SOURCE and one ENTRY";
        else
            error = positional.empty() ? out.command + " needs a SOURCE (an image file or a block device)"
                                       : out.command + " takes one SOURCE; '" + positional[1] + "' is extra";
        return false;
    }
    out.source = positional[0];
    if (out.command == "cat" && out.ids.empty()) out.entry = positional[1];
    // Runs after the count check, so a SOURCE@N split applies only to the single accepted source.
    if (out.partition < 0) SplitSourcePartition(out.source, out.partition);
    if (out.command == "recover") {
        if (out.to.empty()) return error = "recover needs a destination: -o DIR", false;
        // "--from A --to B" copied from list: B was meant as a date bound, not a folder.
        const bool dated = seen.count("--date") || seen.count("--from") || seen.count("--date-from");
        // Catches "--from A --to B" copied from a list command, where B ends up as the folder.
        // ParseDate succeeding on "2024-06-30" trips it. A folder named like a date without any
        // date option passes.
        if (dated && ParseDate(out.to, true))
            return error = "the destination '" + out.to + "' looks like a date; in recover -o/--to is the folder, "
                           "give the date bound with --date-to",
                   false;
    }
    // Negative values mean unset, so the ranges are compared only when both ends were given.
    // ParseDate results are never negative, because years start at 1601.
    if (s.date_from >= 0 && s.date_to >= 0 && s.date_from > s.date_to)
        return error = "the date range is empty (--from is after --to)", false;
    if (s.size_from >= 0 && s.size_to >= 0 && s.size_from > s.size_to)
        return error = "the size range is empty (--size-from is above --size-to)", false;
    return true;
}

// For example, "list" gives "Try 'undelix-cli list --help'", and "" gives "Try 'undelix-cli
// --help'".
std::string TryHelp(const std::string& command) {
    return "Try 'undelix-cli " + (command.empty() ? std::string() : command + " ") + "--help'";
}

// Returns the help text for command, or the general one for an empty or unknown name. The strings
// are function statics built on the first call, so the returned pointers stay valid until the
// program ends.
const char* UsageText(const std::string& command) {
    // Shared between list and recover. The list, recover and other command texts concatenate
    // selection, quality and common rather than repeating them.
    static const std::string selection =
        "Selection (list, recover):\n"
        "  --path /dir/           list this folder (also 'X:\\dir\\'); default: the root\n"
        "  --recycle-bin          the recycle bins' items ($Recycle.Bin, RECYCLER, RECYCLED,\n"
        "                         .Trash-UID; emptied bins too) under their original paths\n"
        "  --all-deleted          every deleted entry of the volume, wherever it is\n"
        "  --lost                 the entries whose folder is unknown\n"
        "  --carve                search the free clusters for files by their content (when\n"
        "                         the entries are gone, e.g. after a format) and select what\n"
        "                         was found: \"Found by content\\TYPE\\f0012345.jpg\", with the\n"
        "                         quality the file's own structure earned (100: walked whole);\n"
        "                         --path 'Found by content/jpg' narrows it to one type\n"
        "  -r, --recursive        include sub-folders\n"
        "  --deleted | --existing only deleted / only existing entries (default both)\n"
        "  --mask 'a*;*.jpg'      name masks, ';' or ',' separated; repeat to add more\n"
        "  --min-quality N        deleted files of at least this quality (0..100) only\n"
        "  --date created|modified|accessed   the time the bounds (and list's column) use\n"
        "  --from DATE --to DATE  date range (YYYY-MM-DD[ HH:MM[:SS]], local time);\n"
        "                         --date-from/--date-to work in every command\n"
        "  --size-from N --size-to N   size range (K, M, G suffixes)\n"
        "  --attr hidden,!system,dir,!dir,...   required attributes\n"
        "  --streams              alternate data streams too (NTFS)\n"
        "  --deep                 deep scan for lost FAT folders (exFAT: lost entry sets)\n"
        "                         while opening\n"
        "  --smart                FAT: place each deleted file on the next clusters no\n"
        "                         other entry holds instead of reading consecutive\n"
        "                         clusters (fragmented files)\n"
        "  --codepage 437|850|852|866|1252   FAT: the code page of short (8.3) names, as the\n"
        "                         system that wrote them used it (default 437)\n";
    static const std::string quality =
        "\nQUAL is the chance that a deleted file comes back intact: the share of its\n"
        "clusters that no file uses again.  On FAT a deleted file's cluster chain is gone,\n"
        "so a file of several clusters is assumed to lie in consecutive clusters: 100 means\n"
        "\"not overwritten\", not \"verified\"; clusters another entry claims count as not\n"
        "free (--smart places deleted files around the clusters in use).  NTFS keeps a deleted file's cluster runs; a stream stored outside\n"
        "its MFT record shows at most 99, since its free clusters may have been written and\n"
        "freed again unseen; data inside the record shows 100.  exFAT keeps a deleted file's\n"
        "chain when the file was contiguous or the chain still lies in free clusters; where\n"
        "it had to be guessed as consecutive clusters, a file of several clusters shows at\n"
        "most 50.  Existing files and folders have no quality.\n";
    static const std::string common =
        "\nSOURCE is an image file or a block device, opened read-only; SOURCE@N or\n"
        "--partition N picks partition N of a whole disk (see 'partitions').\n"
        "  --progress             progress on stderr even when it is not a terminal\n"
        "  -q, --quiet            no progress; recover prints only failures and the summary\n"
        "  -V, --version          program and library versions\n"
        "Exit codes: 0 done, 1 usage, 2 source not readable or no supported file\n"
        "system, 3 some entries could not be read or written, 130 interrupted.\n";
    static const std::string info =
        "usage: undelix-cli info SOURCE [--json]\n\n"
        "The drive facts: file system, kind, label, sizes, cluster size, serial.\n" + common +
        "\nEXAMPLES\n"
        "  undelix-cli info stick.img\n"
        "  undelix-cli info /dev/sdb@1 --json\n";
    static const std::string partitions =
        "usage: undelix-cli partitions SOURCE [--json]\n\n"
        "The partition table (MBR or GPT) with the file system found in each; --json prints\n"
        "{\"table\":\"none\"} for a source that is one volume.\n" + common +
        "\nEXAMPLES\n"
        "  undelix-cli partitions disk.img\n"
        "  undelix-cli list disk.img@2 --all-deleted\n";
    static const std::string list =
        "usage: undelix-cli list SOURCE [selection] [-h] [--json]\n\n"
        "Lists entries, deleted ones included: a folder before its contents, by path.\n"
        "The summary says where deleted entries are when the listing shows none.\n"
        "  -h, --human-readable   sizes as 1.5 MiB\n"
        "  --json                 one object per entry: id, idx (its address for cat and\n"
        "                         recover --id), path (a folder's ends in \\), deleted,\n"
        "                         size (a folder: the total of the files below it),\n"
        "                         quality (null but for deleted files), times, attributes\n\n" +
        selection + quality + common +
        "\nEXAMPLES\n"
        "  undelix-cli list stick.img --all-deleted          what was deleted on the volume\n"
        "  undelix-cli list stick.img --path /DCIM -r --deleted --mask '*.jpg'\n"
        "  undelix-cli list stick.img -r --min-quality 90 -h\n"
        "  undelix-cli list disk.img@1 --all-deleted --json > deleted.jsonl\n";
    static const std::string recover =
        "usage: undelix-cli recover SOURCE -o DIR [selection] [--entry PATH | --id ID[:IDX]]...\n"
        "                          [--all-files] [--preserve-times] [--skip-existing]\n"
        "                          [--include-zero-quality] [-q] [--json]\n\n"
        "Copies the selected entries into DIR, keeping their folders below the listed one.\n"
        "Folders are saved with their deleted content; --all-files saves everything below.\n"
        "Existing files are saved only with --existing or --all-files.  A name already\n"
        "taken in DIR gets a copy 'name(1).ext'; the summary counts them as renamed, and\n"
        "names cleaned of what a file name cannot hold as cleaned.  With -r and any filter,\n"
        "exactly the files 'list -r' with the same filters shows are written.\n"
        "Each line shows a deleted file's quality and warns below 50%.  Deleted files of\n"
        "quality 0 are skipped (their clusters hold other data) unless\n"
        "--include-zero-quality is given; the summary counts them.\n"
        "Each file is written as NAME.part and renamed when complete; a file that cannot be\n"
        "written in full (a full disk, no permission, a read error) keeps its .part name,\n"
        "is reported with the system's reason, and makes the exit code 3.\n"
        "  -o, --output DIR       the destination (--to DIR works too; a date bound in\n"
        "                         recover is --date-to)\n"
        "  --entry PATH           save this entry (repeatable) instead of a listing\n"
        "  --id ID[:IDX]          save the entry with this id (and idx) of --json\n"
        "  --preserve-times       set the written files' modification and access times\n"
        "  --include-zero-quality also save deleted files of quality 0\n"
        "  --skip-existing        skip a file whose name is taken in DIR instead of writing\n"
        "                         a 'name(1).ext' copy (a second run adds only what is\n"
        "                         missing)\n"
        "  --json                 one record per file written: path (in the volume),\n"
        "                         target, bytes, quality, ok, error; then one record with\n"
        "                         \"summary\":true and the counts\n"
        "Progress (files N of M, bytes, rate, time left) goes to stderr on a terminal, or\n"
        "once a second with --progress.\n\n" +
        selection + quality + common +
        "\nEXAMPLES\n"
        "  undelix-cli recover stick.img --all-deleted -o ~/rescued\n"
        "  undelix-cli recover stick.img --path /DCIM -r --deleted --mask '*.jpg' -o ~/photos\n"
        "  undelix-cli recover stick.img --id 132:64 -o ~/rescued --preserve-times\n"
        "  undelix-cli recover stick.img --all-deleted --from 2024-01-01 --date-to 2024-06-30 -o out\n"
        "  undelix-cli recover stick.img --all-deleted -o ~/rescued --skip-existing -q\n";
    static const std::string cat =
        "usage: undelix-cli cat SOURCE ENTRY [--stream NAME] [--deleted|--existing] [--force]\n"
        "       undelix-cli cat SOURCE --id ID[:IDX] [--stream NAME]\n\n"
        "Writes an entry's data to standard output.  ENTRY is a path in the volume;\n"
        "'path:name' or --stream names an alternate data stream (NTFS).\n"
        "  --id ID[:IDX]          the entry with this id (and idx) of list --json\n"
        "  --force                write binary data to a terminal too\n"
        "Exit 3 when fewer bytes than the entry's size could be read.\n" + common +
        "\nEXAMPLES\n"
        "  undelix-cli cat stick.img '/DOCS/Report 2024.txt' | less\n"
        "  undelix-cli cat ntfs.img /Special/keep.txt:notes\n"
        "  undelix-cli cat ntfs.img --id 70:1 > file.bin\n";
    static const std::string top =
        "usage: undelix-cli COMMAND SOURCE [options]\n\n"
        "Finds deleted files on FAT12/16/32 and NTFS volumes and copies them out; the\n"
        "source is only ever read.\n\n"
        "Commands:\n"
        "  info SOURCE            drive facts\n"
        "  partitions SOURCE      partition table\n"
        "  list SOURCE            list entries, deleted ones included\n"
        "  recover SOURCE -o DIR  copy entries out\n"
        "  cat SOURCE ENTRY       an entry's data to standard output\n\n"
        "'undelix-cli COMMAND --help' describes a command; -V prints the versions.\n"
        "\nEXAMPLES\n"
        "  undelix-cli list stick.img --all-deleted\n"
        "  undelix-cli recover stick.img --all-deleted -o ~/rescued\n";
    // Each branch returns c_str() of a static string, which the caller must not free.
    if (command == "info") return info.c_str();
    if (command == "partitions") return partitions.c_str();
    if (command == "list") return list.c_str();
    if (command == "recover") return recover.c_str();
    if (command == "cat") return cat.c_str();
    return top.c_str();
}

}  // namespace undelix::cli
