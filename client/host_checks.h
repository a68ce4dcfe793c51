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
    std::string source;  // what was mounted: a device, or an image file for FUSE file systems
};

// Entries of /proc/self/mountinfo (escaped blanks in mount points and sources decoded).
std::vector<MountEntry> ParseMountInfo(std::istream& in);

struct SourceDevices {
    std::set<dev_t> volume;  // devices that carry the chosen volume
    std::set<dev_t> disk;    // every device of the same disk (for the same-device warning)
    std::set<std::pair<dev_t, ino_t>> files;  // the image file itself (FUSE mounts name it)
};

// Everything that reads or writes the source's bytes: the device itself or a partition of it
// (by number); for an image file, the file and every loop device backed by it, at any offset
// (each such loop device is the source, whichever part of the image it shows); and the
// partitions and device-mapper devices stacked on any of these.
SourceDevices DevicesOfSource(const std::filesystem::path& source, int partition);

// The mount point, among `mounts`, of a volume of `devices` (or one mounted straight from one
// of `files`) that contains `dest`; empty when none does.  `dest` need not exist yet: its
// nearest existing ancestor is judged.
std::string MountHoldingDestination(const std::filesystem::path& dest, const std::set<dev_t>& devices,
                                    const std::vector<MountEntry>& mounts,
                                    const std::set<std::pair<dev_t, ino_t>>& files = {});

// The same for the system's mount table: where `dest` lies on a mounted file system of the
// source, by any route; empty when it does not.  Recovering there would overwrite the deleted
// data being recovered, so both front ends refuse it.
std::string MountOfSourceHolding(const std::filesystem::path& dest, const std::filesystem::path& source, int partition);

// Whether `dest` (or its nearest existing ancestor) lives on one of `devices`.
bool DestinationOnDevices(const std::filesystem::path& dest, const std::set<dev_t>& devices);

// Gives `target` (not followed when a link) the access and modification times of a volume
// entry, both as local FILETIME values; a time of 0 or less is left as it is.  False, with
// errno set, when the system refused.
bool SetHostTimes(const std::filesystem::path& target, int64_t lastAccess, int64_t lastModified);

}  // namespace undelix::cli
