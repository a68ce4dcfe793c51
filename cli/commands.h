// The commands of undelix-cli, one file each; main picks one by the parsed command line.
#pragma once

#include <filesystem>

#include "cli_options.h"
#include "undelfs_loader.h"

namespace undelix::cli {

int CmdInfo(const CliOptions& o);        // cmd_info.cpp
int CmdPartitions(const CliOptions& o);  // cmd_info.cpp
int CmdList(const CliOptions& o);        // cmd_list.cpp
int CmdCat(const CliOptions& o);         // cmd_cat.cpp
int CmdRecover(const CliOptions& o);     // cmd_recover.cpp

// recover: 0 when files may be written to `dest`, else the exit code (the destination lies on
// the mounted source volume).  Warns when it is on the same device.
int CheckDestination(const CliOptions& o, const std::filesystem::path& dest);
// --preserve-times: gives a written file or folder the times of the item it came from.
bool SetTimes(const std::filesystem::path& target, const _ItemData& item);

}  // namespace undelix::cli
