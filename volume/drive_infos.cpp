#include "drive_infos.h"

#include <sys/statvfs.h>

#include <fstream>
#include <vector>

#include "commonfs_funcs.h"
#include "exfat/exfat_format.h"
#include "fat/fat_label.h"
#include "log.h"
#include "text.h"

namespace undelix {

bool TFATInfos::LoadBootSector(Bytes s) {
    std::string why;
    const auto bpb = ParseFatBpb(s, &why);
    if (!bpb) {
        Log("not a usable FAT boot sector: " + why);
        FFatType = dfst_UNKNOWN;
        return false;
    }
    FBytesPerSec = bpb->bytes_per_sector;
    FSectorsPerCluster = bpb->sectors_per_cluster;
    FReservedSectors = bpb->reserved_sectors;
    FNumberofFats = bpb->number_of_fats;
    FRootDirEntryCount = bpb->root_entry_count;
    FBytesPerCluster = static_cast<uint16_t>(uint32_t{FSectorsPerCluster} * FBytesPerSec);
    FSectorCount = bpb->total_sectors;
    FSectorsOfFAT = bpb->sectors_per_fat;
    FFat32Layout = bpb->fat32_layout;
    FRootDirSectorCount = (uint32_t{FRootDirEntryCount} * 32 + FBytesPerSec - 1) / FBytesPerSec;
    FFirstDataSector = FReservedSectors + FNumberofFats * FSectorsOfFAT + FRootDirSectorCount;
    FClusterCount = (FSectorCount - FFirstDataSector) / FSectorsPerCluster;
    // A 16-bit FAT size of 0 with the FAT32 fields (root cluster, FS info) makes a FAT32 volume
    // however few clusters it has; the count only tells FAT12 from FAT16.
    const unsigned bits = FatEntryBits(FFat32Layout, FClusterCount);
    FFatType = bits == 12 ? dfst_FAT12 : bits == 16 ? dfst_FAT16 : dfst_FAT32;
    if (FFat32Layout) {
        FRootDirStartCluster = bpb->root_cluster;
        FRootDirStartSector = static_cast<uint32_t>((uint64_t(FRootDirStartCluster) - 2) * FSectorsPerCluster + FFirstDataSector);
    } else {
        FRootDirStartSector = FReservedSectors + FNumberofFats * FSectorsOfFAT;
    }
    FSerial = bpb->serial;
    FLabel = bpb->label;
    return true;
}

void TFATInfos::SetDrive(char16_t drive) {
    if (drive == FDrive) return;
    FDrive = drive;
    std::vector<std::byte> s(512);
    ++FReads;
    if (!ReadDriveSectors(drive, 1, 512, 0, s.data())) return;
    LoadBootSector(s);
}

void TNTFSInfos::SetDrive(char16_t drive) {
    if (drive == FDrive) return;
    FDrive = drive;
    auto src = SourceForDrive(drive);
    if (!src) return;
    std::string why;
    if (auto p = ProbeNtfs(*src, false, &why)) {
        FData = p->data;
        FLabel = p->label;
    } else {
        Log("NTFS volume data unreadable: " + why);
    }
}

bool QueryNtfsVolumeData(char16_t drive, NtfsVolumeData& out) {
    auto src = SourceForDrive(drive);
    if (!src) return false;
    std::string why;
    auto p = ProbeNtfs(*src, false, &why);
    if (!p) {
        Log("NTFS volume data unreadable: " + why);
        return false;
    }
    out = p->data;
    return true;
}

namespace {

// "removable" of the block device (or of its parent disk for a partition).
bool SysfsRemovable(const std::filesystem::path& dev) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(dev, ec);
    if (ec) return false;
    const auto name = real.filename().string();
    for (const auto& candidate : {"/sys/class/block/" + name + "/removable", "/sys/class/block/" + name + "/../removable"}) {
        std::ifstream f(candidate);
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

}  // namespace

TDriveInfo::TDriveInfo(char16_t drive) {
    auto src = SourceForDrive(drive);
    FDriveType = !src ? DRIVE_NO_ROOT_DIR
                      : (src->IsBlockDevice() && SysfsRemovable(src->HostPath())) ? DRIVE_REMOVABLE : DRIVE_FIXED;
    FDrive = drive;
    FMountPointGUID = GetVolumeDevicePath(drive);

    VolumeHandle h;
    if (OpenVolumeHandle(h, drive) == 0) {
        GetStorageDeviceNumber(h, FDeviceType, FDeviceNumber, FPartitionNumber);
        CloseVolumeHandle(h);
    }

    if (IsNtfsVolume(drive)) {
        FDriveFSType = dfst_NTFS;
    } else if (IsFatVolume(drive)) {
        FDriveFSType = dfst_UnknownFAT;
    } else if (IsExfatVolume(drive)) {
        FDriveFSType = dfst_EXFAT;
    } else {
        FDriveFSType = dfst_UNKNOWN;
    }

    if (FDriveFSType == dfst_NTFS) {
        FNTFSInfos = std::make_unique<TNTFSInfos>();
        FNTFSInfos->SetDrive(drive);
        const auto& d = FNTFSInfos->VolumeData();
        // Cluster counts come from the boot sector: a product that overflows saturates.
        auto bytes = [&](int64_t clusters) {
            int64_t b;
            return __builtin_mul_overflow(clusters, int64_t{d.BytesPerCluster}, &b) ? INT64_MAX : b;
        };
        FTotalSizeBytes = bytes(d.TotalClusters);
        FTotalFreeBytes = bytes(d.FreeClusters);
        FBytesPerCluster = static_cast<int32_t>(d.BytesPerCluster);
        if (d.BytesPerSector != 0) {
            FSectorsPercluster = static_cast<int32_t>(d.BytesPerCluster / d.BytesPerSector);
        } else {
            FTotalFreeBytes = 0;
            FTotalSizeBytes = src ? static_cast<int64_t>(src->Size()) : 0;
            FSectorsPercluster = 0;
        }
        FVolumeLabel = FNTFSInfos->Label();
        FVolumeSerial = static_cast<uint64_t>(d.VolumeSerialNumber);
    } else if (FDriveFSType == dfst_UnknownFAT) {
        FFATInfos = std::make_unique<TFATInfos>();
        FFATInfos->SetDrive(drive);
        FDriveFSType = FFATInfos->FATType();
        FTotalSizeBytes = int64_t{FFATInfos->ClusterCount()} * FFATInfos->BytesPerClusterFull();
        FBytesPerCluster = static_cast<int32_t>(FFATInfos->BytesPerClusterFull());
        FSectorsPercluster = FFATInfos->SectorsPerCluster();
        if (src) {
            if (FTotalSizeBytes == 0) FTotalSizeBytes = static_cast<int64_t>(src->Size());
            if (auto p = ProbeFat(*src, false); p && p->fat_ok)
                FTotalFreeBytes = int64_t{p->free_clusters} * FFATInfos->BytesPerClusterFull();
        }
        FVolumeLabel = src ? FatVolumeLabel(*src, *FFATInfos) : ToUtf16(FFATInfos->Label());
        FVolumeSerial = FFATInfos->VolumeSerial();
    } else if (FDriveFSType == dfst_EXFAT && src) {
        std::string why;
        if (auto p = exfat::ProbeVolume(*src, &why)) {
            const uint64_t bpc = p->boot.BytesPerCluster();
            FTotalSizeBytes = static_cast<int64_t>(uint64_t{p->boot.cluster_count} * bpc);
            FTotalFreeBytes = static_cast<int64_t>(p->free_clusters * bpc);
            FBytesPerCluster = static_cast<int32_t>(bpc);
            FSectorsPercluster = 1 << p->boot.cluster_shift;
            FVolumeLabel = p->label;
            FVolumeSerial = p->boot.serial;
        } else {
            Log("exFAT volume facts unreadable: " + why);
        }
    }

    // The display name: the volume's label and the name of its image or device.
    std::u16string origin = src ? ToUtf16(src->HostPath().filename().string()) : u"";
    if (src && src->PartitionIndex >= 0) origin += u"@" + ToUtf16(std::to_string(src->PartitionIndex));
    if (FVolumeLabel.empty()) {
        FDriveLabel = origin.empty() ? std::u16string(1, drive) + u":" : origin;
    } else {
        FDriveLabel = FVolumeLabel + (origin.empty() ? u"" : u" (" + origin + u")");
    }
}

const char* TDriveInfo::FileSystemText() const {
    switch (FDriveFSType) {
        case dfst_UnknownFAT: return "FAT?";
        case dfst_FAT12: return "FAT12";
        case dfst_FAT16: return "FAT16";
        case dfst_FAT32: return "FAT32";
        case dfst_NTFS: return "NTFS";
        case dfst_EXFAT: return "exFAT";
        default: return "?";
    }
}

const char* TDriveInfo::FileSystemShortText() const {
    switch (FDriveFSType) {
        case dfst_FAT12:
        case dfst_FAT16:
        case dfst_FAT32: return "FAT";
        case dfst_NTFS: return "NTFS";
        case dfst_EXFAT: return "exFAT";
        default: return "";
    }
}

}  // namespace undelix
