// Binds libundelfs at run time, by its plain name from the standard library search path, so
// that the program reads volumes only through the library's exports.
#pragma once

#include <string>

#include "undelfs.h"

namespace undelix::cli {

struct UndelfsApi {
    decltype(&::OpenVolume) OpenVolume = nullptr;
    decltype(&::CloseVolume) CloseVolume = nullptr;
    decltype(&::EnumSubItems) EnumSubItems = nullptr;
    decltype(&::IsFolderEmpty) IsFolderEmpty = nullptr;
    decltype(&::HasDeletedChilds) HasDeletedChilds = nullptr;
    decltype(&::GetSubFolderCount) GetSubFolderCount = nullptr;
    decltype(&::GetBaseEntries) GetBaseEntries = nullptr;
    decltype(&::SaveEntry) SaveEntry = nullptr;
    decltype(&::EntryIsIndirectChildOf) EntryIsIndirectChildOf = nullptr;
    decltype(&::GetLibraryVersion) GetLibraryVersion = nullptr;
    decltype(&::GetLastErrorText) GetLastErrorText = nullptr;
    decltype(&::MapSource) MapSource = nullptr;
    decltype(&::UnmapSource) UnmapSource = nullptr;
    decltype(&::OpenVolumeByPath) OpenVolumeByPath = nullptr;
    decltype(&::EnumPartitions) EnumPartitions = nullptr;
    decltype(&::GetVolumeFacts) GetVolumeFacts = nullptr;
    decltype(&::ReadEntryData) ReadEntryData = nullptr;
    decltype(&::AllocText) AllocText = nullptr;
    decltype(&::FreeText) FreeText = nullptr;
    decltype(&::GetSafeFileName) GetSafeFileName = nullptr;
    // Optional export: null when the library predates it.
    decltype(&::OpenVolumeByPathEx) OpenVolumeByPathEx = nullptr;
    decltype(&::GetCarvedEntry) GetCarvedEntry = nullptr;

    // The library's last error text on this thread.
    std::string LastError() const;
};

constexpr const char* kUndelfsLibraryName = "libundelfs.so";

// Loads the library once and binds every export.  Returns the bound table, or null with
// `error` saying which library or which exports could not be found.  `library` overrides the
// plain name (tests).
const UndelfsApi* LoadUndelfs(std::string* error, const char* library = kUndelfsLibraryName);

// Unloads the library when it was loaded; the table is gone afterwards.
void UnloadUndelfs();

}  // namespace undelix::cli
