// Clusters that belong to someone else, and the FAT reader's opt-in smart mode: deleted files
// placed around the clusters other entries hold, instead of being read as consecutive clusters.
//
// Claimed clusters: every live entry's chain, the first cluster of every deleted entry, and the
// clusters the walk read for deleted folders.  The default mode counts claimed clusters after a
// deleted file's first one as not free in its quality (its bytes are still read consecutively).
//
// Smart mode places every deleted file in one pass, in ascending order of first cluster: its
// first cluster, then the next clusters that are free in the FAT and claimed by nobody (those
// given to files placed before it included), until its size is covered.
//
// Quality: a file placed in one unbroken run keeps the ordinary estimate.  A pieced file gets
// share = the part of its size covered by free clusters (its first cluster may be in use); when
// its whole size was covered, min(share, max(10, 100 - 10 x runs)), runs being the number of
// separate pieces it was placed in, so a guess in two pieces reads 80 and one in nine or more
// reads 10; when its size could not be covered, the share alone.
#include <algorithm>
#include <bit>
#include <cmath>

#include "fat/fat_format.h"
#include "fat/fat_volume.h"
#include "log.h"

namespace undelix {

using namespace fatfmt;

void FatVolume::ClaimCluster(int64_t cluster) {
    if (cluster < 0 || static_cast<uint64_t>(cluster) / 64 >= claimed_.size()) return;
    claimed_[static_cast<size_t>(cluster / 64)] |= uint64_t{1} << (cluster % 64);
}

bool FatVolume::IsClaimed(int64_t cluster) const {
    if (cluster < 0 || static_cast<uint64_t>(cluster) / 64 >= claimed_.size()) return true;
    return (claimed_[static_cast<size_t>(cluster / 64)] >> (cluster % 64)) & 1;
}

bool FatVolume::IsFreeCluster(int64_t cluster) const {
    return IsValidCluster(cluster) && UsedClusters(cluster, cluster + 1) == 0;
}

void FatVolume::RateAgainstClaims() {
    if (claimed_.empty()) return;
    for (const auto& node : nodes_) {
        const FatDirEntry* n = node.get();
        if (n != rootDir_ && n->FisDeleted && IsValidCluster(n->firstCluster_)) ClaimCluster(n->firstCluster_);
    }
    // Claimed clusters the FAT marks free, with the count before each word: a rating costs O(1).
    const size_t words = claimed_.size();
    otherBits_.assign(words, 0);
    otherRank_.assign(words + 1, 0);
    for (size_t w = 0; w < words; ++w) {
        const uint64_t used = w < usedBits_.size() ? usedBits_[w] : ~uint64_t{0};
        otherBits_[w] = claimed_[w] & ~used;
        otherRank_[w + 1] = otherRank_[w] + static_cast<uint32_t>(std::popcount(otherBits_[w]));
    }
    for (const auto& node : nodes_) {
        FatDirEntry* n = node.get();
        if (n != rootDir_ && n->FisDeleted && !n->FisDirectory) n->CalculateQuality();
    }
}

int64_t FatVolume::ClaimedFreeClusters(int64_t from, int64_t to) const {
    if (otherRank_.empty()) return 0;
    const int64_t limit = static_cast<int64_t>(otherBits_.size()) * 64;
    const int64_t a = std::clamp<int64_t>(from, 0, limit), b = std::clamp<int64_t>(to, 0, limit);
    if (b <= a) return 0;
    auto below = [&](int64_t k) {
        const uint64_t word = static_cast<uint64_t>(k) / 64;
        if (word >= otherBits_.size()) return int64_t{otherRank_.back()};
        const uint64_t mask = (uint64_t{1} << (k % 64)) - 1;
        return int64_t{otherRank_[word]} + std::popcount(otherBits_[word] & mask);
    };
    return below(b) - below(a);
}

void FatVolume::PlaceDeletedFiles() {
    const int64_t bpc = bytesPerCluster_;
    const int64_t last = clusterCount_ + 1;
    if (bpc <= 0 || claimed_.empty()) return;

    std::vector<FatDirEntry*> files;
    for (const auto& node : nodes_) {
        FatDirEntry* n = node.get();
        if (n == rootDir_ || !n->parentDirEntry_) continue;
        if (n->FisDeleted) {
            if (!n->FisDirectory && n->filesize_ > 0 && IsValidCluster(n->firstCluster_)) files.push_back(n);
            continue;
        }
        // A live chain, as far as it reaches clusters not yet claimed: loops and cross-links end
        // there, so every chain costs at most its own clusters.
        for (int64_t c = n->firstCluster_; IsValidCluster(c) && !IsClaimed(c); c = GetFatEntry(c)) ClaimCluster(c);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const FatDirEntry* a, const FatDirEntry* b) { return a->firstCluster_ < b->firstCluster_; });

    // A file takes every free, unclaimed cluster after its first one until it is covered, so
    // none is left behind it: the search for the next file starts past both its first cluster
    // and the last cluster given so far.
    int64_t frontier = 1;
    size_t pieced = 0;
    for (FatDirEntry* f : files) {
        const int64_t n = (f->filesize_ + bpc - 1) / bpc;
        const int64_t c = f->firstCluster_;
        std::vector<std::pair<uint32_t, uint32_t>> runs{{static_cast<uint32_t>(c), 1u}};
        int64_t covered = 1;
        for (int64_t k = std::max(c, frontier) + 1; covered < n && k <= last; ++k) {
            if (!IsFreeCluster(k) || IsClaimed(k)) continue;
            ClaimCluster(k);
            auto& back = runs.back();
            if (int64_t{back.first} + back.second == k)
                ++back.second;
            else
                runs.emplace_back(static_cast<uint32_t>(k), 1u);
            ++covered;
            frontier = k;
        }
        if (covered < n) frontier = last;
        // One unbroken run is the consecutive read, with its ordinary quality.
        if (runs.size() == 1 && covered == n) {
            f->runs_.clear();
            continue;
        }
        ++pieced;
        f->runs_ = std::move(runs);
        const int64_t free = covered - (IsFreeCluster(c) ? 0 : 1);
        const int32_t share = static_cast<int32_t>(std::nearbyint(100.0 * static_cast<double>(free) / static_cast<double>(n)));
        const int32_t pieces = static_cast<int32_t>(std::min<size_t>(f->runs_.size(), 100));
        f->quality_ = covered < n ? share : std::min(share, std::max(10, 100 - 10 * pieces));
    }
    if (pieced)
        Log("FAT: smart mode placed " + std::to_string(files.size() - pieced) + " deleted files as one run and " +
            std::to_string(pieced) + " around other data");
}

}  // namespace undelix
