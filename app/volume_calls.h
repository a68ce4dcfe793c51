// Every call of the program into an open volume.  Each call holds the volume gate for its own
// length; the callbacks reach the caller's handlers through the calling thread, so the value
// the library keeps as "user data" never matters to us.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QString>

#include "undelfs_loader.h"

namespace undelix::app {

using undelix::cli::UndelfsApi;

// The bound library, set once at start (or by a test).
const UndelfsApi* Api();
void SetApi(const UndelfsApi* api);

using ItemHandler = std::function<bool(PItemData item)>;  // true stops
using ProgressHandler = std::function<bool(int32_t status, const char16_t* data, int64_t current, int64_t total)>;

// EnumSubItems with `each` called per record (worker threads only: it waits for the gate).
_EnumResult Enumerate(UndelfsHandle volume, _EnumOptions& options, const ItemHandler& each);

// Options of one folder level: files (folders == false) or sub-folders of a parent identity.
_EnumOptions FolderOptions(int64_t parentId, int64_t parentIdEx, bool folders, bool deletedOnly);

// SaveEntry; `reason` gets the library's text when the save fails.
int64_t Save(UndelfsHandle volume, PItemData entry, const QString& destination, bool onlyDeleted,
             const ProgressHandler& progress, std::string* reason);

// The volume's root folder record (null without a volume).
PItemData RootEntry(UndelfsHandle volume);

// The host file name a volume name is written as, by the library's rule.
QString SafeFileName(const QString& name);

bool FolderIsEmpty(UndelfsHandle volume, PItemData entry);
bool FolderHasDeleted(UndelfsHandle volume, PItemData entry);
int SubFolderCount(UndelfsHandle volume, PItemData entry);

// A UTF-16 text of a record (null reads as empty).
QString Text(const char16_t* text);

}  // namespace undelix::app
