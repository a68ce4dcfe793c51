/*
 * Loads the undelfs shared library with dlopen once per process and exposes its functions through
 * one process-wide UndelfsApi table. Exports are bound into a local table first, so a library that
 * lacks a required one is closed again and leaves the loaded state untouched. Later calls return
 * the same table, and UnloadUndelfs closes the module and empties the table.
 */
#include "undelfs_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace undelix::cli {
namespace {

void* g_module = nullptr;
UndelfsApi g_api;

template <typename F>
void Bind(void* module, const char* name, F& slot, std::vector<std::string>& missing) {
    // A missing export is recorded by name and its slot is left as it was.
    void* p = ::dlsym(module, name);
    if (!p) {
        missing.emplace_back(name);
        return;
    }
    slot = reinterpret_cast<F>(p);
}

}  // namespace

std::string UndelfsApi::LastError() const {
    if (!GetLastErrorText) return {};
    // The first call, with no buffer, asks for the text length. The second writes into n+1 bytes
    // so the terminator fits, and the resize then drops it; for a 5-character message, 6 bytes are
    // filled and 5 are kept.
    const int32_t n = GetLastErrorText(nullptr, 0);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    GetLastErrorText(text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

const UndelfsApi* LoadUndelfs(std::string* error, const char* library) {
    // Once loaded, the table is returned as it is, whatever `library` names.
    if (g_module) return &g_api;
    void* module = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        std::string reason = why ? why : "not found";
        // The program's own library folder, as its run path names it: a dlopen wrapped by an
        // instrumentation runtime no longer sees the program's run path.
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Only a bare name is retried, beside the program: for an executable in <prefix>/bin, the
        // library is looked for in <prefix>/lib. The reason reported is still the first dlopen's.
        if (!ec && std::string(library).find('/') == std::string::npos) {
            const auto beside = exe.parent_path().parent_path() / "lib" / library;
            module = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!module) {
            if (error) *error = std::string("cannot load ") + library + ": " + reason;
            return nullptr;
        }
    }
    UndelfsApi api;
    std::vector<std::string> missing;
#define UNDELFS_BIND(name) Bind(module, #name, api.name, missing)
    UNDELFS_BIND(OpenVolume);
    UNDELFS_BIND(CloseVolume);
    UNDELFS_BIND(EnumSubItems);
    UNDELFS_BIND(IsFolderEmpty);
    UNDELFS_BIND(HasDeletedChilds);
    UNDELFS_BIND(GetSubFolderCount);
    UNDELFS_BIND(GetBaseEntries);
    UNDELFS_BIND(SaveEntry);
    UNDELFS_BIND(EntryIsIndirectChildOf);
    UNDELFS_BIND(GetLibraryVersion);
    UNDELFS_BIND(GetLastErrorText);
    UNDELFS_BIND(MapSource);
    UNDELFS_BIND(UnmapSource);
    UNDELFS_BIND(OpenVolumeByPath);
    UNDELFS_BIND(EnumPartitions);
    UNDELFS_BIND(GetVolumeFacts);
    UNDELFS_BIND(ReadEntryData);
    UNDELFS_BIND(AllocText);
    UNDELFS_BIND(FreeText);
    UNDELFS_BIND(GetSafeFileName);
#undef UNDELFS_BIND
    // Optional: a library without it still loads, and the smart mode is then unavailable.
    api.OpenVolumeByPathEx = reinterpret_cast<decltype(api.OpenVolumeByPathEx)>(::dlsym(module, "OpenVolumeByPathEx"));
    api.GetCarvedEntry = reinterpret_cast<decltype(api.GetCarvedEntry)>(::dlsym(module, "GetCarvedEntry"));
    if (!missing.empty()) {
        if (error) {
            *error = std::string(library) + " lacks the export" + (missing.size() > 1 ? "s" : "");
            // The missing names follow the library name, separated by commas, for example " lacks
            // the exports A, B".
            for (size_t i = 0; i < missing.size(); ++i) *error += (i ? ", " : " ") + missing[i];
        }
        ::dlclose(module);
        return nullptr;
    }
    // The module and table are published only once every required export was found.
    g_module = module;
    g_api = api;
    return &g_api;
}

void UnloadUndelfs() {
    if (!g_module) return;
    ::dlclose(g_module);
    g_module = nullptr;
    // The table is emptied so that stale function pointers into the closed module are not left in
    // it.
    g_api = UndelfsApi{};
}

}  // namespace undelix::cli
