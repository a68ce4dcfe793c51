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

std::string FormatJsonTime(int64_t ft) {
    std::tm tm{};
    int64_t wall = 0;
    if (!WallClock(ft, tm, wall)) return "null";
    char buf[128];
    const auto off = ZoneOffset(tm, wall);
    if (!off) {
        std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        return buf;
    }
    const int64_t aoff = *off < 0 ? -*off : *off;
    std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d\"", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, *off < 0 ? '-' : '+', static_cast<int>(aoff / 3600),
                  static_cast<int>(aoff % 3600 / 60));
    return buf;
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
    s.text = FormatJsonTime(ft);
    return s.text;
}

}  // namespace

std::string JsonTime(int64_t ft) { return CachedJsonTime(ft); }

std::string ShortTime(int64_t ft) {
    std::tm tm{};
    int64_t wall = 0;
    if (!WallClock(ft, tm, wall)) return "";
    char buf[64];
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
    char last = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = t[i];
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            last = c;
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
        last = 0;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    if (tail && n > 0 && last != tail) {
        if (tail == '\\') *o++ = '\\';
        *o++ = tail;
    }
    *o++ = '"';
    out.append(begin, size_t(o - begin));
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

void AppendItemJson(std::string& s, const _ItemData& i) {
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
    AppendJson16(s, i.strFileName);
    s += ",\"stream\":";
    AppendJson16(s, i.strDataStreamName);
    s += ",\"folder\":";
    // A folder path ends with a backslash, whichever reader filled it.
    AppendJson16(s, i.strFolder, '\\');
    s += ",\"path\":";
    if ((!i.strFullPath || !*i.strFullPath) && i.strFileName && *i.strFileName) {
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

std::string ItemRow(const _ItemData& i, const RowStyle& style) {
    char head[96];
    const char* state = i.bisDeleted ? "deleted" : "";
    const std::string when = ShortTime(ShownTime(i, style.date));
    if (i.bisDirectory) {
        std::snprintf(head, sizeof head, "%-8s %4s %12s  %-19s  ", state, "", "<dir>", when.c_str());
    } else {
        char q[8] = "";
        if (i.bisDeleted) std::snprintf(q, sizeof q, "%d%%", i.wQuality);
        const std::string size = style.human ? HumanSize(i.lStreamDataSize) : std::to_string(i.lStreamDataSize);
        std::snprintf(head, sizeof head, "%-8s %4s %12s  %-19s  ", state, q, size.c_str(), when.c_str());
    }
    return head + Printable(ItemPath(i));
}

namespace {

// A code unit of a listing key: case folded, the path separator below every name character.
inline char16_t KeyUnit(char16_t c) {
    if (c < 0x80) return c == u'\\' ? u'\x01' : (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    return FoldUpper(c);
}

// Keys are stored big-endian: memcmp then orders them as the code units do.
inline char16_t BigEndian(char16_t c) { return char16_t(__builtin_bswap16(uint16_t(c))); }

// Appends `n` units of `t` as key units, big-endian.
void AppendKeyUnits(std::u16string& out, const char16_t* t, size_t n) {
    thread_local std::u16string scratch;
    if (scratch.size() < n) scratch.resize(n);
    char16_t* o = scratch.data();
    for (size_t k = 0; k < n; ++k) o[k] = BigEndian(KeyUnit(t[k]));
    out.append(o, n);
}

size_t Length16(const char16_t* t) { return t ? std::char_traits<char16_t>::length(t) : 0; }

int CompareUnits(const char16_t* a, size_t an, const char16_t* b, size_t bn) {
    const int c = std::memcmp(a, b, 2 * std::min(an, bn));
    return c != 0 ? c : an < bn ? -1 : an > bn ? 1 : 0;
}

// The key units of an item's name (separators mapped) and, for a named stream, the mark and the
// stream name (folded only), made as they are compared: names mostly differ in their first few
// units, so no key is stored.  `prefix` (big-endian units, as folder keys are stored) comes first.
class NameKeyCursor {
public:
    NameKeyCursor(const char16_t* name, size_t nameLen, const char16_t* stream, const char16_t* prefix = nullptr,
                  size_t prefixLen = 0)
        : FPrefix(prefix), FPrefixLeft(prefixLen), name_(name), FNameLeft(nameLen), stream_(stream) {}
    // The next unit; false at the end of the key.
    bool Next(char16_t& u) {
        if (FPrefixLeft > 0) {
            u = BigEndian(*FPrefix++);
            --FPrefixLeft;
            return true;
        }
        if (FNameLeft > 0) {
            u = KeyUnit(*name_++);
            --FNameLeft;
            return true;
        }
        if (!stream_ || !*stream_) return false;
        if (!FMarked) {
            FMarked = true;
            u = u'\x02';
            return true;
        }
        u = FoldUpper(*stream_++);
        return true;
    }

private:
    const char16_t* FPrefix;
    size_t FPrefixLeft;
    const char16_t* name_;
    size_t FNameLeft;
    const char16_t* stream_;
    bool FMarked = false;
};

int CompareCursors(NameKeyCursor a, NameKeyCursor b) {
    for (;;) {
        char16_t ua = 0, ub = 0;
        const bool ha = a.Next(ua), hb = b.Next(ub);
        if (!ha || !hb) return ha ? 1 : hb ? -1 : 0;
        if (ua != ub) return ua < ub ? -1 : 1;
    }
}

// The listing key of an item with its folder's key kept apart: most comparisons are then
// settled by the order of the folders.  False (and nothing sorted) when an item's full path is
// not its folder's path and its name, as then only the full key orders it.
bool SortByFolder(std::vector<PItemData>& items) {
    struct Folder {
        size_t offset = 0, length = 0;  // key units, with the closing separator
        uint32_t rank = 0;
    };
    std::unordered_map<const char16_t*, uint32_t> folderIndex;
    std::vector<Folder> folders;
    std::u16string folderKeys;
    folderKeys.reserve(1u << 16);
    struct Keyed {
        uint32_t folder;   // then its rank among the folders' keys
        uint32_t nameLen;  // units of the name in the key (0 for an item without a path)
        const char16_t* name;
        PItemData item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (PItemData i : items) {
        if (!i->strFullPath || !*i->strFullPath) {
            // No path (an NTFS record without a name): an empty key, the stream name aside.
            auto [it, fresh] = folderIndex.try_emplace(nullptr, uint32_t(folders.size()));
            if (fresh) folders.push_back(Folder{folderKeys.size(), 0, 0});
            keyed.push_back({it->second, 0, nullptr, i});
            continue;
        }
        // Copied out of the packed record before they are bound to a reference.
        const char16_t* const folder = i->strFolder;
        if (!folder || !i->strFileName) return false;
        auto [it, fresh] = folderIndex.try_emplace(folder, uint32_t(folders.size()));
        if (fresh) {
            Folder f;
            f.offset = folderKeys.size();
            const size_t n = Length16(folder);
            AppendKeyUnits(folderKeys, folder, n);
            if (n == 0 || folder[n - 1] != u'\\') folderKeys += BigEndian(u'\x01');
            f.length = folderKeys.size() - f.offset;
            folders.push_back(f);
        }
        // The full path must be the folder's path, the separator, the name and, for a folder,
        // a closing separator.
        const size_t folderLen = Length16(folder), nameLen = Length16(i->strFileName);
        const size_t fullLen = Length16(i->strFullPath);
        const bool addSep = folderLen == 0 || folder[folderLen - 1] != u'\\';
        const size_t head = folderLen + (addSep ? 1 : 0);
        if (fullLen != head + nameLen + (i->bisDirectory ? 1 : 0) || nameLen > UINT32_MAX) return false;
        const char16_t* full = i->strFullPath;
        if (std::memcmp(full, folder, 2 * folderLen) != 0 || (addSep && full[folderLen] != u'\\') ||
            std::memcmp(full + head, i->strFileName, 2 * nameLen) != 0 ||
            (i->bisDirectory && full[fullLen - 1] != u'\\'))
            return false;
        keyed.push_back({it->second, uint32_t(nameLen), i->strFileName, i});
    }
    // Folders in key order; the same key under two texts is one folder.  `last[r]`: the last
    // rank whose key starts with that of rank r (the folders below it).
    const char16_t* fk = folderKeys.data();
    std::vector<uint32_t> order(folders.size());
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return CompareUnits(fk + folders[a].offset, folders[a].length, fk + folders[b].offset, folders[b].length) < 0;
    });
    std::vector<uint32_t> byRank;  // folder of each rank
    for (uint32_t k = 0; k < order.size(); ++k) {
        const Folder& f = folders[order[k]];
        if (!byRank.empty()) {
            const Folder& prev = folders[byRank.back()];
            if (CompareUnits(fk + prev.offset, prev.length, fk + f.offset, f.length) == 0) {
                folders[order[k]].rank = uint32_t(byRank.size() - 1);
                continue;
            }
        }
        folders[order[k]].rank = uint32_t(byRank.size());
        byRank.push_back(order[k]);
    }
    std::vector<uint32_t> last(byRank.size());
    std::vector<uint32_t> open;
    auto isPrefix = [&](uint32_t outer, uint32_t inner) {
        const Folder& a = folders[byRank[outer]];
        const Folder& b = folders[byRank[inner]];
        return a.length <= b.length && std::memcmp(fk + a.offset, fk + b.offset, 2 * a.length) == 0;
    };
    for (uint32_t r = 0; r < byRank.size(); ++r) {
        while (!open.empty() && !isPrefix(open.back(), r)) {
            last[open.back()] = r - 1;
            open.pop_back();
        }
        open.push_back(r);
    }
    for (uint32_t r : open) last[r] = uint32_t(byRank.size() - 1);
    for (Keyed& k : keyed) k.folder = folders[k.folder].rank;

    // Three-way: the item of the outer folder against the rest of the inner folder's key and
    // the inner item's name.
    auto below = [&](const Keyed& outer, const Keyed& inner) {
        const Folder& fo = folders[byRank[outer.folder]];
        const Folder& fi = folders[byRank[inner.folder]];
        return CompareCursors(NameKeyCursor(outer.name, outer.nameLen, outer.item->strDataStreamName),
                              NameKeyCursor(inner.name, inner.nameLen, inner.item->strDataStreamName,
                                            fk + fi.offset + fo.length, fi.length - fo.length));
    };
    auto less = [&](const Keyed& a, const Keyed& b) {
        if (a.folder == b.folder)
            return CompareCursors(NameKeyCursor(a.name, a.nameLen, a.item->strDataStreamName),
                                  NameKeyCursor(b.name, b.nameLen, b.item->strDataStreamName)) < 0;
        if (a.folder < b.folder) return b.folder > last[a.folder] || below(a, b) < 0;
        return a.folder <= last[b.folder] && below(b, a) > 0;
    };
    std::stable_sort(keyed.begin(), keyed.end(), less);
    for (size_t k = 0; k < keyed.size(); ++k) items[k] = keyed[k].item;
    return true;
}

}  // namespace

void AppendListingKey(std::u16string& out, const _ItemData& i) {
    const size_t start = out.size();
    size_t n = Length16(i.strFullPath);
    if (i.bisDirectory && n > 0 && i.strFullPath[n - 1] == u'\\') --n;
    out.resize(start + n);
    for (size_t k = 0; k < n; ++k) out[start + k] = KeyUnit(i.strFullPath[k]);
    if (i.strDataStreamName && *i.strDataStreamName) {
        out += u'\x02';
        for (const char16_t* c = i.strDataStreamName; *c; ++c) out += FoldUpper(*c);
    }
}

std::u16string ListingKey(const _ItemData& i) {
    std::u16string key;
    AppendListingKey(key, i);
    return key;
}

void SortForListing(std::vector<PItemData>& items) {
    if (items.size() < 2 || SortByFolder(items)) return;
    // All keys in one buffer, each code unit stored big-endian, and sorting moves 24-byte
    // entries, not strings.
    struct Keyed {
        size_t offset, length;  // in code units
        PItemData item;
    };
    std::u16string keys;
    size_t bound = 0;  // path, stream name and the mark before it
    for (PItemData i : items) bound += Length16(i->strFullPath) + Length16(i->strDataStreamName) + 1;
    keys.reserve(bound);
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (PItemData i : items) {
        const size_t offset = keys.size();
        AppendListingKey(keys, *i);
        for (size_t k = offset; k < keys.size(); ++k) keys[k] = BigEndian(keys[k]);
        keyed.push_back({offset, keys.size() - offset, i});
    }
    const char16_t* base = keys.data();
    std::stable_sort(keyed.begin(), keyed.end(), [base](const Keyed& a, const Keyed& b) {
        return CompareUnits(base + a.offset, a.length, base + b.offset, b.length) < 0;
    });
    for (size_t k = 0; k < keyed.size(); ++k) items[k] = keyed[k].item;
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
