// The FAT reader: entry data streams and saving entries to the host.
#include "fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "fat/fat_format.h"
#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

using namespace fatfmt;

// ---------------------------------------------------------------------------------------------
// TFATDataStream

int64_t TFATDataStream::Size() const { return FEntry->FFilesize; }

int64_t TFATDataStream::Seek(int64_t offset, SeekOrigin origin) {
    // No bound is enforced, but a position never wraps: far seeks saturate.
    switch (origin) {
        case SeekOrigin::Begin: FPosition = offset; break;
        case SeekOrigin::Current: FPosition = SaturatingAdd(FPosition, offset); break;
        case SeekOrigin::End: FPosition = SaturatingAdd(FEntry->FFilesize, offset); break;
    }
    return FPosition;
}

int64_t TFATDataStream::Read(void* buffer, int64_t count) {
    FFailed = false;
    FCancelled = false;
    const int64_t p = FPosition;
    if (p < 0 || count <= 0 || !buffer) return 0;
    int64_t b = FEntry->FFilesize - p;
    if (b <= 0) return 0;
    b = std::min(b, count);
    TFATVolume& v = *FEntry->FVolume;
    auto* dst = static_cast<uint8_t*>(buffer);
    const int64_t got = FEntry->FisDeleted ? ReadDeleted(dst, p, b) : ReadChain(dst, p, b);
    // Data the source does not hold (it ends early, or a smart placement could not cover the
    // size) is an error, never made-up bytes.
    if (got < b && !FCancelled && (FEntry->FisDeleted || v.SourceTruncated())) FFailed = true;
    FPosition += got;
    return got;
}

int64_t TFATDataStream::ReadDeleted(uint8_t* dst, int64_t p, int64_t b) {
    TFATVolume& v = *FEntry->FVolume;
    const auto& runs = FEntry->FRuns;
    const int64_t bpc = v.FBytesPerCluster;
    const int64_t bps = v.FBytesPerSector;
    int64_t got = 0;
    // Sequential reads go on from the run the last read ended in.
    size_t r = 0;
    int64_t runStart = 0;  // file offset where run r begins
    if (FRunStart >= 0 && FRunStart <= p) {
        r = FRunIndex;
        runStart = FRunStart;
    }
    while (got < b) {
        const int64_t pos = p + got;
        int64_t at, span;
        if (runs.empty()) {
            // No first cluster (a record that kept its size but lost its cluster): nothing to read.
            if (!v.IsClaimedCluster(FEntry->FFirstCluster)) break;
            // A deleted file's chain is gone: its data is taken as the sectors after its first cluster.
            at = FEntry->FStartSector * bps + pos;
            span = b - got;
        } else {
            while (r < runs.size() && runStart + int64_t{runs[r].second} * bpc <= pos) {
                runStart += int64_t{runs[r].second} * bpc;
                ++r;
            }
            if (r == runs.size()) break;  // past the clusters the placement found
            at = v.ClusterToSector(runs[r].first) * bps + (pos - runStart);
            span = runStart + int64_t{runs[r].second} * bpc - pos;
        }
        const int64_t want = std::min({b - got, span, kReadPiece});
        const int64_t n = static_cast<int64_t>(v.ReadVolume(at, dst + got, static_cast<size_t>(want)));
        got += n;
        if (n > 0 && v.ReportProgress(0, n, n)) {
            FFailed = FCancelled = true;
            break;
        }
        if (n < want) break;
    }
    if (!runs.empty()) {
        FRunIndex = r;
        FRunStart = runStart;
    }
    return got;
}

int64_t TFATDataStream::CountChain() const {
    const TFATVolume& v = *FEntry->FVolume;
    const int64_t bpc = v.FBytesPerCluster;
    const int64_t needed = bpc > 0 ? (FEntry->FFilesize + bpc - 1) / bpc : 0;
    std::vector<uint64_t> seen(static_cast<size_t>((v.FClusterCount + 2) / 64 + 1), 0);
    int64_t n = 0;
    for (uint32_t c = FEntry->FFirstCluster; n < needed && v.IsValidCluster(c); c = v.GetFatEntry(c)) {
        uint64_t& word = seen[c / 64];
        const uint64_t bit = uint64_t{1} << (c % 64);
        if (word & bit) {
            Log("FAT: the chain of " + ToUtf8(FEntry->FFullPath) + " loops at cluster " + std::to_string(c));
            break;
        }
        word |= bit;
        ++n;
    }
    return n;
}

int64_t TFATDataStream::ReadChain(uint8_t* dst, int64_t pos, int64_t count) {
    TFATVolume& v = *FEntry->FVolume;
    const int64_t bpc = v.FBytesPerCluster;
    if (bpc <= 0) return 0;
    if (FChainClusters < 0) FChainClusters = CountChain();
    // Only the clusters of the chain up to its end or its first repeat are the file's.
    count = std::min(count, FChainClusters * bpc - pos);
    if (count <= 0) return 0;
    int64_t idx = pos / bpc;
    int64_t off = pos % bpc;
    int64_t ci = 0;
    uint32_t c = FEntry->FFirstCluster;
    if (FCursorIndex >= 0 && FCursorIndex <= idx) {
        ci = FCursorIndex;
        c = FCursorCluster;
    }
    while (ci < idx) {
        if (!v.IsValidCluster(c)) return 0;
        c = v.GetFatEntry(c);
        ++ci;
    }
    int64_t done = 0;
    while (done < count && v.IsValidCluster(c)) {
        const int64_t want = std::min(count - done, kReadPiece);
        // Coalesce clusters that follow each other on disk into one read.
        const uint32_t first = c;
        int64_t len = 1;
        while (len * bpc - off < want) {
            const uint32_t n = v.GetFatEntry(c);
            if (n != c + 1 || !v.IsValidCluster(n)) break;
            c = n;
            ++len;
        }
        const int64_t bytes = std::min(len * bpc - off, want);
        const int64_t at = v.ClusterToSector(first) * int64_t{v.FBytesPerSector} + off;
        const int64_t n = static_cast<int64_t>(v.ReadVolume(at, dst + done, static_cast<size_t>(bytes)));
        done += n;
        idx += len - 1;
        if (n < bytes) break;
        if (off + bytes == len * bpc) {
            c = v.GetFatEntry(c);
            ++idx;
            off = 0;
        } else {
            off = off + bytes - (len - 1) * bpc;
        }
        if (v.ReportProgress(0, n, n)) {
            FFailed = FCancelled = true;
            break;
        }
    }
    FCursorIndex = idx;
    FCursorCluster = c;
    return done;
}

// ---------------------------------------------------------------------------------------------
// Saving

int64_t TFATVolume::RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                                 bool RestoreExistingFiles) {
    TFatDirEntry* D = Locate(entry);
    if (!D) return 0;
    try {
        return RecycleNode(D, DestinationFolder, RestoreExistingFiles);
    } catch (const std::exception& e) {
        Log(std::string("FAT: save failed: ") + e.what());
        EndRecycling();
        return kRecycleFailed;
    }
}

int64_t TFATVolume::RecycleNode(TFatDirEntry* D, const std::filesystem::path& DestinationFolder,
                                bool RestoreExistingFiles) {
    bool failed = false, cancelled = false;
    BeginRecycling(D->FFullPath, 0);
    FTotalRecylingSize = SizeOfEntryTree(D, RestoreExistingFiles);
    FCurrentRecylingRead = 0;
    std::error_code ec;
    std::filesystem::create_directories(DestinationFolder, ec);
    int64_t result = 0;
    if (!std::filesystem::is_directory(DestinationFolder, ec)) {
        ReportFileFailed(DestinationFolder, ec ? ec.message() : "not a folder", 0, 0);
        failed = true;
    } else {
        result = SaveEntryTree(D, DestinationFolder, RestoreExistingFiles, failed, cancelled);
    }
    EndRecycling();
    return (failed || cancelled) ? kRecycleFailed : result;
}

bool TFATVolume::Selected(const TFatDirEntry* c, bool includeAll) {
    // Live files only with includeAll; a live folder whenever it leads to deleted entries.
    return includeAll || c->FisDeleted || c->FHasDeleted;
}

int64_t TFATVolume::SizeOfEntryTree(TFatDirEntry* N, bool includeAll) const {
    int64_t total = 0;
    std::vector<TFatDirEntry*> stack{N};
    while (!stack.empty()) {
        TFatDirEntry* n = stack.back();
        stack.pop_back();
        if (!n->FisDirectory) {
            total = SaturatingAdd(total, n->FFilesize);
            continue;
        }
        for (TFatDirEntry* c : n->FChildren)
            if (Selected(c, includeAll)) stack.push_back(c);
    }
    return total;
}

int64_t TFATVolume::SaveEntryTree(TFatDirEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                                  bool& cancelled) {
    // Recursion here is bounded by the host's path length: a folder that cannot be created ends
    // its branch.  A file or folder that fails does not end the save; a stop answer does.
    if (cancelled) return 0;
    if (!N->FisDirectory) return SaveFile(N, T, failed, cancelled);
    std::string err;
    // The root has no name of its own: its contents go straight into the destination.
    const std::filesystem::path P = N == FRootDir ? T : MakeChildFolder(T, N->FLongFilename, &err);
    if (P.empty()) {
        FCurrentData = N->FFullPath;
        if (ReportFileFailed(T / SafeHostName(N->FLongFilename), err, 0, 0)) cancelled = true;
        failed = true;
        return 0;
    }
    int64_t total = 0;
    for (TFatDirEntry* c : N->FChildren) {
        if (cancelled) break;
        if (Selected(c, includeAll)) total += SaveEntryTree(c, P, includeAll, failed, cancelled);
    }
    return total;
}

int64_t TFATVolume::SaveFile(TFatDirEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled) {
    FCurrentData = N->FFullPath;
    const int64_t size = N->FFilesize;
    std::string err;
    PartFile f = PartFile::Create(T, SafeHostName(N->FLongFilename), &err);
    if (!f.Valid()) {
        if (ReportFileFailed(f.IntendedPath(), err, 0, size)) cancelled = true;
        failed = true;
        return 0;
    }
    TFATDataStream* s = N->Stream();
    s->Seek(0, SeekOrigin::Begin);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), kReadPiece)));
    int64_t total = 0;
    while (total < size) {
        const int64_t n = s->Read(buf.data(), static_cast<int64_t>(buf.size()));
        if (n > 0 && !f.Write(buf.data(), static_cast<size_t>(n), &err)) break;
        if (n > 0) total += n;
        if (SaveStopped() || s->LastReadCancelled()) {
            err = "stopped";
            cancelled = true;
            break;
        }
        if (n <= 0 || s->LastReadFailed()) {
            if (total < size) err = "cannot read the volume at byte " + std::to_string(total) + " of the file";
            break;
        }
    }
    if (err.empty() && total < size) err = "only " + std::to_string(total) + " of " + std::to_string(size) + " bytes could be read";
    std::filesystem::path done;
    if (err.empty()) done = f.Commit(&err);
    if (done.empty()) {
        const std::filesystem::path left = f.Abandon();
        const int64_t kept = left.empty() ? 0 : static_cast<int64_t>(f.Written());
        if (ReportFileFailed(left.empty() ? f.IntendedPath() : left, err, kept, size)) cancelled = true;
        failed = true;
        return kept;
    }
    if (ReportFileSaved(done, total, size)) cancelled = true;
    return total;
}

}  // namespace undelix
