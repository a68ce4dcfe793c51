// Helpers shared by the NTFS structure readers (MFT record, attributes); not part of the
// reader's interface.
#pragma once

#include <cstdint>

#include "ntfs/ntfs_types.h"

namespace undelix::ntfs_internal {

// A 64-bit size from disk as a signed size; one that does not fit reads as 0.
int64_t ClampSize(uint64_t v);

// A size field (allocated, real or initialized) of a non-resident attribute header `a` of the
// first extent, as it can be true: ClampSize, and for a stream that is neither sparse nor
// compressed at most the volume's size in bytes (`volumeBytes`, 0 when unknown), since every
// byte of it needs a cluster of the volume.  Sets `implausible` when it cut a size.
int64_t NonResidentSize(Bytes a, size_t field, int64_t volumeBytes, bool* implausible = nullptr);

// The volume's size in bytes (saturated), 0 without a volume.
int64_t VolumeBytes(const NtfsVolume* v);

// UTC file time to local file time, cached per day.
int64_t ToLocal(int64_t utc);

// The arena that holds the names of records of `v` (a shared one when there is no volume).
NtfsArena& ArenaOf(NtfsVolume* v);

}  // namespace undelix::ntfs_internal
