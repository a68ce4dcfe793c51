/*
 * Gathers what is known about one drive letter: its kind, file-system type, cluster geometry,
 * sizes, label and serial. The DriveFacts constructor does all the work. It looks up the drive's
 * source, marks the drive removable from sysfs, and tries NTFS, then FAT, then exFAT. Only the
 * reader that matches fills the sizes and label. FatFacts derives FAT geometry from one parsed
 * boot sector, and NtfsFacts keeps the probed NTFS volume data and label; DriveFacts owns
 * whichever of the two it creates. The display label joins the volume label with the source file
 * name and its partition index.
 */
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

// On failure only fatType_ is reset; every other field keeps the value from an earlier successful
// load, or its zero default on a fresh object.
bool FatFacts::LoadBootSector(Bytes s) {
    std::string why;
    const auto bpb = ParseFatBpb(s, &why);
    if (!bpb) {
        Log("not a usable FAT boot sector: " + why);
        fatType_ = dfst_UNKNOWN;
        return false;
    }
    bytesPerSector_ = bpb->bytes_per_sector;
    sectorsPerCluster_ = bpb->sectors_per_cluster;
    reservedSectors_ = bpb->reserved_sectors;
    numberOfFats_ = bpb->number_of_fats;
    rootDirEntryCount_ = bpb->root_entry_count;
    // Narrowed to 16 bits, so 128 sectors of 512 bytes (65536) stores 0; BytesPerClusterFull
    // recomputes the size at full width.
    bytesPerCluster_ = static_cast<uint16_t>(uint32_t{sectorsPerCluster_} * bytesPerSector_);
    sectorCount_ = bpb->total_sectors;
    sectorsOfFAT_ = bpb->sectors_per_fat;
    fat32Layout_ = bpb->fat32_layout;
    // Root entries are 32 bytes each, rounded up to whole sectors: 512 entries × 32 = 16384 bytes,
    // which is 32 sectors of 512. A root entry count of 0 gives 0 sectors.
    rootDirSectorCount_ = (uint32_t{rootDirEntryCount_} * 32 + bytesPerSector_ - 1) / bytesPerSector_;
    // Worked example for a floppy: 1 reserved sector + 2 FATs × 9 sectors + 14 root sectors = 33.
    firstDataSector_ = reservedSectors_ + numberOfFats_ * sectorsOfFAT_ + rootDirSectorCount_;
    // The clusters that fit after the first data sector; a floppy gives (2880 − 33) / 1 = 2847,
    // which puts it in the FAT12 range.
    clusterCount_ = (sectorCount_ - firstDataSector_) / sectorsPerCluster_;
    // A 16-bit FAT size of 0 with the FAT32 fields (root cluster, FS info) makes a FAT32 volume
    // however few clusters it has; the count only tells FAT12 from FAT16.
    const unsigned bits = FatEntryBits(fat32Layout_, clusterCount_);
    fatType_ = bits == 12 ? dfst_FAT12 : bits == 16 ? dfst_FAT16 : dfst_FAT32;
    if (fat32Layout_) {
        rootDirStartCluster_ = bpb->root_cluster;
        // Data clusters are numbered from 2, so cluster 2 starts at firstDataSector_. With root
        // cluster 5, 8 sectors per cluster and data at 16384, this gives (5 − 2) × 8 + 16384 =
        // 16408.
        rootDirStartSector_ = static_cast<uint32_t>((uint64_t(rootDirStartCluster_) - 2) * sectorsPerCluster_ + firstDataSector_);
    } else {
        // On FAT12/16 the fixed root directory follows the FAT copies: 1 + 2 × 9 = sector 19 on
        // the floppy above.
        rootDirStartSector_ = reservedSectors_ + numberOfFats_ * sectorsOfFAT_;
    }
    serial_ = bpb->serial;
    label_ = bpb->label;
    return true;
}

// drive_ is stored before the read, so a failed read is not retried for the same letter. reads_
// counts every attempt, including failed ones, but not same-letter repeats.
void FatFacts::SetDrive(char16_t drive) {
    if (drive == drive_) return;
    drive_ = drive;
    std::vector<std::byte> s(512);
    ++reads_;
    if (!ReadDriveSectors(drive, 1, 512, 0, s.data())) return;
    LoadBootSector(s);
}

void NtfsFacts::SetDrive(char16_t drive) {
    if (drive == drive_) return;
    drive_ = drive;
    // With no source, data_ and label_ keep their previous values.
    auto src = SourceForDrive(drive);
    if (!src) return;
    std::string why;
    // If the probe fails, the earlier data and label stay in place and only the reason is logged.
    if (auto p = ProbeNtfs(*src, false, &why)) {
        data_ = p->data;
        label_ = p->label;
    } else {
        Log("NTFS volume data unreadable: " + why);
    }
}

// Does not cache anything. out is written only on success and is left untouched on every failure
// path.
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
    // canonical resolves symlinks such as by-id links to the kernel device name that sysfs uses;
    // if it cannot resolve the path, the drive counts as not removable.
    const auto real = std::filesystem::canonical(dev, ec);
    if (ec) return false;
    const auto name = real.filename().string();
    // A partition's sysfs entry has no removable attribute of its own, so the second path climbs
    // to the parent disk. The first file that yields an integer decides, and 1 means removable.
    for (const auto& candidate : {"/sys/class/block/" + name + "/removable", "/sys/class/block/" + name + "/../removable"}) {
        std::ifstream f(candidate);
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

}  // namespace

DriveFacts::DriveFacts(char16_t drive) {
    auto src = SourceForDrive(drive);
    // A drive with no source is reported as DRIVE_NO_ROOT_DIR; otherwise it is removable only for
    // a block device that sysfs flags, and fixed in every other case.
    driveType_ = !src ? DRIVE_NO_ROOT_DIR
                      : (src->IsBlockDevice() && SysfsRemovable(src->HostPath())) ? DRIVE_REMOVABLE : DRIVE_FIXED;
    drive_ = drive;
    mountPointGUID_ = GetVolumeDevicePath(drive);

    VolumeHandle h;
    // The device, type and partition numbers keep their −1 defaults unless the volume handle opens
    // with 0.
    if (OpenVolumeHandle(h, drive) == 0) {
        GetStorageDeviceNumber(h, deviceType_, deviceNumber_, partitionNumber_);
        CloseVolumeHandle(h);
    }

    // The first matching test wins, so a volume is never checked for FAT once NTFS has matched.
    if (IsNtfsVolume(drive)) {
        driveFSType_ = dfst_NTFS;
    } else if (IsFatVolume(drive)) {
        // A placeholder: the FAT branch below replaces it with FAT12/16/32, or with dfst_UNKNOWN
        // when the boot sector cannot be read or parsed.
        driveFSType_ = dfst_UnknownFAT;
    } else if (IsExfatVolume(drive)) {
        driveFSType_ = dfst_EXFAT;
    } else {
        driveFSType_ = dfst_UNKNOWN;
    }

    if (driveFSType_ == dfst_NTFS) {
        ntfsInfos_ = std::make_unique<NtfsFacts>();
        ntfsInfos_->SetDrive(drive);
        const auto& d = ntfsInfos_->VolumeData();
        // Cluster counts come from the boot sector: a product that overflows saturates.
        auto bytes = [&](int64_t clusters) {
            int64_t b;
            return __builtin_mul_overflow(clusters, int64_t{d.BytesPerCluster}, &b) ? INT64_MAX : b;
        };
        totalSizeBytes_ = bytes(d.TotalClusters);
        totalFreeBytes_ = bytes(d.FreeClusters);
        bytesPerCluster_ = static_cast<int32_t>(d.BytesPerCluster);
        // A zero sector size leaves no usable geometry. In that case the total falls back to the
        // source's byte size and free space reads 0.
        if (d.BytesPerSector != 0) {
            sectorsPerCluster_ = static_cast<int32_t>(d.BytesPerCluster / d.BytesPerSector);
        } else {
            totalFreeBytes_ = 0;
            totalSizeBytes_ = src ? static_cast<int64_t>(src->Size()) : 0;
            sectorsPerCluster_ = 0;
        }
        volumeLabel_ = ntfsInfos_->Label();
        volumeSerial_ = static_cast<uint64_t>(d.VolumeSerialNumber);
    } else if (driveFSType_ == dfst_UnknownFAT) {
        fatInfos_ = std::make_unique<FatFacts>();
        fatInfos_->SetDrive(drive);
        driveFSType_ = fatInfos_->FATType();
        // Counts only data clusters, so the reserved, FAT and root areas are left out; the floppy
        // gives 2847 × 512 = 1457664 bytes.
        totalSizeBytes_ = int64_t{fatInfos_->ClusterCount()} * fatInfos_->BytesPerClusterFull();
        bytesPerCluster_ = static_cast<int32_t>(fatInfos_->BytesPerClusterFull());
        sectorsPerCluster_ = fatInfos_->SectorsPerCluster();
        if (src) {
            // A zero total (no clusters, or an unparsed boot sector) falls back to the raw size of
            // the source.
            if (totalSizeBytes_ == 0) totalSizeBytes_ = static_cast<int64_t>(src->Size());
            // Free space is filled only when the FAT probe reports a good FAT; otherwise it stays
            // 0.
            if (auto p = ProbeFat(*src, false); p && p->fat_ok)
                totalFreeBytes_ = int64_t{p->free_clusters} * fatInfos_->BytesPerClusterFull();
        }
        // Without a source, the label falls back to the one in the boot sector's extended record.
        volumeLabel_ = src ? FatVolumeLabel(*src, *fatInfos_) : ToUtf16(fatInfos_->Label());
        volumeSerial_ = fatInfos_->VolumeSerial();
    } else if (driveFSType_ == dfst_EXFAT && src) {
        std::string why;
        if (auto p = exfat::ProbeVolume(*src, &why)) {
            const uint64_t bpc = p->boot.BytesPerCluster();
            // cluster_count is at most 0xFFFFFFF5 and clusters are at most 32 MiB, so the product
            // stays below 2^57 and fits in int64.
            totalSizeBytes_ = static_cast<int64_t>(uint64_t{p->boot.cluster_count} * bpc);
            totalFreeBytes_ = static_cast<int64_t>(p->free_clusters * bpc);
            bytesPerCluster_ = static_cast<int32_t>(bpc);
            // The shift is the power of two of sectors per cluster: 8 gives 256.
            sectorsPerCluster_ = 1 << p->boot.cluster_shift;
            volumeLabel_ = p->label;
            volumeSerial_ = p->boot.serial;
        } else {
            Log("exFAT volume facts unreadable: " + why);
        }
    }

    // The display name: the volume's label and the name of its image or device.
    std::u16string origin = src ? ToUtf16(src->HostPath().filename().string()) : u"";
    // A partition inside an image is named with its index, for example "disk.img@1".
    if (src && src->PartitionIndex >= 0) {
        origin += u'@';
        origin += ToUtf16(std::to_string(src->PartitionIndex));
    }
    // With no label and no origin the name is the letter, e.g. "E:". With label "DATA" and origin
    // "disk.img@1" it is "DATA (disk.img@1)".
    if (volumeLabel_.empty()) {
        driveLabel_ = origin.empty() ? std::u16string(1, drive) + u":" : origin;
    } else {
        driveLabel_ = volumeLabel_ + (origin.empty() ? u"" : u" (" + origin + u")");
    }
}

// dfst_UNKNOWN falls to the default branch and yields "?".
const char* DriveFacts::FileSystemText() const {
    switch (driveFSType_) {
        case dfst_UnknownFAT: return "FAT?";
        case dfst_FAT12: return "FAT12";
        case dfst_FAT16: return "FAT16";
        case dfst_FAT32: return "FAT32";
        case dfst_NTFS: return "NTFS";
        case dfst_EXFAT: return "exFAT";
        default: return "?";
    }
}

// The three FAT widths share "FAT"; dfst_UnknownFAT and dfst_UNKNOWN both give an empty string.
const char* DriveFacts::FileSystemShortText() const {
    switch (driveFSType_) {
        case dfst_FAT12:
        case dfst_FAT16:
        case dfst_FAT32: return "FAT";
        case dfst_NTFS: return "NTFS";
        case dfst_EXFAT: return "exFAT";
        default: return "";
    }
}

}  // namespace undelix
