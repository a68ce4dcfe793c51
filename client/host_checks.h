// Guards of the recovery destination: never write into a mounted file system of the source,
// and tell the user when the destination shares the source's device.
#pragma once

#include <filesystem>
#include <istream>
#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace undelix::cli {

struct MountEntry {
    dev_t device = 0;
    std::string mount_point;
};

// Entries of /proc/self/mountinfo (escaped blanks in mount points decoded).
std::vector<MountEntry> ParseMountInfo(std::istream& in);

struct SourceDevices {
    std::set<dev_t> volume;  // devices that carry the chosen volume
    std::set<dev_t> disk;    // every device of the same disk (for the same-device warning)
};

// The block devices behind a source: the device itself or a partition of it (by number), or
// the loop devices backed by an image file.
SourceDevices DevicesOfSource(const std::filesystem::path& source, int partition);

// The mount point, among `mounts`, of a volume of `devices` that contains `dest`; empty when
// none does.  `dest` need not exist yet: its nearest existing ancestor is judged.
std::string MountHoldingDestination(const std::filesystem::path& dest, const std::set<dev_t>& devices,
                                    const std::vector<MountEntry>& mounts);

// Whether `dest` (or its nearest existing ancestor) lives on one of `devices`.
bool DestinationOnDevices(const std::filesystem::path& dest, const std::set<dev_t>& devices);

// Gives `target` (not followed when a link) the access and modification times of a volume
// entry, both as local FILETIME values; a time of 0 or less is left as it is.  False, with
// errno set, when the system refused.
bool SetHostTimes(const std::filesystem::path& target, int64_t lastAccess, int64_t lastModified);

}  // namespace undelix::cli
