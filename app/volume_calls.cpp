/*
 * Wraps each library call into an open volume and holds the volume gate for the length of the
 * call. The library's callbacks are plain functions that find the caller's std::function handlers
 * through thread-local pointers. The Handlers guard sets those pointers for one call and clears
 * them afterwards. Each wrapper that reaches the library first checks for a bound api, and without
 * one returns an empty or failing value.
 */
#include "volume_calls.h"

#include <mutex>

#include "volume_gate.h"

namespace undelix::app {
namespace {

const UndelfsApi* g_api = nullptr;

// The handlers of the call running on this thread.
thread_local const ItemHandler* t_item = nullptr;
thread_local const ProgressHandler* t_progress = nullptr;

// Returns 1 only when a handler is set, non-empty and returns true; otherwise it returns 0.
uint8_t UNDELFS_CALL OnItem(PItemData item, int64_t, int64_t, void*) {
    return t_item && *t_item && (*t_item)(item) ? 1 : 0;
}

uint8_t UNDELFS_CALL OnProgress(int32_t status, const undelfs_char16* data, int64_t current, int64_t total, void*) {
    return t_progress && *t_progress && (*t_progress)(status, data, current, total) ? 1 : 0;
}

// One user value for every call: the library keeps it between calls.
int g_user_value = 0;

// Clears the pointers in its destructor, so they are cleared even when the call throws.
struct Handlers {
    Handlers(const ItemHandler* item, const ProgressHandler* progress) {
        t_item = item;
        t_progress = progress;
    }
    ~Handlers() {
        t_item = nullptr;
        t_progress = nullptr;
    }
};

}  // namespace

const UndelfsApi* Api() { return g_api; }
void SetApi(const UndelfsApi* api) { g_api = api; }

QString Text(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }

// The lock is declared before the Handlers guard, so the handlers are cleared before the gate is
// released.
_EnumResult Enumerate(UndelfsHandle volume, _EnumOptions& options, const ItemHandler& each) {
    _EnumResult result{};
    // Starts as a failure, so a missing api reports an invalid handle instead of a zeroed success.
    result.errorcode = UNDELFS_ERR_INVALID_HANDLE;
    if (!g_api) return result;
    std::lock_guard lock(VolumeGate());
    Handlers h(&each, nullptr);
    g_api->EnumSubItems(&result, volume, &options, OnItem, &g_user_value);
    return result;
}

_EnumOptions FolderOptions(int64_t parentId, int64_t parentIdEx, bool folders, bool deletedOnly) {
    // Static so the strWildMask pointer stays valid in the returned options after this function
    // ends.
    static const char16_t kAll[] = u"*";
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    // With deletedOnly, only et_deleted is enumerated; otherwise deleted and non-deleted records
    // are OR'ed together.
    o.eEnumType = deletedOnly ? et_deleted : (et_deleted | et_nondeleted);
    o.strWildMask = kAll;
    o.eDateType = dt_lastmodified;
    o.lDateFrom = -1;
    o.lDateTo = -1;
    o.lSizeFrom = -1;
    o.lSizeTo = -1;
    o.lParentFolderID = parentId;
    o.lParentFolderIDEx = parentIdEx;
    // ff_directory is the flag checked: it is required for sub-folders and must be clear for
    // files.
    o.eCheckFlags = ff_directory;
    o.eFileFlags = folders ? ff_directory : 0;
    return o;
}

int64_t Save(UndelfsHandle volume, PItemData entry, const QString& destination, bool onlyDeleted,
             const ProgressHandler& progress, std::string* reason) {
    if (!g_api) return -1;
    // Kept in a local so the UTF-16 buffer outlives the SaveEntry call.
    const std::u16string dest = destination.toStdU16String();
    int64_t written;
    {
        std::lock_guard lock(VolumeGate());
        Handlers h(nullptr, &progress);
        written = g_api->SaveEntry(volume, entry, dest.c_str(), onlyDeleted ? 1 : 0, OnProgress, &g_user_value);
    }
    // Only a negative result counts as failure, and the reason is written only when the caller
    // passed a pointer.
    if (written < 0 && reason) *reason = g_api->LastError();
    return written;
}

PItemData RootEntry(UndelfsHandle volume) {
    // lost is filled by the call but not returned; root stays null when no api is bound.
    PItemData root = nullptr, lost = nullptr;
    std::lock_guard lock(VolumeGate());
    if (g_api) g_api->GetBaseEntries(volume, &root, &lost);
    return root;
}

QString SafeFileName(const QString& name) {
    if (!g_api) return QStringLiteral("_");
    const std::u16string text = name.toStdU16String();
    // Sizing pass: a null buffer of size 0 asks for the length. Zero or less falls back to "_".
    const int32_t n = g_api->GetSafeFileName(text.c_str(), nullptr, 0);
    if (n <= 0) return QStringLiteral("_");
    // One extra byte for the terminator. For example, n = 5 gives a 6-byte buffer that is then
    // resized back to 5.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    g_api->GetSafeFileName(text.c_str(), out.data(), n + 1);
    out.resize(static_cast<size_t>(n));
    return QString::fromStdString(out);
}

bool FolderIsEmpty(UndelfsHandle volume, PItemData entry) {
    std::lock_guard lock(VolumeGate());
    return g_api && g_api->IsFolderEmpty(volume, entry);
}

bool FolderHasDeleted(UndelfsHandle volume, PItemData entry) {
    std::lock_guard lock(VolumeGate());
    return g_api && g_api->HasDeletedChilds(volume, entry);
}

int SubFolderCount(UndelfsHandle volume, PItemData entry) {
    std::lock_guard lock(VolumeGate());
    return g_api ? g_api->GetSubFolderCount(volume, entry) : 0;
}

}  // namespace undelix::app
