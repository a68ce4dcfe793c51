// Fixed product texts.
#pragma once

namespace undelix {

inline constexpr const char* ProductName = "Undelix";
inline constexpr const char* ProductCode = "VX_Undelix";
inline constexpr const char* VersionID = "100";
// Where the settings live on Windows (below HKEY_CURRENT_USER, and HKEY_LOCAL_MACHINE for
// machine-wide values).
inline constexpr const char* RegistryPath = "\\Software\\Ferrowyn\\Undelix";
// Organisation and application of the settings store.
inline constexpr const char* OrganisationName = "Ferrowyn";
inline constexpr const char* SettingsApplication = "Undelix";

}  // namespace undelix
