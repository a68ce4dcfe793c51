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
// FatDataStream

int64_t FatDataStream::Size() const { return entry_->filesize_; }

int64_t FatDataStream::Seek(int64_t offset, SeekOrigin origin) {
    // No bound is enforced, but a position never wraps: far seeks saturate.
    switch (origin) {
        case SeekOrigin::Begin: position_ = offset; break;
        case SeekOrigin::Current: position_ = SaturatingAdd(position_, offset); break;
        case SeekOrigin::End: position_ = SaturatingAdd(entry_->filesize_, offset); break;
    }
    return position_;
}

int64_t FatDataStream::Read(void* buffer, int64_t count) {
    failed_ = false;
    cancelled_ = false;
    const int64_t p = position_;
    if (p < 0 || count <= 0 || !buffer) return 0;
    int64_t b = entry_->filesize_ - p;
    if (b <= 0) return 0;
    b = std::min(b, count);
    FatVolume& v = *entry_->volume_;
    auto* dst = static_cast<uint8_t*>(buffer);
    const int64_t got = entry_->FisDeleted ? ReadDeleted(dst, p, b) : ReadChain(dst, p, b);
    // Data the source does not hold (it ends early, or a smart placement could not cover the
    // size) is an error, never made-up bytes.
    if (got < b && !cancelled_ && (entry_->FisDeleted || v.SourceTruncated())) failed_ = true;
    position_ += got;
    return got;
}

int64_t FatDataStream::ReadDeleted(uint8_t* dst, int64_t p, int64_t b) {
    FatVolume& v = *entry_->volume_;
    const auto& runs = entry_->runs_;
    const int64_t bpc = v.bytesPerCluster_;
    const int64_t bps = v.bytesPerSector_;
    int64_t got = 0;
    // Sequential reads go on from the run the last read ended in.
    size_t r = 0;
    int64_t runStart = 0;  // file offset where run r begins
    if (runStart_ >= 0 && runStart_ <= p) {
        r = runIndex_;
        runStart = runStart_;
    }
    while (got < b) {
        const int64_t pos = p + got;
        int64_t at, span;
        if (runs.empty()) {
            // No first cluster (a record that kept its size but lost its cluster): nothing to read.
            if (!v.IsClaimedCluster(entry_->firstCluster_)) break;
            // A deleted file's chain is gone: its data is taken as the sectors after its first cluster.
            at = entry_->startSector_ * bps + pos;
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
            failed_ = cancelled_ = true;
            break;
        }
        if (n < want) break;
    }
    if (!runs.empty()) {
        runIndex_ = r;
        runStart_ = runStart;
    }
    return got;
}

int64_t FatDataStream::CountChain() const {
    const FatVolume& v = *entry_->volume_;
    const int64_t bpc = v.bytesPerCluster_;
    const int64_t needed = bpc > 0 ? (entry_->filesize_ + bpc - 1) / bpc : 0;
    std::vector<uint64_t> seen(static_cast<size_t>((v.clusterCount_ + 2) / 64 + 1), 0);
    int64_t n = 0;
    for (uint32_t c = entry_->firstCluster_; n < needed && v.IsValidCluster(c); c = v.GetFatEntry(c)) {
        uint64_t& word = seen[c / 64];
        const uint64_t bit = uint64_t{1} << (c % 64);
        if (word & bit) {
            Log("FAT: the chain of " + ToUtf8(entry_->fullPath_) + " loops at cluster " + std::to_string(c));
            break;
        }
        word |= bit;
        ++n;
    }
    return n;
}

int64_t FatDataStream::ReadChain(uint8_t* dst, int64_t pos, int64_t count) {
    FatVolume& v = *entry_->volume_;
    const int64_t bpc = v.bytesPerCluster_;
    if (bpc <= 0) return 0;
    if (chainClusters_ < 0) chainClusters_ = CountChain();
    // Only the clusters of the chain up to its end or its first repeat are the file's.
    count = std::min(count, chainClusters_ * bpc - pos);
    if (count <= 0) return 0;
    int64_t idx = pos / bpc;
    int64_t off = pos % bpc;
    int64_t ci = 0;
    uint32_t c = entry_->firstCluster_;
    if (cursorIndex_ >= 0 && cursorIndex_ <= idx) {
        ci = cursorIndex_;
        c = cursorCluster_;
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
        const int64_t at = v.ClusterToSector(first) * int64_t{v.bytesPerSector_} + off;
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
            failed_ = cancelled_ = true;
            break;
        }
    }
    cursorIndex_ = idx;
    cursorCluster_ = c;
    return done;
}

// ---------------------------------------------------------------------------------------------
// Saving

int64_t FatVolume::RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                                 bool RestoreExistingFiles) {
    FatDirEntry* D = Locate(entry);
    if (!D) return 0;
    try {
        return RecycleNode(D, DestinationFolder, RestoreExistingFiles);
    } catch (const std::exception& e) {
        Log(std::string("FAT: save failed: ") + e.what());
        EndRecycling();
        return kRecycleFailed;
    }
}

int64_t FatVolume::RecycleNode(FatDirEntry* D, const std::filesystem::path& DestinationFolder,
                                bool RestoreExistingFiles) {
    bool failed = false, cancelled = false;
    BeginRecycling(D->fullPath_, 0);
    totalRecyclingSize_ = SizeOfEntryTree(D, RestoreExistingFiles);
    currentRecyclingRead_ = 0;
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

bool FatVolume::Selected(const FatDirEntry* c, bool includeAll) {
    // Live files only with includeAll; a live folder whenever it leads to deleted entries.
    return includeAll || c->FisDeleted || c->hasDeleted_;
}

int64_t FatVolume::SizeOfEntryTree(FatDirEntry* N, bool includeAll) const {
    int64_t total = 0;
    std::vector<FatDirEntry*> stack{N};
    while (!stack.empty()) {
        FatDirEntry* n = stack.back();
        stack.pop_back();
        if (!n->FisDirectory) {
            total = SaturatingAdd(total, n->filesize_);
            continue;
        }
        for (FatDirEntry* c : n->children_)
            if (Selected(c, includeAll)) stack.push_back(c);
    }
    return total;
}

int64_t FatVolume::SaveEntryTree(FatDirEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                                  bool& cancelled) {
    // Recursion here is bounded by the host's path length: a folder that cannot be created ends
    // its branch.  A file or folder that fails does not end the save; a stop answer does.
    if (cancelled) return 0;
    if (!N->FisDirectory) return SaveFile(N, T, failed, cancelled);
    std::string err;
    // The root has no name of its own: its contents go straight into the destination.
    const std::filesystem::path P = N == rootDir_ ? T : MakeChildFolder(T, N->longFilename_, &err);
    if (P.empty()) {
        currentData_ = N->fullPath_;
        if (ReportFileFailed(T / SafeHostName(N->longFilename_), err, 0, 0)) cancelled = true;
        failed = true;
        return 0;
    }
    int64_t total = 0;
    for (FatDirEntry* c : N->children_) {
        if (cancelled) break;
        if (Selected(c, includeAll)) total += SaveEntryTree(c, P, includeAll, failed, cancelled);
    }
    return total;
}

int64_t FatVolume::SaveFile(FatDirEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled) {
    currentData_ = N->fullPath_;
    const int64_t size = N->filesize_;
    std::string err;
    PartFile f = PartFile::Create(T, SafeHostName(N->longFilename_), &err);
    if (!f.Valid()) {
        if (ReportFileFailed(f.IntendedPath(), err, 0, size)) cancelled = true;
        failed = true;
        return 0;
    }
    FatDataStream* s = N->Stream();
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
