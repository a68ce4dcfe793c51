// undelix-cli info and partitions: what a source holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text.h"
#include "cli_format.h"
#include "cli_shared.h"
#include "commands.h"
#include "host_checks.h"
#include "session.h"
#include "source_checks.h"
#include "text.h"

namespace fs = std::filesystem;

namespace undelix::cli {

// A container partition is answered from the partition table alone. Otherwise the source is
// mapped, its facts are read, and it is unmapped again before anything is printed.
int CmdInfo(const CliOptions& o) {
    if (const auto inside = ContainerContents(o)) {
        if (o.json) {
            std::string list;
            for (int i : *inside) {
                if (!list.empty()) list += ',';
                list += std::to_string(i);
            }
            // For example:
            // {"source":"disk.img","partition":2,"filesystem":null,"container_of":[5,6]}.
            std::printf("{\"source\":%s,\"partition\":%d,\"filesystem\":null,\"container_of\":[%s]}\n",
                        JsonString(o.source).c_str(), o.partition, list.c_str());
        } else {
            std::printf("Source:        %s (partition %d)\n", o.source.c_str(), o.partition);
            std::printf("File system:   none\n");
            std::printf("Container:     %s\n", ContainerText(o, *inside).c_str());
        }
        return kOk;
    }
    char letter = 0;
    if (const int32_t code = g_api->MapSource(o.source.c_str(), o.partition, &letter); code != UNDELFS_OK) {
        Error("cannot open " + o.source + ": " + g_api->LastError());
        // An invalid argument is a usage error (exit 1); any other failure to map is a source
        // error (exit 2).
        return code == UNDELFS_ERR_INVALID_ARGUMENT ? kUsage : kSource;
    }
    _VolumeFacts f{};
    f.cbSize = sizeof f;
    const int32_t code = g_api->GetVolumeFacts(letter, &f);
    // The library's reason is captured here, ahead of UnmapSource, and only when no file system
    // was recognised.
    const std::string why = f.eFileSystem == UNDELFS_FS_UNKNOWN ? g_api->LastError() : "";
    g_api->UnmapSource(letter);
    if (code != UNDELFS_OK) {
        Error("cannot read " + o.source + ": " + g_api->LastError());
        return kSource;
    }
    if (f.eFileSystem == UNDELFS_FS_UNKNOWN) {
        // When the library gave no reason, this fixed text is used. WhyNotOpened may replace
        // either one with the container explanation, or append the partition hint.
        Error("cannot open " + o.source + ": " + WhyNotOpened(o, why.empty() ? "no FAT, exFAT or NTFS file system found" : why));
        return kSource;
    }
    // The warning goes to stderr before the report, so a partial image is flagged before its sizes
    // are shown.
    WarnIfCutShort(f);
    // A drive type of 2 is shown as removable; every other value as fixed.
    const char* kind = f.eDriveType == 2 ? "removable" : "fixed";
    if (o.json) {
        // "partition" is null when iPartition is negative. "bytes" is the source's length and
        // "volume_bytes" the size the volume claims. The temporary from std::to_string lives until
        // printf returns.
        std::printf("{\"source\":%s,\"partition\":%s,\"filesystem\":%s,\"kind\":\"%s\",\"label\":%s,\"display_name\":%s,"
                    "\"total_bytes\":%lld,\"free_bytes\":%lld,\"cluster_size\":%u,\"sectors_per_cluster\":%u,"
                    "\"serial\":\"%016llX\",\"offset\":%lld,\"bytes\":%lld,\"volume_bytes\":%lld}\n",
                    JsonString(o.source).c_str(), f.iPartition < 0 ? "null" : std::to_string(f.iPartition).c_str(),
                    JsonString(f.szFileSystem).c_str(), kind, JsonString(f.szLabel).c_str(),
                    JsonString(f.szDisplayName).c_str(), static_cast<long long>(f.lTotalSize),
                    static_cast<long long>(f.lFreeSize), f.dwBytesPerCluster, f.dwSectorsPerCluster,
                    static_cast<unsigned long long>(f.lSerial), static_cast<long long>(f.lOffset),
                    static_cast<long long>(f.lSourceSize), static_cast<long long>(f.lVolumeSize));
    } else {
        std::printf("Source:        %s%s\n", o.source.c_str(),
                    f.iPartition < 0 ? "" : (" (partition " + std::to_string(f.iPartition) + ")").c_str());
        std::printf("File system:   %s\n", f.szFileSystem);
        std::printf("Kind:          %s\n", kind);
        std::printf("Label:         %s\n", Printable(f.szLabel).c_str());
        std::printf("Name:          %s\n", Printable(f.szDisplayName).c_str());
        std::printf("Size:          %lld bytes (%s)\n", static_cast<long long>(f.lTotalSize), HumanSize(f.lTotalSize).c_str());
        std::printf("Free:          %lld bytes (%s)\n", static_cast<long long>(f.lFreeSize), HumanSize(f.lFreeSize).c_str());
        std::printf("Cluster size:  %u bytes (%u sectors)\n", f.dwBytesPerCluster, f.dwSectorsPerCluster);
        // The check relies on the FAT enumerators running from UNDELFS_FS_FAT to UNDELFS_FS_FAT32
        // without gaps.
        const bool fat = (f.eFileSystem >= UNDELFS_FS_FAT && f.eFileSystem <= UNDELFS_FS_FAT32) ||
                         f.eFileSystem == UNDELFS_FS_EXFAT;
        // A serial of 0x1234ABCD prints "1234-ABCD". Any bits above the low 32 are not shown.
        if (fat)  // as the system shows it: two groups of four hex digits
            std::printf("Serial:        %04X-%04X\n", static_cast<unsigned>(f.lSerial >> 16 & 0xFFFF),
                        static_cast<unsigned>(f.lSerial & 0xFFFF));
        else
            std::printf("Serial:        %016llX\n", static_cast<unsigned long long>(f.lSerial));
        // The offset is printed only when the volume does not start at byte 0 of the source.
        if (f.lOffset) std::printf("Offset:        %lld bytes\n", static_cast<long long>(f.lOffset));
    }
    return kOk;
}

int CmdPartitions(const CliOptions& o) {
    PartitionList list;
    if (g_api->EnumPartitions(o.source.c_str(), CollectPartition, &list) != UNDELFS_OK) {
        Error("cannot read " + o.source + ": " + g_api->LastError());
        return kSource;
    }
    // An empty list means the source has no partition table and is read as a single volume.
    if (list.parts.empty()) {
        if (o.json) {
            std::printf("{\"table\":\"none\"}\n");
        } else {
            std::printf("%s has no partition table; it is one volume.\n", o.source.c_str());
        }
        return kOk;
    }
    // The header row is printed in text mode only; JSON output is one object per line.
    if (!o.json) std::printf("%-4s %-7s %14s %14s  %-38s %-6s %s\n", "#", "TBL", "START", "SIZE", "TYPE", "FS", "LABEL");
    for (const auto& p : list.parts) {
        // Partitions 5 and up of an MBR disk are the logical ones inside its extended partition.
        const char* scheme = p.bScheme == UNDELFS_SCHEME_GPT ? "GPT" : p.iIndex >= 5 ? "logical" : "MBR";
        if (o.json) {
            std::printf("{\"index\":%d,\"scheme\":\"%s\",\"start\":%lld,\"size\":%lld,\"type\":%s,\"fs\":%s,\"label\":%s,"
                        "\"name\":%s}\n",
                        p.iIndex, scheme, static_cast<long long>(p.lStart), static_cast<long long>(p.lSize),
                        JsonString(p.szType).c_str(), p.eFileSystem ? JsonString(p.szFileSystem).c_str() : "null",
                        JsonString(p.szLabel).c_str(), JsonString(p.szName).c_str());
        } else {
            // The partition name is added after two spaces, and only when it is not empty.
            std::printf("%-4d %-7s %14lld %14lld  %-38s %-6s %s%s%s\n", p.iIndex, scheme, static_cast<long long>(p.lStart),
                        static_cast<long long>(p.lSize), p.szType, p.eFileSystem ? p.szFileSystem : "-",
                        Printable(p.szLabel).c_str(), p.szName[0] ? "  " : "", Printable(p.szName).c_str());
        }
    }
    return kOk;
}

}  // namespace undelix::cli
