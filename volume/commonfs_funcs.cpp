/*
 * Wraps platform sources behind numeric handles: opening a drive letter registers its source,
 * closing releases it, and sector reads turn sector numbers into byte ranges with overflow checks.
 * The rest probes the boot data for NTFS, FAT or exFAT, extracts the allocation bitmap (NTFS
 * first, then FAT), converts FILETIME values and splits text.
 */
#include "commonfs_funcs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <ctime>

#include "boot_sector.h"
#include "exfat/exfat_format.h"
#include "log.h"
#include "text.h"

namespace undelix {

std::u16string GetVolumeDevicePath(char16_t drive) {
    auto src = SourceForDrive(drive);
    return src ? ToUtf16(src->Describe()) : std::u16string{};
}

int32_t OpenVolumeHandle(VolumeHandle& handle, char16_t drive) {
    // Set to invalid first, so every failure leaves the caller with kInvalidHandle.
    handle = kInvalidHandle;
    auto src = SourceForDrive(drive);
    if (!src) return 1;
    handle = RegisterHandle(std::move(src));
    return handle == kInvalidHandle ? 1 : 0;
}

int32_t CloseVolumeHandle(VolumeHandle& handle) {
    const VolumeHandle h = handle;
    // The caller's handle is cleared before the release, so it is invalid even when the release
    // fails; 0 counts as never opened.
    handle = kInvalidHandle;
    if (h == 0 || h == kInvalidHandle) return 3;
    return ReleaseHandle(h) ? 0 : 3;
}

bool ReadSectors(VolumeHandle handle, uint32_t count, uint32_t bytes_per_sector, int64_t start, void* buffer) {
    if (handle == kInvalidHandle || start < 0) return false;
    auto src = SourceForHandle(handle);
    if (!src) return false;
    uint64_t pos = 0, len = 0;
    // Example: count 8, 512-byte sectors, start 100 gives byte 51200 and length 4096.
    if (__builtin_mul_overflow(uint64_t(start), uint64_t{bytes_per_sector}, &pos) ||
        __builtin_mul_overflow(uint64_t{count}, uint64_t{bytes_per_sector}, &len)) {
        Log("ReadSectors: position of sector " + std::to_string(start) + " overflows");
        return false;
    }
    // Guards size_t narrowing where size_t is narrower than 64 bits.
    if (len > SIZE_MAX) return false;
    return src->ReadAt(pos, buffer, static_cast<size_t>(len));
}

bool ReadDriveSectors(char16_t drive, uint32_t count, uint32_t bytes_per_sector, int64_t start, void* buffer) {
    VolumeHandle h;
    if (OpenVolumeHandle(h, drive) != 0) return false;
    const bool ok = ReadSectors(h, count, bytes_per_sector, start, buffer);
    CloseVolumeHandle(h);
    return ok;
}

int32_t GetVolumeBitmap(VolumeHandle handle, std::vector<uint8_t>& block, uint64_t& count) {
    if (handle == kInvalidHandle) return 6;
    auto src = SourceForHandle(handle);
    if (!src) return 7;
    std::vector<uint8_t> bits;
    if (auto n = ProbeNtfs(*src, true); n && n->bitmap_ok) {
        bits = std::move(n->bitmap);
    } else if (auto f = ProbeFat(*src, true); f && f->fat_ok) {
        bits = std::move(f->bitmap);
    } else {
        return 7;
    }
    // Appends without clearing `block`; `count` is the number of bytes appended, not clusters.
    block.insert(block.end(), bits.begin(), bits.end());
    count = bits.size();
    return 0;
}

void GetStorageDeviceNumber(VolumeHandle handle, int32_t& device_type, int32_t& device_number,
                            int32_t& partition_number) {
    device_type = device_number = partition_number = -1;
    auto src = SourceForHandle(handle);
    if (!src) return;
    if (src->IsBlockDevice()) {
        struct stat st {};
        if (::stat(src->HostPath().c_str(), &st) == 0) {
            constexpr int32_t kFileDeviceDisk = 7;
            device_type = kFileDeviceDisk;
            device_number = static_cast<int32_t>(major(st.st_rdev));
            partition_number = static_cast<int32_t>(minor(st.st_rdev));
        }
    }
    // A partition index on the source replaces the device minor number.
    if (src->PartitionIndex >= 0) partition_number = src->PartitionIndex;
}

bool IsNtfsVolume(char16_t drive) {
    std::vector<std::byte> s(512);
    auto src = SourceForDrive(drive);
    // Only the first 512 bytes are checked.
    return src && src->ReadAt(0, s.data(), s.size()) && ParseNtfsBoot(s).has_value();
}

bool IsFatVolume(char16_t drive) {
    std::vector<std::byte> s(512);
    auto src = SourceForDrive(drive);
    return src && src->ReadAt(0, s.data(), s.size()) && ParseFatBpb(s).has_value();
}

bool IsExfatVolume(char16_t drive) {
    auto src = SourceForDrive(drive);
    return src && exfat::ReadBootRegion(*src).has_value();
}

bool FileTimeToUnix(int64_t filetime, int64_t& seconds, int64_t& nanos) {
    if (filetime < 0) return false;
    // FILETIME counts 100 ns ticks; the subtraction moves the origin to the Unix epoch.
    const int64_t rel = filetime - kFileTimeUnixEpoch;
    seconds = rel / 10000000;
    int64_t rem = rel % 10000000;
    // Rounds toward negative infinity for instants before 1970: filetime epoch-1 gives seconds -1
    // and nanos 999999900, not 0 and -100.
    if (rem < 0) {
        rem += 10000000;
        --seconds;
    }
    nanos = rem * 100;
    return true;
}

int64_t UtcFileTimeToLocal(int64_t filetime) {
    int64_t secs, nanos;
    if (!FileTimeToUnix(filetime, secs, nanos)) return filetime;
    const time_t t = static_cast<time_t>(secs);
    // Rejects seconds that do not fit time_t.
    if (static_cast<int64_t>(t) != secs) return filetime;
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return filetime;
    int64_t out;
    // The offset applies to that instant, so summer time of the date itself is used; 3600 s
    // becomes 36000000000 ticks.
    if (__builtin_add_overflow(filetime, int64_t{tm.tm_gmtoff} * 10000000, &out)) return filetime;
    return out;
}

void SplitText(std::u16string_view text, std::u16string_view delimiter, std::vector<std::u16string>& list) {
    if (text.empty()) return;
    // A delimiter at least as long as the text returns the text whole, so ";" split by ";" gives
    // [";"].
    if (delimiter.empty() || delimiter.size() >= text.size()) {
        list.emplace_back(text);
        return;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(delimiter, start);
        if (at == std::u16string_view::npos) {
            list.emplace_back(text.substr(start));
            return;
        }
        // Adjacent delimiters yield empty elements: "a;;b" gives "a", "", "b", and a trailing
        // delimiter adds a trailing "".
        list.emplace_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

std::string FileTimeToText(int64_t filetime) {
    int64_t secs, nanos;
    if (!FileTimeToUnix(filetime, secs, nanos)) return {};
    const time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return {};
    char buf[64];
    // Only exact midnight with zero sub-seconds drops the time.
    const bool midnight = tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0 && nanos == 0;
    if (std::strftime(buf, sizeof buf, midnight ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S", &tm) == 0) return {};
    return buf;
}

}  // namespace undelix
