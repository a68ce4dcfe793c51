// Open + list-all-deleted timing on an image (e.g. one made by make_synthetic_mft.py):
//   ntfs_scan_bench IMAGE      -> open time, list time, records, arena bytes per record
// Peak memory: run it under /usr/bin/time -f %M.
#include <chrono>
#include <cstdio>

#include "ntfs/ntfs_volume.h"
#include "platform/source.h"

using namespace undelix;

static int64_t g_items = 0;
static uint8_t Count(PItemData, int64_t, int64_t, void*) {
    ++g_items;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto src = OpenFileSource(argv[1]);
    if (!src) return 1;
    const char16_t d = MapDrive(src);
    NtfsVolume v;
    const int r = v.OpenVolume(d, false, true);
    const auto t1 = clock::now();
    v.SetOnEnumerateCallBack(&Count);
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    o.eEnumType = et_deleted;
    o.lDateFrom = o.lSizeFrom = o.lSizeTo = -1;
    o.lParentFolderID = -2;
    o.lParentFolderIDEx = -1;
    _EnumResult res{};
    v.StartEnumeration(&o, &res);
    const auto t2 = clock::now();
    const int64_t n = v.MFTRecordCount();
    std::printf("code %d records %lld deleted-listed %lld open %.3f s list %.3f s arena %.0f B/record\n", r,
                (long long)n, (long long)g_items, std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count(), n ? double(v.Arena().BytesUsed()) / double(n) : 0.0);
    UnmapDrive(d);
    return 0;
}
