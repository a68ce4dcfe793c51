// A volume object serves one thread at a time (records are built lazily, streams keep a
// position), so every call of the program into an open volume goes through this gate.
// Workers hold it for the length of one library call; the GUI thread never waits on it: it
// tries the lock and, when a worker has the volume, shows what it has and tries again later.
#pragma once

#include <mutex>

namespace undelix {

inline std::mutex& VolumeGate() {
    static std::mutex gate;
    return gate;
}

}  // namespace undelix
