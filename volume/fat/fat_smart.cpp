// The FAT reader's opt-in smart mode: deleted files placed around the clusters other entries
// hold, instead of being read as consecutive clusters.
//
// 1. Claimed clusters: every live entry's chain, the first cluster of every deleted entry, and
//    the clusters the walk read for deleted folders.
// 2. A deleted file whose consecutive run (its first cluster and the next ones its size needs)
//    holds no cluster in use and no claimed cluster but its own first one takes that run.
// 3. Every other deleted file, in ascending order of first cluster, takes its first cluster and
//    then, in ascending order, the next clusters that are free in the FAT and not claimed.
//
// Quality: a file placed in step 2 keeps the ordinary estimate.  A file placed in step 3 gets
// share = the part of its size covered by free clusters (its first cluster may be in use); when
// its whole size was covered, min(share, max(10, 100 - 10 x runs)), runs being the number of
// separate pieces it was placed in, so a guess in two pieces reads 80 and one in nine or more
// reads 10; when its size could not be covered, the share alone.
#include <algorithm>
#include <cmath>

#include "fat/fat_format.h"
#include "fat/fat_volume.h"
#include "log.h"

namespace undelix {

using namespace fatfmt;

void TFATVolume::ClaimCluster(int64_t cluster) {
    if (cluster < 0 || static_cast<uint64_t>(cluster) / 64 >= FClaimed.size()) return;
    FClaimed[static_cast<size_t>(cluster / 64)] |= uint64_t{1} << (cluster % 64);
}

bool TFATVolume::IsClaimed(int64_t cluster) const {
    if (cluster < 0 || static_cast<uint64_t>(cluster) / 64 >= FClaimed.size()) return true;
    return (FClaimed[static_cast<size_t>(cluster / 64)] >> (cluster % 64)) & 1;
}

bool TFATVolume::IsFreeCluster(int64_t cluster) const {
    return IsValidCluster(cluster) && UsedClusters(cluster, cluster + 1) == 0;
}

void TFATVolume::PlaceDeletedFiles() {
    const int64_t bpc = FBytesPerCluster;
    const int64_t last = FClusterCount + 1;
    if (bpc <= 0 || FClaimed.empty()) return;

    std::vector<TFatDirEntry*> files;
    for (const auto& node : FNodes) {
        TFatDirEntry* n = node.get();
        if (n == FRootDir || !n->FParentDirEntry) continue;
        if (n->FisDeleted) {
            ClaimCluster(n->FFirstCluster);
            if (!n->FisDirectory && n->FFilesize > 0 && IsValidCluster(n->FFirstCluster)) files.push_back(n);
            continue;
        }
        // A live chain, as far as it reaches clusters not yet claimed: loops and cross-links end
        // there, so every chain costs at most its own clusters.
        for (int64_t c = n->FFirstCluster; IsValidCluster(c) && !IsClaimed(c); c = GetFatEntry(c)) ClaimCluster(c);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const TFatDirEntry* a, const TFatDirEntry* b) { return a->FFirstCluster < b->FFirstCluster; });
    auto clustersOf = [&](const TFatDirEntry* f) { return (f->FFilesize + bpc - 1) / bpc; };

    // Step 2.  Files sharing a first cluster share one look at the run after it.
    std::vector<TFatDirEntry*> rest;
    for (size_t i = 0; i < files.size();) {
        const int64_t c = files[i]->FFirstCluster;
        size_t j = i;
        int64_t longest = 0;
        while (j < files.size() && files[j]->FFirstCluster == c) longest = std::max(longest, clustersOf(files[j++]));
        int64_t extent = -1;  // free, unclaimed clusters right after c
        if (IsFreeCluster(c)) {
            extent = 0;
            while (extent + 1 < longest && c + extent + 1 <= last && IsFreeCluster(c + extent + 1) &&
                   !IsClaimed(c + extent + 1))
                ++extent;
        }
        for (; i < j; ++i) {
            TFatDirEntry* f = files[i];
            const int64_t n = clustersOf(f);
            if (extent >= 0 && n - 1 <= extent) {
                for (int64_t k = c + 1; k < c + n; ++k) ClaimCluster(k);
                extent = 0;  // the run is taken
            } else {
                rest.push_back(f);
            }
        }
    }

    // Step 3.  A file takes every free, unclaimed cluster after its first one until it is
    // covered, so none is left behind it: the search for the next file starts past both its
    // first cluster and the last cluster given so far.
    int64_t frontier = 1;
    for (TFatDirEntry* f : rest) {
        const int64_t n = clustersOf(f);
        const int64_t c = f->FFirstCluster;
        f->FRuns.clear();
        f->FRuns.emplace_back(static_cast<uint32_t>(c), 1u);
        int64_t covered = 1;
        for (int64_t k = std::max(c, frontier) + 1; covered < n && k <= last; ++k) {
            if (!IsFreeCluster(k) || IsClaimed(k)) continue;
            ClaimCluster(k);
            auto& back = f->FRuns.back();
            if (int64_t{back.first} + back.second == k)
                ++back.second;
            else
                f->FRuns.emplace_back(static_cast<uint32_t>(k), 1u);
            ++covered;
            frontier = k;
        }
        if (covered < n) frontier = last;
        const int64_t free = covered - (IsFreeCluster(c) ? 0 : 1);
        const int32_t share = static_cast<int32_t>(std::nearbyint(100.0 * static_cast<double>(free) / static_cast<double>(n)));
        const int32_t runs = static_cast<int32_t>(std::min<size_t>(f->FRuns.size(), 100));
        f->FQuality = covered < n ? share : std::min(share, std::max(10, 100 - 10 * runs));
    }
    if (!rest.empty())
        Log("FAT: smart mode placed " + std::to_string(files.size() - rest.size()) + " deleted files as one run and " +
            std::to_string(rest.size()) + " around other data");
}

}  // namespace undelix
