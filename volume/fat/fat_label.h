// The label of a FAT volume as the system that formatted it shows it.
#pragma once

#include <string>

#include "drive_infos.h"
#include "platform/source.h"

namespace undelix {

// The volume-label record of the root directory when there is one, else the boot sector's
// label.  Only the root's first cluster (FAT32) or its fixed region is read.
std::u16string FatVolumeLabel(VolumeSource& src, const FatFacts& fi);

}  // namespace undelix
