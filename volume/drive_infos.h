// What the system knows about one drive: its file-system kind, geometry, sizes and label.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "boot_sector.h"

namespace undelix {

// The values start at 0 for unknown. dfst_UnknownFAT is held by DriveFacts only between detecting
// FAT and reading its width.
enum DriveFsType : uint8_t {
    dfst_UNKNOWN = 0,
    dfst_UnknownFAT = 1,
    dfst_FAT12 = 2,
    dfst_FAT16 = 3,
    dfst_FAT32 = 4,
    dfst_NTFS = 5,
    dfst_EXFAT = 6,
};

// The DriveFacts constructor assigns only DRIVE_NO_ROOT_DIR, DRIVE_REMOVABLE or DRIVE_FIXED.
enum DriveKind : uint8_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Holds the geometry of one FAT volume, derived in LoadBootSector from a parsed BPB. Every field
// stays zero until a load succeeds.
class FatFacts {
public:
    char16_t Drive() const { return drive_; }
    // Reads the boot sector of the drive; assigning the same letter again reads nothing.
    void SetDrive(char16_t drive);
    uint16_t BytesPerSector() const { return bytesPerSector_; }
    uint16_t BytesPerCluster() const { return bytesPerCluster_; }  // 16 bits: 64 KiB reads as 0
    uint8_t SectorsPerCluster() const { return sectorsPerCluster_; }
    uint16_t ReservedSectors() const { return reservedSectors_; }
    uint8_t NumberofFats() const { return numberOfFats_; }
    uint16_t RootDirEntryCount() const { return rootDirEntryCount_; }
    uint32_t SectorCount() const { return sectorCount_; }
    uint32_t SectorsofFAT() const { return sectorsOfFAT_; }
    uint32_t RootDirStartSector() const { return rootDirStartSector_; }
    uint32_t RootDirStartCluster() const { return rootDirStartCluster_; }
    uint32_t RootDirSectorCount() const { return rootDirSectorCount_; }
    uint32_t FirstdataSector() const { return firstDataSector_; }
    // Counts clusters in the data region only; the FAT width is chosen from this value when the
    // FAT32 layout is absent.
    uint32_t ClusterCount() const { return clusterCount_; }
    DriveFsType FATType() const { return fatType_; }
    // Additions: the full-width cluster size, whether the volume uses the FAT32 layout
    // (FAT size at offset 36), and the extended boot record's serial and label.
    uint32_t BytesPerClusterFull() const { return uint32_t{sectorsPerCluster_} * bytesPerSector_; }
    bool Fat32Layout() const { return fat32Layout_; }
    uint32_t VolumeSerial() const { return serial_; }
    const std::string& Label() const { return label_; }
    // Counts boot-sector read attempts made by SetDrive, including failed ones; same-letter calls
    // are not counted.
    int ReadCount() const { return reads_; }

    // Fills the facts from a boot sector; false (and dfst_UNKNOWN) when it is not a usable FAT one.
    bool LoadBootSector(Bytes sector0);

private:
    uint8_t sectorsPerCluster_ = 0;
    uint8_t numberOfFats_ = 0;
    // Starts at 0, so the first SetDrive with any real letter always reads. SetDrive(0) on a fresh
    // object reads nothing.
    char16_t drive_ = 0;
    uint32_t sectorCount_ = 0;
    uint32_t sectorsOfFAT_ = 0;
    uint32_t rootDirStartSector_ = 0;
    uint16_t reservedSectors_ = 0;
    uint16_t bytesPerSector_ = 0;
    uint16_t rootDirEntryCount_ = 0;
    uint32_t rootDirSectorCount_ = 0;
    uint32_t firstDataSector_ = 0;
    // Narrowed copy of sectors × bytes per sector; see BytesPerClusterFull for the width that
    // cannot wrap.
    uint16_t bytesPerCluster_ = 0;
    uint32_t rootDirStartCluster_ = 0;
    uint32_t clusterCount_ = 0;
    DriveFsType fatType_ = dfst_UNKNOWN;
    bool fat32Layout_ = false;
    uint32_t serial_ = 0;
    std::string label_;
    int reads_ = 0;
};

// Keeps the NTFS volume data and label from one successful probe. Every accessor forwards to
// data_, which stays default-built until SetDrive's probe succeeds.
class NtfsFacts {
public:
    char16_t Drive() const { return drive_; }
    void SetDrive(char16_t drive);
    const NtfsVolumeData& VolumeData() const { return data_; }
    int64_t VolumeSerialNumber() const { return data_.VolumeSerialNumber; }
    int64_t NumberSectors() const { return data_.NumberSectors; }
    int64_t TotalClusters() const { return data_.TotalClusters; }
    int64_t FreeClusters() const { return data_.FreeClusters; }
    int64_t TotalReserved() const { return data_.TotalReserved; }
    uint32_t BytesPerSector() const { return data_.BytesPerSector; }
    uint32_t BytesPerCluster() const { return data_.BytesPerCluster; }
    uint32_t BytesPerFileRecordSegment() const { return data_.BytesPerFileRecordSegment; }
    uint32_t ClustersPerFileRecordSegment() const { return data_.ClustersPerFileRecordSegment; }
    int64_t MftValidDataLength() const { return data_.MftValidDataLength; }
    int64_t MftStartLcn() const { return data_.MftStartLcn; }
    int64_t Mft2StartLcn() const { return data_.Mft2StartLcn; }
    int64_t MftZoneStart() const { return data_.MftZoneStart; }
    int64_t MftZoneEnd() const { return data_.MftZoneEnd; }
    const std::u16string& Label() const { return label_; }

private:
    // As in FatFacts, a 0 here means the first real SetDrive always probes.
    char16_t drive_ = 0;
    NtfsVolumeData data_;
    std::u16string label_;
};

// Volume facts for the NTFS reader: the 96 bytes the reader needs, read from the drive's source.
bool QueryNtfsVolumeData(char16_t drive, NtfsVolumeData& out);

// Does all its work in the constructor. At most one of fatInfos_ and ntfsInfos_ is created, chosen
// by the detected file system, and the other stays null.
class DriveFacts {
public:
    explicit DriveFacts(char16_t drive);
    DriveFacts(const DriveFacts&) = delete;
    DriveFacts& operator=(const DriveFacts&) = delete;

    char16_t Drive() const { return drive_; }
    const std::u16string& MountPointGUID() const { return mountPointGUID_; }
    DriveKind DriveType() const { return driveType_; }
    // Null unless the drive was detected as FAT. It is still set when the FAT type later resolved
    // to dfst_UNKNOWN.
    const FatFacts* FATInfos() const { return fatInfos_.get(); }
    const NtfsFacts* NTFSInfos() const { return ntfsInfos_.get(); }
    // For FAT and exFAT this counts data clusters × cluster size; it falls back to the source size
    // when that product is 0 or unusable.
    int64_t TotalSizeBytes() const { return totalSizeBytes_; }
    int64_t TotalFreeBytes() const { return totalFreeBytes_; }
    int32_t DeviceNumber() const { return deviceNumber_; }
    int32_t PartitionNumber() const { return partitionNumber_; }
    int32_t BytesPerCluster() const { return bytesPerCluster_; }
    int32_t DeviceType() const { return deviceType_; }
    const std::u16string& DriveLabel() const { return driveLabel_; }
    int32_t DriveIcon() const { return driveIcon_; }
    int32_t SectorsPerCluster() const { return sectorsPerCluster_; }
    DriveFsType DriveFSType() const { return driveFSType_; }
    const char* FileSystemText() const;       // long: "FAT32", "NTFS", "exFAT", "?"
    const char* FileSystemShortText() const;  // short: "FAT", "NTFS", "exFAT", ""
    // Addition: the volume's own label (without the source name) and serial number.
    const std::u16string& VolumeLabel() const { return volumeLabel_; }
    uint64_t VolumeSerial() const { return volumeSerial_; }

private:
    char16_t drive_ = 0;
    std::u16string mountPointGUID_;
    DriveKind driveType_ = DRIVE_UNKNOWN;
    std::unique_ptr<FatFacts> fatInfos_;
    std::unique_ptr<NtfsFacts> ntfsInfos_;
    int64_t totalSizeBytes_ = 0;
    int64_t totalFreeBytes_ = 0;
    // The −1 defaults remain when the volume handle cannot be opened.
    int32_t deviceNumber_ = -1;
    int32_t partitionNumber_ = -1;
    int32_t bytesPerCluster_ = 0;
    int32_t deviceType_ = -1;
    std::u16string driveLabel_;
    int32_t driveIcon_ = 0;
    DriveFsType driveFSType_ = dfst_UNKNOWN;
    int32_t sectorsPerCluster_ = 0;
    std::u16string volumeLabel_;
    uint64_t volumeSerial_ = 0;
};

}  // namespace undelix
