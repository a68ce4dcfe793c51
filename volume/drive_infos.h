// What the system knows about one drive: its file-system kind, geometry, sizes and label.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "boot_sector.h"

namespace undelix {

enum TDriveFSType : uint8_t {
    dfst_UNKNOWN = 0,
    dfst_UnknownFAT = 1,
    dfst_FAT12 = 2,
    dfst_FAT16 = 3,
    dfst_FAT32 = 4,
    dfst_NTFS = 5,
    dfst_EXFAT = 6,
};

enum TDriveType : uint8_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

class TFATInfos {
public:
    char16_t Drive() const { return FDrive; }
    // Reads the boot sector of the drive; assigning the same letter again reads nothing.
    void SetDrive(char16_t drive);
    uint16_t BytesPerSector() const { return FBytesPerSec; }
    uint16_t BytesPerCluster() const { return FBytesPerCluster; }  // 16 bits: 64 KiB reads as 0
    uint8_t SectorsPerCluster() const { return FSectorsPerCluster; }
    uint16_t ReservedSectors() const { return FReservedSectors; }
    uint8_t NumberofFats() const { return FNumberofFats; }
    uint16_t RootDirEntryCount() const { return FRootDirEntryCount; }
    uint32_t SectorCount() const { return FSectorCount; }
    uint32_t SectorsofFAT() const { return FSectorsOfFAT; }
    uint32_t RootDirStartSector() const { return FRootDirStartSector; }
    uint32_t RootDirStartCluster() const { return FRootDirStartCluster; }
    uint32_t RootDirSectorCount() const { return FRootDirSectorCount; }
    uint32_t FirstdataSector() const { return FFirstDataSector; }
    uint32_t ClusterCount() const { return FClusterCount; }
    TDriveFSType FATType() const { return FFatType; }
    // Additions: the full-width cluster size, whether the volume uses the FAT32 layout
    // (FAT size at offset 36), and the extended boot record's serial and label.
    uint32_t BytesPerClusterFull() const { return uint32_t{FSectorsPerCluster} * FBytesPerSec; }
    bool Fat32Layout() const { return FFat32Layout; }
    uint32_t VolumeSerial() const { return FSerial; }
    const std::string& Label() const { return FLabel; }
    int ReadCount() const { return FReads; }

    // Fills the facts from a boot sector; false (and dfst_UNKNOWN) when it is not a usable FAT one.
    bool LoadBootSector(Bytes sector0);

private:
    uint8_t FSectorsPerCluster = 0;
    uint8_t FNumberofFats = 0;
    char16_t FDrive = 0;
    uint32_t FSectorCount = 0;
    uint32_t FSectorsOfFAT = 0;
    uint32_t FRootDirStartSector = 0;
    uint16_t FReservedSectors = 0;
    uint16_t FBytesPerSec = 0;
    uint16_t FRootDirEntryCount = 0;
    uint32_t FRootDirSectorCount = 0;
    uint32_t FFirstDataSector = 0;
    uint16_t FBytesPerCluster = 0;
    uint32_t FRootDirStartCluster = 0;
    uint32_t FClusterCount = 0;
    TDriveFSType FFatType = dfst_UNKNOWN;
    bool FFat32Layout = false;
    uint32_t FSerial = 0;
    std::string FLabel;
    int FReads = 0;
};

class TNTFSInfos {
public:
    char16_t Drive() const { return FDrive; }
    void SetDrive(char16_t drive);
    const NtfsVolumeData& VolumeData() const { return FData; }
    int64_t VolumeSerialNumber() const { return FData.VolumeSerialNumber; }
    int64_t NumberSectors() const { return FData.NumberSectors; }
    int64_t TotalClusters() const { return FData.TotalClusters; }
    int64_t FreeClusters() const { return FData.FreeClusters; }
    int64_t TotalReserved() const { return FData.TotalReserved; }
    uint32_t BytesPerSector() const { return FData.BytesPerSector; }
    uint32_t BytesPerCluster() const { return FData.BytesPerCluster; }
    uint32_t BytesPerFileRecordSegment() const { return FData.BytesPerFileRecordSegment; }
    uint32_t ClustersPerFileRecordSegment() const { return FData.ClustersPerFileRecordSegment; }
    int64_t MftValidDataLength() const { return FData.MftValidDataLength; }
    int64_t MftStartLcn() const { return FData.MftStartLcn; }
    int64_t Mft2StartLcn() const { return FData.Mft2StartLcn; }
    int64_t MftZoneStart() const { return FData.MftZoneStart; }
    int64_t MftZoneEnd() const { return FData.MftZoneEnd; }
    const std::u16string& Label() const { return FLabel; }

private:
    char16_t FDrive = 0;
    NtfsVolumeData FData;
    std::u16string FLabel;
};

// Volume facts for the NTFS reader: the 96 bytes the reader needs, read from the drive's source.
bool QueryNtfsVolumeData(char16_t drive, NtfsVolumeData& out);

class TDriveInfo {
public:
    explicit TDriveInfo(char16_t drive);
    TDriveInfo(const TDriveInfo&) = delete;
    TDriveInfo& operator=(const TDriveInfo&) = delete;

    char16_t Drive() const { return FDrive; }
    const std::u16string& MountPointGUID() const { return FMountPointGUID; }
    TDriveType DriveType() const { return FDriveType; }
    const TFATInfos* FATInfos() const { return FFATInfos.get(); }
    const TNTFSInfos* NTFSInfos() const { return FNTFSInfos.get(); }
    int64_t TotalSizeBytes() const { return FTotalSizeBytes; }
    int64_t TotalFreeBytes() const { return FTotalFreeBytes; }
    int32_t DeviceNumber() const { return FDeviceNumber; }
    int32_t PartitionNumber() const { return FPartitionNumber; }
    int32_t BytesPerCluster() const { return FBytesPerCluster; }
    int32_t DeviceType() const { return FDeviceType; }
    const std::u16string& DriveLabel() const { return FDriveLabel; }
    int32_t DriveIcon() const { return FDriveIcon; }
    int32_t SectorsPerCluster() const { return FSectorsPercluster; }
    TDriveFSType DriveFSType() const { return FDriveFSType; }
    const char* FileSystemText() const;       // long: "FAT32", "NTFS", "exFAT", "?"
    const char* FileSystemShortText() const;  // short: "FAT", "NTFS", "exFAT", ""
    // Addition: the volume's own label (without the source name) and serial number.
    const std::u16string& VolumeLabel() const { return FVolumeLabel; }
    uint64_t VolumeSerial() const { return FVolumeSerial; }

private:
    char16_t FDrive = 0;
    std::u16string FMountPointGUID;
    TDriveType FDriveType = DRIVE_UNKNOWN;
    std::unique_ptr<TFATInfos> FFATInfos;
    std::unique_ptr<TNTFSInfos> FNTFSInfos;
    int64_t FTotalSizeBytes = 0;
    int64_t FTotalFreeBytes = 0;
    int32_t FDeviceNumber = -1;
    int32_t FPartitionNumber = -1;
    int32_t FBytesPerCluster = 0;
    int32_t FDeviceType = -1;
    std::u16string FDriveLabel;
    int32_t FDriveIcon = 0;
    TDriveFSType FDriveFSType = dfst_UNKNOWN;
    int32_t FSectorsPercluster = 0;
    std::u16string FVolumeLabel;
    uint64_t FVolumeSerial = 0;
};

}  // namespace undelix
