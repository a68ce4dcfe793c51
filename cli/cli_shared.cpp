// What the commands of undelix-cli share (see cli_shared.h).
#include "cli_shared.h"

#include <cstdio>
#include <cstdlib>

#include "text.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__ and Clang with
// __has_feature(address_sanitizer); both routes turn on the same switch, and that switch lets
// ExitWithoutTeardown return.
#define UNDELIX_CHECKED_TEARDOWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDELIX_CHECKED_TEARDOWN 1
#endif
#endif

namespace undelix::cli {

// A volatile sig_atomic_t is the one kind of object a signal handler may portably write. OnSigint
// only sets it, and the library callbacks below read it on each call.
volatile std::sig_atomic_t g_interrupted = 0;

// Only the flag is stored here. The running library call stops at its next callback, which answers
// 1.
void OnSigint(int) { g_interrupted = 1; }

// A command that still returns kOk after Ctrl-C keeps 0. Any other result once the flag is set
// becomes 130; for example, kFailed (3) after an interrupt exits with 130.
int ExitCode(int rc) { return g_interrupted && rc != kOk ? kInterrupted : rc; }

void ExitWithoutTeardown(int rc) {
#if defined(UNDELIX_CHECKED_TEARDOWN)
    (void)rc;
#else
    // std::_Exit skips atexit handlers and stdio's own flushing, so every stream is flushed first
    // or buffered listing output would be lost.
    std::fflush(nullptr);
    std::_Exit(ExitCode(rc));
#endif
}

const UndelfsApi* g_api = nullptr;

void Error(const std::string& text) { std::fprintf(stderr, "undelix-cli: %s\n", text.c_str()); }

std::string CodeText(int32_t code) {
    // Any code not listed falls back to its number; for example, 7 gives "error 7".
    switch (code) {
        case 1: return "Error opening volume.";
        case 2: return "Error opening MFT";
        case 3: return "Invalid Handle";
        case 8: return "MFT corrupt (sector fixup error)";
        case 9: return "Sector corrupt";
        case 10: return "cancelled";
        case 20: return "invalid argument";
        default: return "error " + std::to_string(code);
    }
}

// One user value serves every operation, so the context fields decide where a status goes. A save
// listener takes precedence over the progress line.
uint8_t UNDELFS_CALL OnProgress(int32_t status, const undelfs_char16* data, int64_t current, int64_t total, void* user) {
    auto* ctx = static_cast<CallbackContext*>(user);
    // For these two statuses `data` holds three texts in a row (target, source, reason), each
    // reached from the previous one with UndelfsNextText. `current` and `total` carry the bytes
    // written and the entry's size.
    if (status == UNDELFS_PROGRESS_FILE_SAVED || status == UNDELFS_PROGRESS_FILE_FAILED) {
        if (ctx && ctx->save && data) {
            FileOutcome f;
            f.ok = status == UNDELFS_PROGRESS_FILE_SAVED;
            f.target = Utf8(data);
            const undelfs_char16* src = UndelfsNextText(data);
            f.source = Utf8(src);
            f.reason = Utf8(UndelfsNextText(src));
            f.bytes = current;
            f.size = total;
            ctx->save->File(std::move(f));
        }
    } else if (ctx && ctx->save) {
        // While a save is listening, the only other status passed on is READ; everything else is
        // dropped, and the Progress line is never drawn.
        if (status == UNDELFS_PROGRESS_READ) ctx->save->Bytes(current);
    } else if (ctx && ctx->progress) {
        ctx->progress->Update(status, current, total);
    }
    // Returning 1 asks the library to stop. Every callback here answers the same way, so Ctrl-C
    // ends whichever operation is running.
    return g_interrupted ? 1 : 0;
}

uint8_t UNDELFS_CALL CollectItem(PItemData item, int64_t, int64_t, void* user) {
    auto* ctx = static_cast<CallbackContext*>(user);
    // Null items, and a context without an item list, are skipped. Only the pointer is kept.
    if (item && ctx && ctx->items) ctx->items->push_back(item);
    return g_interrupted ? 1 : 0;
}

// Case is ignored by upper-casing both sides. A null name never matches.
bool SameName(const undelfs_char16* a, const std::u16string& b) { return a && ToUpper16(a) == ToUpper16(b); }

// Identity is the entry ID plus its index, with names ignored, so the separate stream items of one
// entry compare as the same.
bool SameIdentity(const _ItemData& a, const _ItemData& b) {
    return a.lEntryID == b.lEntryID && a.lEntryIDEx == b.lEntryIDEx;
}

// Empty names are dropped: "\a\\b\" gives {"a","b"}, with no empty part for leading, doubled or
// trailing backslashes.
std::vector<std::u16string> SplitVolumePath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The names of `path` below the folder `base` (case ignored); nullopt when it is not below.
std::optional<std::vector<std::u16string>> PartsBelow(const std::u16string& path, const std::u16string& base) {
    // An empty base never matches. Example: path "X:\Docs\a\b.txt" with base "x:\docs\" gives
    // {"a","b.txt"}.
    if (base.empty() || path.size() < base.size() || ToUpper16(path.substr(0, base.size())) != ToUpper16(base))
        return std::nullopt;
    return SplitVolumePath(std::u16string_view(path).substr(base.size()));
}

uint8_t UNDELFS_CALL CountPartition(const _PartitionInfo*, void* user) {
    // Counts every reported partition. Returning 0 lets the enumeration go on.
    ++*static_cast<int*>(user);
    return 0;
}

uint8_t UNDELFS_CALL CollectPartition(const _PartitionInfo* p, void* user) {
    static_cast<PartitionList*>(user)->parts.push_back(*p);
    return 0;
}

// These are the MBR type bytes of extended containers: 0x05 (CHS), 0x0F (LBA) and 0x85 (Linux
// extended).
bool IsExtendedType(uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

// When the chosen partition is an MBR extended container: the logical partitions it holds
// (possibly none).  nullopt for anything else.
std::optional<std::vector<int>> ContainerContents(const CliOptions& o) {
    // With no partition chosen, there is no container to report.
    if (o.partition < 0) return std::nullopt;
    PartitionList list;
    // A source whose table cannot be read is treated as no container.
    if (g_api->EnumPartitions(o.source.c_str(), CollectPartition, &list) != UNDELFS_OK) return std::nullopt;
    bool container = false;
    std::vector<int> inside;
    for (const auto& p : list.parts) {
        const int index = p.iIndex;  // a packed field: copied, never bound to a reference
        if (p.bScheme != UNDELFS_SCHEME_MBR) continue;
        if (index == o.partition && IsExtendedType(p.bMbrType)) container = true;
        // Logical partitions are numbered from 5 up (the same rule CmdPartitions prints). Every
        // such MBR index is gathered, whichever container it belongs to.
        if (index >= 5) inside.push_back(index);
    }
    if (!container) return std::nullopt;
    return inside;
}

std::string JoinNumbers(const std::vector<int>& v) {
    std::string out;
    // {5,6,7} gives "5, 6, 7".
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    return out;
}

std::string ContainerText(const CliOptions& o, const std::vector<int>& inside) {
    std::string t = "partition " + std::to_string(o.partition) + " is the extended container";
    if (inside.empty()) return t + " and holds no logical partition";
    // Partition 2 holding {5,6} gives "partition 2 is the extended container of partitions 5, 6".
    return t + " of partition" + (inside.size() > 1 ? "s " : " ") + JoinNumbers(inside);
}

// The library's reason, with how to pick a partition when the source is a whole disk.
std::string WhyNotOpened(const CliOptions& o, std::string why) {
    // When the chosen partition is a container, that explanation replaces the library's reason
    // entirely. The "choose ..." hint is added only if it holds logical partitions.
    if (const auto inside = ContainerContents(o))
        return ContainerText(o, *inside) + "; it holds no file system of its own" +
               (inside->empty() ? std::string() : ": choose " + (inside->size() > 1 ? "one of them" : std::string("that one")));
    int partitions = 0;
    // The hint to pick a partition is added only when none was chosen and the source reports at
    // least one partition.
    if (o.partition < 0 && g_api->EnumPartitions(o.source.c_str(), CountPartition, &partitions) == UNDELFS_OK &&
        partitions > 0)
        why += " (SOURCE@N or --partition N; 'undelix-cli partitions " + o.source + "' lists them)";
    return why;
}

// A source cut short (a partial image copy) opens as a volume of the size its boot sector
// claims; say so before anything is listed as if it were whole.
void WarnIfCutShort(const _VolumeFacts& f) {
    // A volume size of zero or below gives no warning. For example, a 1,000,000-byte source for a
    // volume of 2,000,000 bytes warns.
    if (f.lVolumeSize > 0 && f.lSourceSize < f.lVolumeSize)
        Error("warning: the source ends at byte " + std::to_string(f.lSourceSize) + " of a volume of " +
              std::to_string(f.lVolumeSize) + " bytes; what lies past its end cannot be read");
}

void CheckSourceLength(const CliOptions& o) {
    char letter = 0;
    // If the source cannot be mapped, nothing is checked and nothing is said.
    if (g_api->MapSource(o.source.c_str(), o.partition, &letter) != UNDELFS_OK) return;
    _VolumeFacts f{};
    f.cbSize = sizeof f;
    // Only a recognised file system has sizes worth comparing.
    if (g_api->GetVolumeFacts(letter, &f) == UNDELFS_OK && f.eFileSystem != UNDELFS_FS_UNKNOWN) WarnIfCutShort(f);
    // Once mapping has succeeded, the source is unmapped whatever GetVolumeFacts returned.
    g_api->UnmapSource(letter);
}


}  // namespace undelix::cli
