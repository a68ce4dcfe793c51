#include "cli_format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "text.h"

namespace undelix::cli {
namespace {

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Wall-clock fields of a local FILETIME (it already is local time, so no zone is applied).
bool WallClock(int64_t ft, std::tm& tm, int64_t& wall_seconds) {
    if (ft <= 0) return false;
    wall_seconds = (ft - kFileTimeUnixEpoch) / 10000000;
    if ((ft - kFileTimeUnixEpoch) % 10000000 < 0) --wall_seconds;
    const time_t t = static_cast<time_t>(wall_seconds);
    return ::gmtime_r(&t, &tm) != nullptr;
}

}  // namespace

std::string Utf8(const undelfs_char16* text) { return text ? ToUtf8(text) : std::string(); }

std::string Printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            out += '?';  // U+0080..U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string JsonString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    AppendJsonString(out, s);
    return out;
}

namespace {

// The zone offset in force at a local wall-clock time.  mktime per call costs more than the
// rest of a JSON line, so offsets are kept per day; a day whose offset changes (a DST switch)
// is not kept and asks mktime each time.
std::optional<int64_t> ZoneOffset(const std::tm& wall_tm, int64_t wall) {
    auto ask = [](std::tm tm) -> std::optional<int64_t> {
        const int64_t wall_secs = static_cast<int64_t>(::timegm(&tm));
        tm.tm_isdst = -1;
        const time_t utc = ::mktime(&tm);
        if (utc == static_cast<time_t>(-1)) return std::nullopt;
        return wall_secs - static_cast<int64_t>(utc);
    };
    constexpr int64_t kVaries = INT64_MIN;
    static thread_local std::unordered_map<int64_t, int64_t> by_day;
    const int64_t day = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
    if (const auto it = by_day.find(day); it != by_day.end() && it->second != kVaries) return it->second;
    else if (it != by_day.end()) return ask(wall_tm);
    std::tm first = wall_tm, last = wall_tm;
    first.tm_hour = first.tm_min = first.tm_sec = 0;
    last.tm_hour = 23;
    last.tm_min = last.tm_sec = 59;
    const auto a = ask(first), b = ask(last);
    if (by_day.size() > 100000) by_day.clear();
    if (a && b && *a == *b) {
        by_day.emplace(day, *a);
        return *a;
    }
    by_day.emplace(day, kVaries);
    return ask(wall_tm);
}

}  // namespace

namespace {

// `v` in `width` digits, zeros in front.
char* Digits(char* o, int v, int width) {
    for (int k = width - 1; k >= 0; --k, v /= 10) o[k] = static_cast<char>('0' + v % 10);
    return o + width;
}

// "2024-05-01T12:00:07" with `between` for the T, as "%04d-%02d-%02dT%02d:%02d:%02d" writes
// it for a year of four digits.
char* WallClockText(char* o, const std::tm& tm, char between) {
    o = Digits(o, tm.tm_year + 1900, 4);
    *o++ = '-';
    o = Digits(o, tm.tm_mon + 1, 2);
    *o++ = '-';
    o = Digits(o, tm.tm_mday, 2);
    *o++ = between;
    o = Digits(o, tm.tm_hour, 2);
    *o++ = ':';
    o = Digits(o, tm.tm_min, 2);
    *o++ = ':';
    return Digits(o, tm.tm_sec, 2);
}

bool FourDigitYear(const std::tm& tm) { return tm.tm_year + 1900 >= 0 && tm.tm_year + 1900 <= 9999; }

// Into `out`, whose buffer is kept: a listing formats a time for nearly every line.
void FormatJsonTime(int64_t ft, std::string& out) {
    std::tm tm{};
    int64_t wall = 0;
    if (!WallClock(ft, tm, wall)) {
        out.assign("null");
        return;
    }
    const auto off = ZoneOffset(tm, wall);
    const int64_t aoff = !off ? 0 : *off < 0 ? -*off : *off;
    const int year = tm.tm_year + 1900;
    char buf[128];
    if (!FourDigitYear(tm) || aoff >= 100 * 3600) {
        if (!off) {
            std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", year, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
            out.assign(buf);
            return;
        }
        std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d\"", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, *off < 0 ? '-' : '+', static_cast<int>(aoff / 3600),
                      static_cast<int>(aoff % 3600 / 60));
        out.assign(buf);
        return;
    }
    // Made by hand, for the same reason.
    char* o = buf;
    *o++ = '"';
    o = WallClockText(o, tm, 'T');
    if (off) {
        *o++ = *off < 0 ? '-' : '+';
        o = Digits(o, static_cast<int>(aoff / 3600), 2);
        *o++ = ':';
        o = Digits(o, static_cast<int>(aoff % 3600 / 60), 2);
    }
    *o++ = '"';
    out.assign(buf, o);
}

}  // namespace

namespace {

const std::string& CachedJsonTime(int64_t ft) {
    // The text shows whole seconds; the last few answers are kept.
    struct Slot {
        int64_t second = INT64_MIN;
        std::string text;
    };
    static thread_local Slot slots[4];
    static thread_local unsigned next = 0;
    const int64_t second = ft <= 0 ? INT64_MIN + 1 : ft / 10000000;
    for (const Slot& s : slots)
        if (s.second == second) return s.text;
    Slot& s = slots[next++ % 4];
    s.second = second;
    FormatJsonTime(ft, s.text);
    return s.text;
}

}  // namespace

std::string JsonTime(int64_t ft) { return CachedJsonTime(ft); }

std::string ShortTime(int64_t ft) {
    std::tm tm{};
    int64_t wall = 0;
    if (!WallClock(ft, tm, wall)) return "";
    char buf[64];
    if (FourDigitYear(tm)) return std::string(buf, WallClockText(buf, tm, ' '));
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string AttributeList(uint32_t a, bool directory) {
    static constexpr struct {
        uint32_t bit;
        const char* name;
    } kBits[] = {{0x1, "readonly"},     {0x2, "hidden"},  {0x4, "system"},      {0x20, "archive"},
                 {0x200, "sparse"},     {0x800, "compressed"}, {0x4000, "encrypted"}};
    std::string out = "[";
    auto add = [&](const char* n) {
        out += out.size() > 1 ? ",\"" : "\"";
        out += n;
        out += '"';
    };
    if (directory) add("dir");
    for (const auto& b : kBits)
        if (a & b.bit) add(b.name);
    return out + "]";
}

std::string HumanSize(int64_t bytes) {
    static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (u == 0) {
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    } else {
        std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
    }
    return buf;
}

std::string Count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string ItemPath(const _ItemData& item) {
    std::string p = Utf8(item.strFullPath);
    if (p.empty()) p = Utf8(item.strFolder) + Utf8(item.strFileName);
    if (item.bisDirectory && !p.empty() && p.back() != '\\') p += '\\';
    const std::string stream = Utf8(item.strDataStreamName);
    if (!stream.empty()) p += ":" + stream;
    return p;
}

std::string ItemJson(const _ItemData& i) {
    std::string s;
    AppendItemJson(s, i);
    return s;
}

namespace {

// Whether four UTF-16 units (one in each 16-bit lane) go into a JSON string as they are:
// printable ASCII other than '"' and '\'.  With every lane below 0x80, (w - n) & ~w sets a
// lane's top bit for the first lane below n, and no lane's when none is.
inline bool PlainAscii(uint64_t w) {
    constexpr uint64_t kOnes = 0x0001000100010001ULL, kTop = 0x8000800080008000ULL;
    if (w & 0xFF80FF80FF80FF80ULL) return false;
    auto below = [](uint64_t x, uint64_t n) { return ((x - n * kOnes) & ~x & kTop) != 0; };
    return !below(w, 0x20) && !below(w ^ ('"' * kOnes), 1) && !below(w ^ ('\\' * kOnes), 1) &&
           !below(w ^ (0x7F * kOnes), 1);
}

// A volume text straight into a JSON string: UTF-16 to UTF-8 (lone surrogates as U+FFFD, as
// ToUtf8 has them) and escaped in one pass, without a text in between; `tail` is added
// inside the quotes when the text does not end with it already.
void AppendJson16(std::string& out, const undelfs_char16* t, char tail = 0) {
    const size_t n = t ? std::char_traits<char16_t>::length(t) : 0;
    // Written into a scratch buffer of the worst case (six bytes a unit, "\u001f", the quotes
    // and an escaped tail), then appended once.
    thread_local std::vector<char> scratch;
    if (scratch.size() < 6 * n + 4) scratch.resize(6 * n + 4);
    char* const begin = scratch.data();
    char* o = begin;
    *o++ = '"';
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // Names and paths are mostly runs of plain ASCII between separators: eight units at once.
        for (uint64_t low, high; i + 8 <= n; i += 8, o += 8) {
            std::memcpy(&low, t + i, 8);
            std::memcpy(&high, t + i + 4, 8);
            if (!PlainAscii(low) || !PlainAscii(high)) break;
            for (size_t k = 0; k < 8; ++k) o[k] = static_cast<char>(t[i + k]);
        }
        if (i >= n) break;
        const char32_t cp = t[i];
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            if (cp >= 0x20 && cp != 0x7F && c != '"' && c != '\\') {
                *o++ = c;
                continue;
            }
            *o++ = '\\';
            switch (c) {
                case '"': *o++ = '"'; continue;
                case '\\': *o++ = '\\'; continue;
                case '\n': *o++ = 'n'; continue;
                case '\r': *o++ = 'r'; continue;
                case '\t': *o++ = 't'; continue;
                default: break;
            }
            *o++ = 'u';
            *o++ = '0';
            *o++ = '0';
            *o++ = kHex[cp >> 4];
            *o++ = kHex[cp & 15];
            continue;
        }
        o = PutUtf8(o, t, n, i);
    }
    if (tail && n > 0 && t[n - 1] != char16_t(tail)) {
        if (tail == '\\') *o++ = '\\';
        *o++ = tail;
    }
    *o++ = '"';
    out.append(begin, size_t(o - begin));
}

// True when `full` is `folder` (not empty), a separator unless the folder ends with one,
// `name` and, for a folder, a closing separator unless the name ends with one: its JSON text
// is then that of the folder (with the separator AppendJson16 adds), the name and, for a
// folder, the separator.  A mismatch at the end of `full` stops the walk, so nothing past it
// is read.
bool JoinsFolderAndName(const char16_t* full, const char16_t* folder, const char16_t* name, bool directory) {
    if (!full || !folder || !*folder || !name) return false;
    const char16_t* f = folder;
    for (; *f; ++f, ++full)
        if (*full != *f) return false;
    if (f[-1] != u'\\' && *full++ != u'\\') return false;
    const char16_t* c = name;
    for (; *c; ++c, ++full)
        if (*full != *c) return false;
    if (directory && *full == u'\\') ++full;
    else if (directory && (c == name || c[-1] == u'\\')) return false;
    return *full == 0;
}

// The attribute list of the common combinations is made once.
const std::string& CachedAttributeList(uint32_t a, bool directory) {
    static thread_local std::unordered_map<uint64_t, std::string> cache;
    const uint64_t key = (static_cast<uint64_t>(a) << 1) | (directory ? 1 : 0);
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 4096) cache.clear();
        it = cache.emplace(key, AttributeList(a, directory)).first;
    }
    return it->second;
}

}  // namespace

void AppendItemJson(std::string& s, const _ItemData& i, bool pathJoined) {
    auto num = [&](int64_t v) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        s.append(buf, r.ptr);
    };
    s += "{\"id\":";
    num(i.lEntryID);
    s += ",\"idx\":";
    num(i.lEntryIDEx);
    s += ",\"parent_id\":";
    num(i.lParentFolderID);
    s += ",\"parent_idx\":";
    num(i.lParentFolderIDEx);
    s += ",\"name\":";
    const size_t nameAt = s.size();
    AppendJson16(s, i.strFileName);
    const size_t nameEnd = s.size();
    s += ",\"stream\":";
    AppendJson16(s, i.strDataStreamName);
    s += ",\"folder\":";
    // A folder path ends with a backslash, whichever reader filled it.
    const size_t folderAt = s.size();
    AppendJson16(s, i.strFolder, '\\');
    const size_t folderEnd = s.size();
    s += ",\"path\":";
    const bool joined = pathJoined ? i.strFullPath && *i.strFullPath && i.strFolder && *i.strFolder && i.strFileName
                                   : JoinsFolderAndName(i.strFullPath, i.strFolder, i.strFileName, i.bisDirectory != 0);
    if (joined) {
        // The texts already written, without their quotes; a folder's closing separator is the
        // tail its path would get.
        s.append(s, folderAt, folderEnd - folderAt - 1);
        s.append(s, nameAt + 1, nameEnd - nameAt - 2);
        s += i.bisDirectory ? "\\\\\"" : "\"";
    } else if ((!i.strFullPath || !*i.strFullPath) && i.strFileName && *i.strFileName) {
        // A placeholder folder without a path of its own (an NTFS folder that holds orphans):
        // the path its entries are listed under.
        std::u16string path = i.strFolder ? i.strFolder : u"";
        if (!path.empty() && path.back() != u'\\') path += u'\\';
        path += i.strFileName;
        AppendJson16(s, path.c_str(), i.bisDirectory ? '\\' : 0);
    } else {
        AppendJson16(s, i.strFullPath, i.bisDirectory ? '\\' : 0);
    }
    s += i.bisDirectory ? ",\"dir\":true" : ",\"dir\":false";
    s += i.bisDeleted ? ",\"deleted\":true" : ",\"deleted\":false";
    s += ",\"size\":";
    num(i.bisDirectory ? i.lFolderTotalSize : i.lStreamDataSize);
    s += ",\"quality\":";
    if (i.bisDeleted && !i.bisDirectory) {
        num(i.wQuality);
    } else {
        s += "null";
    }
    s += ",\"created\":";
    s += CachedJsonTime(i.lCreateTime);
    s += ",\"modified\":";
    s += CachedJsonTime(i.lModifiedTime);
    s += ",\"accessed\":";
    s += CachedJsonTime(i.lLastReadTime);
    s += ",\"attributes\":";
    s += CachedAttributeList(i.dwFileFlags, i.bisDirectory != 0);
    s += '}';
}

namespace {

int64_t ShownTime(const _ItemData& i, TDateType date) {
    return date == dt_created ? i.lCreateTime : date == dt_lastread ? i.lLastReadTime : i.lModifiedTime;
}

}  // namespace

std::string TableHeader(const RowStyle& style) {
    const char* date = style.date == dt_created ? "CREATED" : style.date == dt_lastread ? "ACCESSED" : "MODIFIED";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-8s %4s %12s  %-19s  %s", "STATE", "QUAL", "SIZE", date, "PATH");
    return buf;
}

namespace {

// A volume text as the table shows it, added to `out`: UTF-8 as ToUtf8 makes it, control
// characters (C0, DEL, C1) as '?' (as Printable has them).
void AppendPrintable16(std::string& out, const char16_t* t) {
    const size_t n = t ? std::char_traits<char16_t>::length(t) : 0;
    const size_t start = out.size();
    out.resize(start + 3 * n);  // the worst case: three bytes a unit
    char* const begin = out.data() + start;
    char* o = begin;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = t[i];
        if (c < 0x80) {
            *o++ = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        } else if (c <= 0x9F) {
            *o++ = '?';
        } else {
            o = PutUtf8(o, t, n, i);
        }
    }
    out.resize(start + size_t(o - begin));
}

// `text` filling `width` columns, on the left or the right as printf's "%-Ns" or "%Ns".
void AppendPadded(std::string& out, std::string_view text, size_t width, bool left) {
    if (!left && text.size() < width) out.append(width - text.size(), ' ');
    out += text;
    if (left && text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

void AppendItemRow(std::string& out, const _ItemData& i, const RowStyle& style) {
    AppendPadded(out, i.bisDeleted ? "deleted" : "", 8, true);
    out += ' ';
    if (i.bisDirectory) {
        AppendPadded(out, "", 4, false);
        out += ' ';
        AppendPadded(out, "<dir>", 12, false);
    } else {
        char q[16];
        size_t qLength = 0;
        if (i.bisDeleted) {
            char* end = std::to_chars(q, q + sizeof q - 1, i.wQuality).ptr;
            *end++ = '%';
            qLength = std::min<size_t>(size_t(end - q), 7);  // what the column always held
        }
        AppendPadded(out, std::string_view(q, qLength), 4, false);
        out += ' ';
        const int64_t size = i.lStreamDataSize;
        if (style.human) {
            AppendPadded(out, HumanSize(size), 12, false);
        } else {
            char number[24];
            AppendPadded(out, std::string_view(number, std::to_chars(number, number + sizeof number, size).ptr - number),
                         12, false);
        }
    }
    out += "  ";
    AppendPadded(out, ShortTime(ShownTime(i, style.date)), 19, true);
    out += "  ";
    // The path as ItemPath has it.
    const size_t pathStart = out.size();
    AppendPrintable16(out, i.strFullPath);
    if (out.size() == pathStart) {
        AppendPrintable16(out, i.strFolder);
        AppendPrintable16(out, i.strFileName);
    }
    if (i.bisDirectory && out.size() > pathStart && out.back() != '\\') out += '\\';
    if (i.strDataStreamName && *i.strDataStreamName) {
        out += ':';
        AppendPrintable16(out, i.strDataStreamName);
    }
}

std::string ItemRow(const _ItemData& i, const RowStyle& style) {
    std::string row;
    AppendItemRow(row, i, style);
    return row;
}

void RealScanCount(int32_t status, int64_t& current, int64_t& total, int64_t& records_seen) {
    if (status != 1) return;
    if (total == 1 && current == 1 && records_seen > 1) {
        current = total = records_seen;
    } else if (total > 1) {
        records_seen = total;
    }
}

std::string ProgressLine(int32_t status, int64_t current, int64_t total, double elapsed) {
    char buf[160];
    const double pct = total > 0 ? 100.0 * static_cast<double>(current) / static_cast<double>(total) : 0.0;
    if (status == 1) {
        std::snprintf(buf, sizeof buf, "%3.0f%%  %lld of %lld MFT records", pct, static_cast<long long>(current),
                      static_cast<long long>(total));
        return buf;
    }
    const double rate = elapsed > 0.05 ? static_cast<double>(current) / elapsed : 0.0;
    std::string left = "--:--";
    if (rate > 0 && total >= current) {
        const auto secs = static_cast<long long>(static_cast<double>(total - current) / rate + 0.5);
        char t[32];
        if (secs >= 3600) {
            std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", secs / 3600, secs % 3600 / 60, secs % 60);
        } else {
            std::snprintf(t, sizeof t, "%lld:%02lld", secs / 60, secs % 60);
        }
        left = t;
    }
    std::snprintf(buf, sizeof buf, "%3.0f%%  %s of %s  %s/s  %s left", pct, HumanSize(current).c_str(),
                  HumanSize(total).c_str(), HumanSize(static_cast<int64_t>(rate)).c_str(), left.c_str());
    return buf;
}

std::string BulkProgressLine(int64_t files_done, int64_t files_total, int64_t bytes_done, int64_t bytes_total,
                             double elapsed) {
    const double rate = elapsed > 0.05 ? static_cast<double>(bytes_done) / elapsed : 0.0;
    std::string left = files_total > 0 && files_done >= files_total && bytes_done >= bytes_total ? "0:00" : "--:--";
    if (rate > 0 && bytes_total >= bytes_done) {
        const auto secs = static_cast<long long>(static_cast<double>(bytes_total - bytes_done) / rate + 0.5);
        char t[32];
        if (secs >= 3600) {
            std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", secs / 3600, secs % 3600 / 60, secs % 60);
        } else {
            std::snprintf(t, sizeof t, "%lld:%02lld", secs / 60, secs % 60);
        }
        left = t;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "files %lld of %lld  %s of %s  %s/s  %s left", static_cast<long long>(files_done),
                  static_cast<long long>(files_total), HumanSize(bytes_done).c_str(), HumanSize(bytes_total).c_str(),
                  HumanSize(static_cast<int64_t>(rate)).c_str(), left.c_str());
    return buf;
}

std::string SavedFileJson(const SavedFile& f) {
    std::string s = "{\"path\":";
    AppendJsonString(s, f.path);
    s += ",\"target\":";
    AppendJsonString(s, f.target);
    s += ",\"bytes\":" + std::to_string(f.bytes);
    s += ",\"quality\":" + (f.quality >= 0 ? std::to_string(f.quality) : std::string("null"));
    s += f.ok ? ",\"ok\":true" : ",\"ok\":false";
    if (!f.ok) {
        s += ",\"error\":";
        AppendJsonString(s, f.error);
    }
    return s + "}";
}

std::string RecoverSummaryJson(const RecoverSummary& r) {
    return "{\"summary\":true,\"saved\":" + std::to_string(r.saved) + ",\"failed\":" + std::to_string(r.failed) +
           ",\"skipped\":" + std::to_string(r.skipped) + ",\"zero_quality_skipped\":" +
           std::to_string(r.zero_quality_skipped) + ",\"existing_skipped\":" + std::to_string(r.existing_skipped) +
           ",\"renamed\":" + std::to_string(r.renamed) + ",\"cleaned\":" + std::to_string(r.cleaned) +
           ",\"bytes\":" + std::to_string(r.bytes) + "}";
}

}  // namespace undelix::cli
