#include "listing_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "text.h"

namespace undelix::cli {
namespace {

// A code unit of a listing key: case folded, the path separator below every name character.
inline char16_t KeyUnit(char16_t c) {
    if (c < 0x80) return c == u'\\' ? u'\x01' : (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    return FoldUpper(c);
}

// Keys are stored big-endian: memcmp then orders them as the code units do.
inline char16_t BigEndian(char16_t c) { return char16_t(__builtin_bswap16(uint16_t(c))); }

size_t Length16(const char16_t* t) { return t ? std::char_traits<char16_t>::length(t) : 0; }

int CompareUnits(const char16_t* a, size_t an, const char16_t* b, size_t bn) {
    const int c = std::memcmp(a, b, 2 * std::min(an, bn));
    return c != 0 ? c : an < bn ? -1 : an > bn ? 1 : 0;
}

// Sorting compares keys as bytes: each key unit written as UTF-8 writes a code point, one
// byte for most name characters.  That encoding keeps the order of the units and is free of
// prefixes, so memcmp orders encoded keys as their units, one key starts another exactly when
// its encoding starts the other's, and no encoded byte is 0.
size_t EncodeUnit(char16_t u, uint8_t* out) {
    if (u < 0x80) {
        out[0] = uint8_t(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = uint8_t(0xC0 | (u >> 6));
        out[1] = uint8_t(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = uint8_t(0xE0 | (u >> 12));
    out[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (u & 0x3F));
    return 3;
}

size_t EncodedLength(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

int CompareBytes(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    const int c = std::memcmp(a, b, std::min(an, bn));
    return c != 0 ? c : an < bn ? -1 : an > bn ? 1 : 0;
}

// The encoded key of an item's name (separators mapped) and, for a named stream, the mark and
// the stream name (folded only), made as it is compared: names mostly differ early, so no key
// is stored.  `head` (encoded bytes, as folder keys are stored) comes first.
class NameKeyBytes {
public:
    NameKeyBytes(const char16_t* name, const char16_t* stream, const uint8_t* head = nullptr, size_t headLen = 0)
        : head_(head), headLeft_(headLen), name_(name), stream_(stream) {}
    // The next byte; false at the end of the key.
    bool Next(uint8_t& b) {
        if (headLeft_ > 0) {
            b = *head_++;
            --headLeft_;
            return true;
        }
        if (pendingAt_ < pendingLength_) {
            b = pending_[pendingAt_++];
            return true;
        }
        char16_t u = 0;
        if (!NextUnit(u)) return false;
        pendingLength_ = EncodeUnit(u, pending_);
        pendingAt_ = 1;
        b = pending_[0];
        return true;
    }

private:
    bool NextUnit(char16_t& u) {
        if (name_ && *name_) {
            u = KeyUnit(*name_++);
            return true;
        }
        if (!stream_ || !*stream_) return false;
        if (!marked_) {
            marked_ = true;
            u = u'\x02';
            return true;
        }
        u = FoldUpper(*stream_++);
        return true;
    }

    const uint8_t* head_;
    size_t headLeft_;
    const char16_t* name_;
    const char16_t* stream_;
    bool marked_ = false;
    uint8_t pending_[3] = {};
    size_t pendingAt_ = 0, pendingLength_ = 0;
};

int CompareKeys(NameKeyBytes a, NameKeyBytes b) {
    for (;;) {
        uint8_t ba = 0, bb = 0;
        const bool ha = a.Next(ba), hb = b.Next(bb);
        if (!ha || !hb) return ha ? 1 : hb ? -1 : 0;
        if (ba != bb) return ba < bb ? -1 : 1;
    }
}

// The first eight bytes of an encoded key, big-endian in one integer and padded with zeros:
// integers that differ order as their keys do, so only equal ones need the full comparison.
uint64_t NamePrefix(const char16_t* name, const char16_t* stream) {
    NameKeyBytes key(name, stream);
    uint64_t bits = 0;
    uint8_t b = 0;
    for (unsigned k = 0; k < 8 && key.Next(b); ++k) bits |= uint64_t(b) << (56 - 8 * k);
    return bits;
}

// The listing key of an item with its folder's key kept apart: most comparisons are then
// settled by the order of the folders, and most of the others by the first bytes of the names.
// False (and nothing sorted) when an item's full path is not its folder's path and its name,
// as then only the full key orders it.
bool SortByFolder(std::vector<PItemData>& items) {
    // Offsets and lengths in 32 bits: a reader may give each entry a folder text of its own.
    struct Folder {
        const char16_t* text = nullptr;
        uint32_t textLength = 0;
        uint32_t offset = 0, length = 0;  // encoded key bytes, with the closing separator
        uint32_t rank = 0;
    };
    std::unordered_map<const char16_t*, uint32_t> folderIndex;
    std::vector<Folder> folders;
    folders.reserve(items.size());  // address space only: pages are taken as they are written
    size_t keyBytes = 0;
    struct Keyed {
        uint64_t prefix;  // of the name's key (NamePrefix)
        PItemData item;
        uint32_t folder;  // then its rank among the folders' keys
        uint32_t last;    // the last rank of the folder's subtree, once ranked
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (PItemData i : items) {
        const char16_t* const stream = i->strDataStreamName;
        if (!i->strFullPath || !*i->strFullPath) {
            // No path (an NTFS record without a name): an empty key, the stream name aside.
            auto [it, fresh] = folderIndex.try_emplace(nullptr, uint32_t(folders.size()));
            if (fresh) folders.push_back(Folder{nullptr, 0, uint32_t(keyBytes), 0, 0});
            keyed.push_back({NamePrefix(nullptr, stream), i, it->second, 0});
            continue;
        }
        // Copied out of the packed record before they are bound to a reference.
        const char16_t* const folder = i->strFolder;
        const char16_t* const name = i->strFileName;
        if (!folder || !name) return false;
        auto [it, fresh] = folderIndex.try_emplace(folder, uint32_t(folders.size()));
        if (fresh) {
            size_t length = 0;
            for (const char16_t* c = folder; *c; ++c) length += EncodedLength(KeyUnit(*c));
            const size_t textLength = Length16(folder);
            if (textLength == 0 || folder[textLength - 1] != u'\\') ++length;
            if (keyBytes + length > UINT32_MAX) return false;
            folders.push_back(Folder{folder, uint32_t(textLength), uint32_t(keyBytes), uint32_t(length), 0});
            keyBytes += length;
        }
        // The full path must be the folder's path, the separator, the name and, for a folder,
        // perhaps a closing separator (FAT leaves it out).  The key leaves that out, so without
        // it the name must not end with a separator of its own.
        const size_t folderLen = folders[it->second].textLength, nameLen = Length16(name);
        const size_t fullLen = Length16(i->strFullPath);
        const bool addSep = folderLen == 0 || folder[folderLen - 1] != u'\\';
        const size_t head = folderLen + (addSep ? 1 : 0);
        const bool closed = i->bisDirectory && fullLen == head + nameLen + 1;
        if (fullLen != head + nameLen + (closed ? 1 : 0)) return false;
        if (i->bisDirectory && !closed && (nameLen == 0 || name[nameLen - 1] == u'\\')) return false;
        const char16_t* full = i->strFullPath;
        if (std::memcmp(full, folder, 2 * folderLen) != 0 || (addSep && full[folderLen] != u'\\') ||
            std::memcmp(full + head, name, 2 * nameLen) != 0 || (closed && full[fullLen - 1] != u'\\'))
            return false;
        keyed.push_back({NamePrefix(name, stream), i, it->second, 0});
    }
    // The folders' keys in one buffer of the exact size.
    const std::unique_ptr<uint8_t[]> folderKeys(new uint8_t[keyBytes == 0 ? 1 : keyBytes]);
    uint8_t* const fk = folderKeys.get();
    for (const Folder& f : folders) {
        uint8_t* o = fk + f.offset;
        for (size_t k = 0; k < f.textLength; ++k) o += EncodeUnit(KeyUnit(f.text[k]), o);
        if (o < fk + f.offset + f.length) *o = 0x01;
    }
    // Folders in key order; the same key under two texts is one folder.  `last[r]`: the last
    // rank whose key starts with that of rank r (the folders below it).
    std::vector<uint32_t> order(folders.size());
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return CompareBytes(fk + folders[a].offset, folders[a].length, fk + folders[b].offset, folders[b].length) < 0;
    });
    struct Rank {
        uint32_t offset, length;  // of its key in `fk`
    };
    std::vector<Rank> ranks;
    for (uint32_t k = 0; k < order.size(); ++k) {
        const Folder& f = folders[order[k]];
        if (!ranks.empty() && CompareBytes(fk + ranks.back().offset, ranks.back().length, fk + f.offset, f.length) == 0) {
            folders[order[k]].rank = uint32_t(ranks.size() - 1);
            continue;
        }
        folders[order[k]].rank = uint32_t(ranks.size());
        ranks.push_back({f.offset, f.length});
    }
    std::vector<uint32_t> last(ranks.size());
    std::vector<uint32_t> open;
    auto isPrefix = [&](uint32_t outer, uint32_t inner) {
        const Rank& a = ranks[outer];
        const Rank& b = ranks[inner];
        return a.length <= b.length && std::memcmp(fk + a.offset, fk + b.offset, a.length) == 0;
    };
    for (uint32_t r = 0; r < ranks.size(); ++r) {
        while (!open.empty() && !isPrefix(open.back(), r)) {
            last[open.back()] = r - 1;
            open.pop_back();
        }
        open.push_back(r);
    }
    for (uint32_t r : open) last[r] = uint32_t(ranks.size() - 1);
    for (Keyed& k : keyed) {
        k.folder = folders[k.folder].rank;
        k.last = last[k.folder];
    }

    // The name in the key: none for an item without a path, whose folder alone has an empty key.
    auto keyName = [&](const Keyed& k) { return ranks[k.folder].length == 0 ? nullptr : k.item->strFileName; };
    auto fullCompare = [&](const Keyed& a, const Keyed& b, const uint8_t* head = nullptr, size_t headLen = 0) {
        return CompareKeys(NameKeyBytes(keyName(a), a.item->strDataStreamName),
                           NameKeyBytes(keyName(b), b.item->strDataStreamName, head, headLen));
    };
    // Three-way: the item of the outer folder against the rest of the inner folder's key and
    // the inner item's name.
    auto below = [&](const Keyed& outer, const Keyed& inner) {
        const Rank& ro = ranks[outer.folder];
        const Rank& ri = ranks[inner.folder];
        const uint8_t* rest = fk + ri.offset + ro.length;
        const size_t restLen = ri.length - ro.length;
        uint64_t innerBits = 0;
        if (restLen >= 8) {
            std::memcpy(&innerBits, rest, 8);
            innerBits = __builtin_bswap64(innerBits);
        } else {
            for (size_t k = 0; k < restLen; ++k) innerBits |= uint64_t(rest[k]) << (56 - 8 * k);
            innerBits |= inner.prefix >> (8 * restLen);
        }
        if (outer.prefix != innerBits) return outer.prefix < innerBits ? -1 : 1;
        return fullCompare(outer, inner, rest, restLen);
    };
    auto less = [&](const Keyed& a, const Keyed& b) {
        if (a.folder == b.folder) return a.prefix != b.prefix ? a.prefix < b.prefix : fullCompare(a, b) < 0;
        if (a.folder < b.folder) return b.folder > a.last || below(a, b) < 0;
        return a.folder <= b.last && below(b, a) > 0;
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

bool SortForListing(std::vector<PItemData>& items) {
    if (items.size() < 2) return false;
    if (SortByFolder(items)) return true;
    // All keys in one buffer, each code unit stored big-endian, and sorting moves small
    // entries, not strings.
    struct Keyed {
        uint64_t prefix;        // the first four units, big-endian: ordered as the keys are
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
        uint64_t prefix = 0;
        for (size_t k = offset; k < keys.size(); ++k) {
            if (k < offset + 4) prefix |= uint64_t(keys[k]) << (48 - 16 * (k - offset));
            keys[k] = BigEndian(keys[k]);
        }
        keyed.push_back({prefix, offset, keys.size() - offset, i});
    }
    const char16_t* base = keys.data();
    std::stable_sort(keyed.begin(), keyed.end(), [base](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return CompareUnits(base + a.offset, a.length, base + b.offset, b.length) < 0;
    });
    for (size_t k = 0; k < keyed.size(); ++k) items[k] = keyed[k].item;
    return false;
}

}  // namespace undelix::cli
