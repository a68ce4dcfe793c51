#include "cli_options.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cmath>
#include <set>

#include "text.h"

namespace undelix::cli {
namespace {

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

bool ParseInt(const std::string& s, int64_t& v) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Flag {
    const char* name;
    uint8_t bit;
};
constexpr Flag kFlags[] = {{"hidden", ff_hidden},       {"system", ff_system},   {"archive", ff_archiv},
                           {"compressed", ff_compressed}, {"dir", ff_directory}, {"encrypted", ff_encrypted},
                           {"sparse", ff_sparse},       {"readonly", ff_readonly}};

const std::set<std::string> kCommands = {"info", "partitions", "list", "recover", "cat"};

}  // namespace

std::optional<int64_t> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string num = text;
    int64_t mult = 1;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(num.back())));
    if (last == 'K' || last == 'M' || last == 'G' || last == 'T') {
        mult = last == 'K' ? 1LL << 10 : last == 'M' ? 1LL << 20 : last == 'G' ? 1LL << 30 : 1LL << 40;
        num.pop_back();
    }
    if (num.empty()) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size() || !(v >= 0)) return std::nullopt;
    const double bytes = std::floor(v * static_cast<double>(mult));
    if (bytes >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(bytes);
}

std::optional<int64_t> ParseDate(const std::string& text, bool end_of_day) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int consumed = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &y, &mo, &d, &consumed, &sep, &h, &mi,
                              &consumed, &s, &consumed);
    if (n < 3 || static_cast<size_t>(consumed) != text.size()) return std::nullopt;
    const bool has_time = n >= 6;
    if (has_time && sep != ' ' && sep != 'T') return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || y < 1601) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int dim = kDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0);
    if (d > dim || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
    int64_t ft = secs * kTicksPerSecond + kFileTimeUnixEpoch;
    if (end_of_day) ft += (has_time ? (n >= 7 ? kTicksPerSecond : 60 * kTicksPerSecond) : 86400 * kTicksPerSecond) - 1;
    return ft;
}

bool ParseAttributes(const std::string& text, uint8_t& check, uint8_t& value, std::string& error) {
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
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
        check |= f->bit;
        if (negate) {
            value &= static_cast<uint8_t>(~f->bit);
        } else {
            value |= f->bit;
        }
    }
    return true;
}

void SplitSourcePartition(std::string& source, int32_t& partition) {
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) return;
    const size_t at = source.rfind('@');
    if (at == std::string::npos || at + 1 >= source.size()) return;
    int64_t n = 0;
    if (!ParseInt(source.substr(at + 1), n) || n < 0 || n > 1000000) return;
    partition = static_cast<int32_t>(n);
    source.resize(at);
}

std::u16string VolumePath(const std::string& typed, const std::u16string& root, bool folder) {
    std::u16string p = ToUtf16(typed);
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    // "X:\..." names the volume's own drive; the letter is whatever the library gave it.
    if (p.size() >= 2 && p[1] == u':') p.erase(0, 2);
    size_t first = p.find_first_not_of(u'\\');
    p = first == std::u16string::npos ? std::u16string() : p.substr(first);
    // Collapse doubled separators so "a//b" finds "a\b".
    std::u16string out = root;
    for (char16_t c : p)
        if (!(c == u'\\' && !out.empty() && out.back() == u'\\')) out += c;
    if (folder && (out.empty() || out.back() != u'\\')) out += u'\\';
    if (!folder)
        while (out.size() > root.size() && out.back() == u'\\') out.pop_back();
    return out;
}

_EnumOptions BuildEnumOptions(const Selection& sel, const std::u16string& mask16, const std::u16string& path16,
                              int64_t parent_id, int64_t parent_idx) {
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    const bool both = sel.deleted == sel.existing;
    o.eEnumType = et_musthavevalidfilename | ((both || sel.deleted) ? et_deleted : 0) |
                  ((both || sel.existing) ? et_nondeleted : 0);
    o.strWildMask = mask16.empty() ? u"*" : mask16.c_str();
    o.eDateType = sel.date_type;
    o.lDateFrom = -1;
    o.lDateTo = -1;
    if (sel.date_from >= 0 || sel.date_to >= 0) {
        o.lDateFrom = sel.date_from >= 0 ? sel.date_from : 0;
        o.lDateTo = sel.date_to >= 0 ? sel.date_to : INT64_MAX;
    }
    o.eSizeType = st_byte;
    o.lSizeFrom = sel.size_from;
    o.lSizeTo = sel.size_to;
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

bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& out, std::string& error) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> inline_value;
        if (a.rfind("--", 0) == 0) {
            if (const size_t eq = a.find('='); eq != std::string::npos) {
                inline_value = a.substr(eq + 1);
                a.resize(eq);
            }
        }
        auto value = [&](std::string& v) -> bool {
            if (inline_value) {
                v = *inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        auto number = [&](int64_t& n) -> bool {
            std::string v;
            if (!value(v)) return false;
            if (!ParseInt(v, n)) {
                error = a + ": '" + v + "' is not a whole number";
                return false;
            }
            return true;
        };
        auto size = [&](int64_t& n) -> bool {
            std::string v;
            if (!value(v)) return false;
            const auto s = ParseSize(v);
            if (!s) {
                error = a + ": '" + v + "' is not a size (e.g. 300, 4K, 1.5M, 2G)";
                return false;
            }
            n = *s;
            return true;
        };
        auto date = [&](int64_t& ft, bool end) -> bool {
            std::string v;
            if (!value(v)) return false;
            const auto d = ParseDate(v, end);
            if (!d) {
                error = a + ": '" + v + "' is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])";
                return false;
            }
            ft = *d;
            return true;
        };
        Selection& s = out.sel;
        int64_t n = 0;
        if (a == "-h" || a == "--help") {
            out.help = true;
        } else if (a == "--json") {
            out.json = true;
        } else if (a == "--deep") {
            out.deep = true;
        } else if (a == "--smart") {
            out.smart = true;
        } else if (a == "--progress") {
            out.progress = true;
        } else if (a == "-q" || a == "--quiet") {
            out.quiet = true;
        } else if (a == "-r" || a == "--recursive") {
            s.recursive = true;
        } else if (a == "--deleted") {
            s.deleted = true;
        } else if (a == "--existing") {
            s.existing = true;
        } else if (a == "--all-deleted") {
            s.parent = ParentKind::AllDeleted;
        } else if (a == "--lost") {
            s.parent = ParentKind::Lost;
        } else if (a == "--streams") {
            s.streams = true;
        } else if (a == "--all-files") {
            out.all_files = true;
        } else if (a == "--preserve-times") {
            out.preserve_times = true;
        } else if (a == "--path") {
            if (!value(s.path)) return false;
            s.parent = ParentKind::Path;
        } else if (a == "--mask") {
            if (!value(s.mask)) return false;
        } else if (a == "--min-quality") {
            if (!number(n)) return false;
            if (n < 0 || n > 100) return error = "--min-quality must be 0..100", false;
            s.min_quality = static_cast<int32_t>(n);
        } else if (a == "--date") {
            std::string v;
            if (!value(v)) return false;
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
            if (!date(s.date_from, false)) return false;
        } else if (a == "--date-to" || (a == "--to" && out.command != "recover")) {
            if (!date(s.date_to, true)) return false;
        } else if (a == "--to") {
            if (!value(out.to)) return false;
        } else if (a == "--size-from") {
            if (!size(s.size_from)) return false;
        } else if (a == "--size-to") {
            if (!size(s.size_to)) return false;
        } else if (a == "--attr") {
            std::string v;
            if (!value(v) || !ParseAttributes(v, s.check_flags, s.file_flags, error)) return false;
        } else if (a == "--partition") {
            if (!number(n)) return false;
            if (n < 0 || n > INT32_MAX) return error = "--partition must be a partition number", false;
            out.partition = static_cast<int32_t>(n);
        } else if (a == "--entry") {
            std::string v;
            if (!value(v)) return false;
            out.entries.push_back(v);
        } else if (a == "--stream") {
            if (!value(out.stream)) return false;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            error = "unknown option " + a;
            return false;
        } else {
            if (out.command.empty()) {
                if (!kCommands.count(a)) return error = "unknown command '" + a + "'", false;
                out.command = a;
            } else {
                positional.push_back(a);
            }
        }
    }
    if (out.help) return true;
    if (out.command.empty()) return error = "no command given", false;
    const size_t want = out.command == "cat" ? 2 : 1;
    if (positional.size() != want) {
        error = out.command == "cat" ? "cat needs SOURCE and ENTRY" : out.command + " needs one SOURCE";
        return false;
    }
    out.source = positional[0];
    if (out.command == "cat") out.entry = positional[1];
    if (out.partition < 0) SplitSourcePartition(out.source, out.partition);
    if (out.command == "recover" && out.to.empty()) return error = "recover needs --to DIR", false;
    if (out.sel.date_from >= 0 && out.sel.date_to >= 0 && out.sel.date_from > out.sel.date_to)
        return error = "the date range is empty (--from is after --to)", false;
    if (out.sel.size_from >= 0 && out.sel.size_to >= 0 && out.sel.size_from > out.sel.size_to)
        return error = "the size range is empty (--size-from is above --size-to)", false;
    return true;
}

const char* UsageText(const std::string& command) {
    static const std::string selection =
        "Selection (list, recover):\n"
        "  --path 'X:\\dir\\'      list this folder (also /dir/); default: the root\n"
        "  --all-deleted          every deleted entry of the volume\n"
        "  --lost                 the entries whose folder is unknown\n"
        "  -r, --recursive        include sub-folders\n"
        "  --deleted | --existing only deleted / only existing entries (default both)\n"
        "  --mask 'a*;*.jpg'      name masks, ';' separated\n"
        "  --min-quality N        smallest recovery quality (0..100)\n"
        "  --date created|modified|accessed --from DATE --to DATE\n"
        "                         date range (YYYY-MM-DD[ HH:MM[:SS]], local time);\n"
        "                         --date-from/--date-to work everywhere\n"
        "  --size-from N --size-to N   size range (K, M, G suffixes)\n"
        "  --attr hidden,!system,dir,!dir,...   required attributes\n"
        "  --streams              alternate data streams too (NTFS)\n"
        "  --deep                 deep scan for lost FAT folders while opening\n"
        "  --smart                FAT: place deleted files around other data instead of\n"
        "                         reading consecutive clusters (fragmented files)\n";
    static const std::string common =
        "\nSOURCE is an image file or a block device; SOURCE@N or --partition N picks\n"
        "partition N of a whole-disk source (see 'partitions').\n"
        "  --progress             progress on stderr even when it is not a terminal\n"
        "  -q, --quiet            no progress\n"
        "Exit codes: 0 done, 1 usage, 2 source not readable or no supported file\n"
        "system, 3 some items failed, 130 interrupted.\n";
    static const std::string info = "usage: undelix-cli info SOURCE [--json]\n\nThe drive facts: kind, label, sizes, cluster size, serial.\n" + common;
    static const std::string partitions =
        "usage: undelix-cli partitions SOURCE [--json]\n\nThe partition table (MBR or GPT) with the file system found in each.\n" + common;
    static const std::string list = "usage: undelix-cli list SOURCE [selection] [--json]\n\nLists entries, deleted ones included.\n"
                                    "--json prints one object per entry.\n\n" + selection + common;
    static const std::string recover =
        "usage: undelix-cli recover SOURCE --to DIR [selection] [--entry PATH]... [--all-files]\n"
        "                          [--preserve-times] [--json]\n\n"
        "Copies the selected entries into DIR, keeping their folders below the listed one.\n"
        "Folders are saved with their deleted content; --all-files saves everything below.\n"
        "Existing files are saved only with --existing or --all-files.  In recover, --to is\n"
        "the destination; give a date bound with --date-to.\n"
        "Each file is written as NAME.part and renamed when complete; a file that cannot be\n"
        "written in full (a full disk, no permission, a read error) keeps its .part name,\n"
        "is reported with the system's reason, and makes the exit code 3.\n"
        "  --entry PATH           save this entry (repeatable) instead of a listing\n"
        "  --preserve-times       set the written files' modification and access times\n\n" + selection + common;
    static const std::string cat = "usage: undelix-cli cat SOURCE ENTRY [--stream NAME] [--deleted|--existing]\n\n"
                                   "Writes an entry's data to standard output.\n" + common;
    static const std::string top =
        "usage: undelix-cli COMMAND SOURCE [options]\n\n"
        "Commands:\n"
        "  info SOURCE            drive facts\n"
        "  partitions SOURCE      partition table\n"
        "  list SOURCE            list entries, deleted ones included\n"
        "  recover SOURCE --to DIR   copy entries out\n"
        "  cat SOURCE ENTRY       an entry's data to standard output\n\n"
        "'undelix-cli COMMAND --help' describes a command.\n";
    if (command == "info") return info.c_str();
    if (command == "partitions") return partitions.c_str();
    if (command == "list") return list.c_str();
    if (command == "recover") return recover.c_str();
    if (command == "cat") return cat.c_str();
    return top.c_str();
}

}  // namespace undelix::cli
