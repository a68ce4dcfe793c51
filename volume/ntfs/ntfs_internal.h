// Helpers shared by the NTFS structure readers (MFT record, attributes); not part of the
// reader's interface.
#pragma once

#include <cstdint>

#include "ntfs/ntfs_types.h"

namespace undelix::ntfs_internal {

// A 64-bit size from disk as a signed size; one that does not fit reads as 0.
int64_t ClampSize(uint64_t v);

// UTC file time to local file time, cached per day.
int64_t ToLocal(int64_t utc);

// The arena that holds the names of records of `v` (a shared one when there is no volume).
TNTFSArena& ArenaOf(TNTFSVolume* v);

}  // namespace undelix::ntfs_internal
