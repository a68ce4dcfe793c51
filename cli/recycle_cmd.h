// list --recycle-bin and recover --recycle-bin: the bins of the volume ($Recycle.Bin, RECYCLER,
// RECYCLED, .Trash-<uid>, emptied ones included) with their items' original paths.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>

#include "cli_options.h"
#include "undelfs_loader.h"

namespace undelix::cli {

struct RecycleCmdHooks {
    // The destination check of recover: 0 to go on, else the exit code.
    std::function<int(const std::filesystem::path&)> checkDestination;
    // --preserve-times: gives a written file or folder the times of the item it came from.
    std::function<bool(const std::filesystem::path&, const _ItemData&)> setTimes;
    volatile std::sig_atomic_t* interrupted = nullptr;
};

// Exit codes as the other commands: 0, 1 usage, 2 source, 3 a file failed, 130 interrupted.
int CmdRecycleList(const CliOptions& o, const UndelfsApi& api, const RecycleCmdHooks& hooks);
int CmdRecycleRecover(const CliOptions& o, const UndelfsApi& api, const RecycleCmdHooks& hooks);

}  // namespace undelix::cli
