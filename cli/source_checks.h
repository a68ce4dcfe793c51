// Checks on the source before it is read.
#pragma once

#include <sys/types.h>

#include <istream>
#include <set>
#include <string>

namespace undelix::cli {

// The mount point of the first of `devices` that /proc/self/mountinfo (`mountinfo`) shows
// mounted read-write; "" when none is.  While such a volume is mounted, the system may
// write to it, so what is listed can change under the reader.
std::string MountedReadWrite(const std::set<dev_t>& devices, std::istream& mountinfo);

}  // namespace undelix::cli
