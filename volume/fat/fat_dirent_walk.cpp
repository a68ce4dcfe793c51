// The FAT reader: directory entries, names and quality, and the directory walk (deep scan included).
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
// FatDirEntry

FatDirEntry::FatDirEntry(FatVolume* volume) : volume_(volume) { commonStream_.SetFatEntry(this); }

FatDirEntry::~FatDirEntry() {
    if (data_) FreeRecordText(data_.get());
}

FatDataStream* FatDirEntry::Stream() {
    if (!stream_) stream_ = std::make_unique<FatDataStream>(this);
    return stream_.get();
}

_ItemData* FatDirEntry::Data() {
    if (!data_) data_ = std::make_unique<_ItemData>();
    return data_.get();
}

const std::u16string& FatDirEntry::Folder() const {
    static const std::u16string kNone;
    return parentDirEntry_ ? parentDirEntry_->fullPath_ : kNone;
}

void FatDirEntry::CalculateQuality() {
    const FatVolume& v = *volume_;
    const int64_t bpc = v.bytesPerCluster_;
    int64_t n = bpc > 0 ? (filesize_ + bpc - 1) / bpc : 0;
    const int64_t end = v.clusterCount_ + 2;  // one past the last data cluster the source holds
    if (!FisDeleted) {
        quality_ = 100;
        // On a source that ends early, a live file whose chain runs past the end is unreadable.
        if (v.SourceTruncated()) {
            const int64_t first = firstCluster_;
            if (first >= end && v.IsClaimedCluster(first)) {
                quality_ = 0;
            } else if (first >= 2 && first < end && !v.inSourceRun_.empty()) {
                const uint32_t run = v.inSourceRun_[static_cast<size_t>(first)];
                if (run != FatVolume::kNever && run < n) quality_ = 0;
            }
        }
        return;
    }
    // An empty file (no cluster, no size) loses nothing.
    if (firstCluster_ == 0 && filesize_ == 0) {
        quality_ = 100;
        return;
    }
    const int64_t c = v.SectorToCluster(startSector_);
    if (c < 2 || c >= end) {
        quality_ = 0;
        return;
    }
    if (c + n > end) {
        // Past the source's end nothing can be read: the file cannot come back whole.
        if (v.SourceTruncated()) {
            quality_ = 0;
            return;
        }
        n = end - c;
    }
    if (n <= 0) {
        quality_ = 0;
        return;
    }
    // Clusters after the first that another entry claims (a deleted entry's first cluster, a
    // deleted folder's records) are not this file's either.
    const int64_t used = v.UsedClusters(c, c + n) + v.ClaimedFreeClusters(c + 1, c + n);
    quality_ = static_cast<int32_t>(std::nearbyint(static_cast<double>(n - used) / static_cast<double>(n) * 100.0));
}

// Bytes a name may hold: the normal walk refuses control characters and * / : < > ? \ |; the
// deep scan takes only a small set of letters, digits and signs (no space: eight characters).
struct NameBytes {
    bool normal[256]{};
    bool deep[256]{};
    constexpr NameBytes() {
        for (int b = 0x20; b < 256; ++b) normal[b] = true;
        for (const char c : {'*', '/', ':', '<', '>', '?', '\\', '|'}) normal[static_cast<uint8_t>(c)] = false;
        for (int b = 0x30; b <= 0x39; ++b) deep[b] = true;
        for (int b = 0x40; b <= 0x5A; ++b) deep[b] = true;
        for (int b = 0x61; b <= 0x7A; ++b) deep[b] = true;
        for (const int b : {0x21, 0x24, 0x2D, 0x2E, 0x5F, 0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC}) deep[b] = true;
    }
};
constexpr NameBytes kNameBytes;

bool FatVolume::IsPlausibleEntry(const uint8_t* raw, bool deep) const {
    const bool* ok = deep ? kNameBytes.deep : kNameBytes.normal;
    for (int i = 0; i < 8; ++i)
        if (!ok[raw[i]]) return false;
    const uint8_t attr = raw[11];
    // A long-name record is part of a name, never an entry of its own.
    if (attr > 0x3F || attr == 0x0F) return false;
    const int64_t cluster = (int64_t{Le16(raw + 20)} << 16) | Le16(raw + 26);
    const int64_t size = Le32(raw + 28);
    // Cluster 0 is an empty file when its size is 0 too (not a folder, not the volume label).
    // A deleted record may also keep a size with cluster 0: listed, with nothing to read.  The
    // deep scan takes only records that point at data.  With no cluster to check, such a record
    // must look written by a file system: an extension of name bytes and a valid write date
    // (text followed by zeros, as in the slack of a file's last cluster, is not a record).
    if (cluster == 0) {
        if (deep || (attr & 0x18) || (size != 0 && raw[0] != 0xE5)) return false;
        for (int i = 8; i < 11; ++i)
            if (!kNameBytes.normal[raw[i]]) return false;
        const uint16_t date = Le16(raw + 24);
        const unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
        return month >= 1 && month <= 12 && day >= 1;
    }
    // Against the size the boot sector claims: on a source that ends early, entries whose data
    // lies past the end are still listed (and marked unreadable).
    if (!IsClaimedCluster(cluster)) return false;
    return size <= claimedClusterCount_ * int64_t{bytesPerCluster_};
}

bool FatVolume::ReportScanProgress(int64_t sector) {
    if (sector - lastReportSector_ <= 1000) return false;
    lastReportSector_ = sector;
    if (ReportProgress(0, sector * int64_t{bytesPerSector_}, clusterCount_ * int64_t{bytesPerCluster_})) {
        scanCancelled_ = true;
        return true;
    }
    return false;
}

// One directory being walked.  The walk keeps its own stack of these, so nesting costs heap,
// not call stack.
struct FatVolume::WalkFrame {
    FatDirEntry* D = nullptr;
    bool fixedRoot = false;
    bool deep = false;
    int depth = 0;
    int64_t S = 0;
    bool done = false;
    std::vector<uint8_t> chunk, previous;
    bool prevFollows = false;  // `previous` holds the directory bytes right before the chunk
    int64_t prevStart = 0;
    size_t prevSize = 0;
    std::unordered_set<int64_t> chain;  // clusters this walk has followed: a looping chain ends
    bool inChunk = false;
    bool reload = false;  // buffers were released while a subfolder was walked
    int64_t chunkStart = 0, count = 0, sectors = 0;
    size_t pos = 0;
};

bool FatVolume::ScanDirectory(FatDirEntry* D, bool fixedRoot, bool deep, int depth) {
    const int64_t spc = sectorsPerCluster_;
    const int64_t bps = bytesPerSector_;
    const int64_t rootEnd = rootDirStartSector_ + rootDirSectorCount_;
    const int64_t deepChunk = std::max<int64_t>(spc, std::min<int64_t>(spc * 2000, kDeepChunkMaxBytes / bps));
    // Folders this deep release their buffers while a subfolder is walked and read them again.
    constexpr int kKeepBuffersDepth = 32;

    std::vector<std::unique_ptr<WalkFrame>> stack;
    auto push = [&](FatDirEntry* dir, bool fixed, bool dp, int dep) {
        auto f = std::make_unique<WalkFrame>();
        f->D = dir;
        f->fixedRoot = fixed;
        f->deep = dp;
        f->depth = dep;
        f->S = dir->startSector_;
        stack.push_back(std::move(f));
    };
    // Step after a chunk (read or skipped): where the directory continues.
    auto advance = [&](WalkFrame& f) {
        if (f.deep) return;
        if (f.fixedRoot && !f.D->FisDeleted) {
            if (f.S >= rootEnd) f.done = true;
        } else if (!f.D->FisDeleted) {
            const uint32_t N = GetFatEntry(SectorToCluster(f.chunkStart));
            if (N == 0 || N >= kReserved || !IsValidCluster(N)) {
                f.done = true;
            } else if (!f.chain.insert(N).second) {
                Log("FAT: directory chain of " + ToUtf8(f.D->fullPath_) + " loops at cluster " + std::to_string(N));
                f.done = true;
            } else {
                f.S = ClusterToSector(N);
            }
        }
        // A deleted directory has no chain: it goes on with the next sector.
    };

    push(D, fixedRoot, deep, depth);
    while (!stack.empty()) {
        WalkFrame& f = *stack.back();
        if (f.inChunk) {
            if (f.reload) {
                f.chunk.resize(static_cast<size_t>(f.sectors * bps));
                ReadVolume(f.chunkStart * bps, f.chunk.data(), f.chunk.size());
                if (f.prevFollows) {
                    f.previous.resize(f.prevSize);
                    ReadVolume(f.prevStart * bps, f.previous.data(), f.previous.size());
                }
                f.reload = false;
            }
            FatDirEntry* descend = nullptr;
            const size_t end = static_cast<size_t>(f.sectors * bps);
            const bool* nameByteOk = f.deep ? kNameBytes.deep : kNameBytes.normal;
            while (f.pos < end && !scanCancelled_) {
                const size_t p = f.pos;
                f.pos += 32;
                const uint8_t* raw = f.chunk.data() + p;
                // All eight name bytes at once, without a branch per byte: most records fail here.
                const bool nameOk = nameByteOk[raw[0]] & nameByteOk[raw[1]] & nameByteOk[raw[2]] & nameByteOk[raw[3]] &
                                    nameByteOk[raw[4]] & nameByteOk[raw[5]] & nameByteOk[raw[6]] & nameByteOk[raw[7]];
                if (!nameOk || !IsPlausibleEntry(raw, f.deep)) continue;
                f.done = false;
                if (IsDotName(raw)) continue;
                const Preceding before{f.chunk.data(), p, f.prevFollows ? &f.previous : nullptr};
                FatDirEntry* N = TakeEntry(f.D, f.S + static_cast<int64_t>(p) / bps,
                                            static_cast<int32_t>(static_cast<int64_t>(p) % bps), before, f.deep);
                if (!N || !N->FisDirectory) continue;
                if (f.depth + 1 >= kMaxDepth || N->fullPath_.size() > kMaxPath) {
                    Log("FAT: " + ToUtf8(N->fullPath_).substr(0, 200) + "... nests too deep; its contents are not read");
                    continue;
                }
                descend = N;
                break;
            }
            if (descend) {
                if (f.depth >= kKeepBuffersDepth) {
                    f.reload = true;
                    std::vector<uint8_t>().swap(f.chunk);
                    f.prevSize = f.previous.size();
                    std::vector<uint8_t>().swap(f.previous);
                }
                push(descend, false, false, f.depth + 1);  // `f` stays valid: frames are owned by pointer
                continue;
            }
            f.inChunk = false;
            // A cluster that held a deleted folder's records is not file data.
            if (!f.deep && f.D->FisDeleted && !f.done) ClaimCluster(SectorToCluster(f.chunkStart));
            f.previous.swap(f.chunk);
            f.prevStart = f.chunkStart;
            f.prevFollows = true;
            f.S += f.sectors;
            if (f.sectors < f.count) {  // end of the volume
                stack.pop_back();
                continue;
            }
            advance(f);
            continue;
        }

        if (f.done || f.S < 0 || f.S >= sectorCount_ || scanCancelled_ || (f.deep && ReportScanProgress(f.S))) {
            stack.pop_back();
            continue;
        }
        DoSlowDown();
        // A deleted directory ends where its clusters belong to something else again.
        if (!f.deep && f.D->FisDeleted && !f.fixedRoot && GetFatEntry(SectorToCluster(f.S)) != 0) {
            stack.pop_back();
            continue;
        }
        // Nor does it run into the next folder: a cluster that opens with a "." record of its own
        // is another folder's first cluster, and that folder's walk keeps its records.
        if (!f.deep && f.D->FisDeleted && !f.fixedRoot && f.S != f.D->startSector_ && StartsOtherFolder(f.S, f.D)) {
            stack.pop_back();
            continue;
        }
        f.chunkStart = f.S;
        bool skip = IsSectorVisited(f.S);
        MarkSectorVisited(f.S);
        if (!skip && f.deep && !f.fixedRoot && GetFatEntry(SectorToCluster(f.S)) != 0) skip = true;
        if (skip) {
            f.S += spc;
            f.prevFollows = false;
            advance(f);
            continue;
        }
        // A search by content that rides on the deep scan looks at what lies before this stretch.
        if (f.deep) SharedPassAt(static_cast<uint64_t>(f.S) * static_cast<uint64_t>(bps));
        f.count = f.deep ? deepChunk : spc;
        // The fixed root region ends where the data area begins: no data cluster is read as root.
        if (f.fixedRoot && !f.deep && f.D == rootDir_ && f.S < rootEnd) f.count = std::min(f.count, rootEnd - f.S);
        f.chunk.resize(static_cast<size_t>(f.count * bps));
        f.sectors = static_cast<int64_t>(ReadVolume(f.S * bps, f.chunk.data(), f.chunk.size())) / bps;
        // A deleted directory ends with a chunk holding nothing plausible; a live one is read to
        // the end of its chain or region.
        if (!f.deep && f.D->FisDeleted) f.done = true;
        f.inChunk = true;
        f.pos = 0;
    }
    return !scanCancelled_;
}

bool FatVolume::StartsOtherFolder(int64_t sector, const FatDirEntry* D) {
    uint8_t r[32];
    if (ReadVolume(sector * int64_t{bytesPerSector_}, r, sizeof r) != sizeof r) return false;
    static constexpr uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (std::memcmp(r, kDot, sizeof kDot) != 0 || !(r[11] & 0x10) || r[11] == 0x0F) return false;
    const uint32_t cluster = (uint32_t{Le16(r + 20)} << 16) | Le16(r + 26);
    return cluster != D->firstCluster_;
}

FatDirEntry* FatVolume::TakeEntry(FatDirEntry* D, int64_t S, int32_t O, const Preceding& before, bool deep) {
    const bool direct = D->startSector_ == S || !D->FisDeleted;
    const uint8_t* raw = before.chunk + before.pos;
    if (FatDirEntry* E = GetEntryBySectorOffset(S, O)) {
        if (direct && !E->direct_) MoveEntry(E, D);
        return nullptr;
    }
    nodes_.push_back(std::make_unique<FatDirEntry>(this));
    FatDirEntry* N = nodes_.back().get();
    N->shortFilename_ = DecodeShort(raw, 8, codePage_);
    const std::u16string ext = DecodeShort(raw + 8, 3, codePage_);
    if (!ext.empty()) {
        N->shortFilename_ += u'.';
        N->shortFilename_ += ext;
    }
    N->FisDirectory = (raw[11] & 0x10) != 0;
    N->fileFlags_ = raw[11];
    N->ownDeleted_ = FisDeepScanning || raw[0] == 0xE5;
    // Whatever lies in a deleted folder is gone with it, even where its record kept its first
    // byte: no chain leads to its data any more.
    N->FisDeleted = N->ownDeleted_ || D->FisDeleted;
    N->caseBits_ = raw[12];
    N->entrySector_ = S;
    N->entryOffset_ = O;
    N->firstCluster_ = (uint32_t{Le16(raw + 20)} << 16) | Le16(raw + 26);
    N->startSector_ = ClusterToSector(N->firstCluster_);
    N->parentDirEntry_ = D;
    N->deepScanFound_ = deep;
    N->createTime_ = DosToFileTime(Le16(raw + 16), Le16(raw + 14));
    // Byte 13 adds 0..199 hundredths to the two-second steps of the creation time.
    if (N->createTime_ != 0 && raw[13] <= 199) N->createTime_ += int64_t{raw[13]} * 100000;
    N->alteredTime_ = DosToFileTime(Le16(raw + 24), Le16(raw + 22));
    N->readTime_ = DosToFileTime(Le16(raw + 18), 0);
    N->direct_ = direct;
    ReadLongFileName(N, before);
    N->fullPath_ = WithBackslash(D->fullPath_) + N->longFilename_;
    ++totalCount_;
    if (N->FisDeleted)
        ++(N->FisDirectory ? stats_.ideletedfolders : stats_.ideletedfiles);
    else
        ++(N->FisDirectory ? stats_.itotalfolders : stats_.itotalfiles);
    index_.emplace(Key(S, O), N);
    D->children_.push_back(N);
    // A folder is walked by the caller right away, before the next record.
    if (N->FisDirectory) {
        N->filesize_ = 0;
    } else {
        N->filesize_ = Le32(raw + 28);
        N->CalculateQuality();
    }
    return N;
}

void FatVolume::ReadLongFileName(FatDirEntry* N, const Preceding& before) {
    // Long-name records run backwards from the short entry, also across a sector or cluster
    // boundary as far as the walk has the bytes; a name has at most 20 parts.  All parts of one
    // name carry the same checksum: a record with another one belongs to an older name.  A live
    // entry's checksum must also match its own short name.
    std::u16string name;
    const uint8_t* buf = before.chunk;
    size_t pos = before.pos;
    bool inPrevious = false;
    int checksum = -1;
    for (int parts = 0; parts < 20; ++parts) {
        if (pos == 0) {
            if (inPrevious || !before.previous || before.previous->size() < 32) break;
            buf = before.previous->data();
            pos = before.previous->size() / 32 * 32;
            inPrevious = true;
        }
        pos -= 32;
        const uint8_t* rec = buf + pos;
        if (!IsLongNameEntry(rec)) break;
        if (checksum < 0) {
            checksum = rec[13];
            if (!N->ownDeleted_ && checksum != ShortNameChecksum(before.chunk + before.pos)) break;
        } else if (rec[13] != checksum) {
            break;
        }
        static constexpr int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int off : kUnits) name.push_back(static_cast<char16_t>(Le16(rec + off)));
        // A deleted entry's sequence byte is 0xE5, so its last-part bit cannot be trusted.
        if (!N->ownDeleted_ && (rec[0] & 0x40)) break;
    }
    if (const size_t z = name.find(u'\0'); z != std::u16string::npos) name.resize(z);
    if (name.empty()) {
        // Only the deletion mark stands for a lost first character; an entry the deep scan
        // found keeps its first byte otherwise.
        if (N->ownDeleted_ && before.chunk[before.pos] == 0xE5) {
            if (N->shortFilename_.empty())
                N->shortFilename_.push_back(u'_');
            else
                N->shortFilename_[0] = u'_';
        }
        name = N->shortFilename_;
        // Without a long name the short entry's case bits say how the name was written.
        if (N->caseBits_ & 0x18) {
            const size_t dot = name.find(u'.');
            const size_t baseEnd = dot == std::u16string::npos ? name.size() : dot;
            for (size_t i = 0; i < name.size(); ++i) {
                const bool lower = i < baseEnd ? (N->caseBits_ & 0x08) : (N->caseBits_ & 0x10);
                if (lower) name[i] = FoldLower(name[i]);
            }
        }
    }
    N->longFilename_ = std::move(name);
}

void FatVolume::MoveEntry(FatDirEntry* E, FatDirEntry* D) {
    // Never under itself or its own subtree, and never deeper than the walk would go.
    int depthD = 0;
    for (FatDirEntry* p = D; p; p = p->parentDirEntry_, ++depthD)
        if (p == E) return;
    int height = 0;
    std::vector<std::pair<FatDirEntry*, int>> stack{{E, 0}};
    std::vector<FatDirEntry*> subtree;
    while (!stack.empty()) {
        auto [n, h] = stack.back();
        stack.pop_back();
        subtree.push_back(n);
        height = std::max(height, h);
        for (FatDirEntry* c : n->children_) stack.push_back({c, h + 1});
    }
    if (depthD + 1 + height > kMaxDepth) return;

    auto& siblings = E->parentDirEntry_->children_;
    siblings.erase(std::find(siblings.begin(), siblings.end(), E));
    E->direct_ = true;
    E->parentDirEntry_ = D;
    D->children_.push_back(E);
    // Folder and full paths, and the deleted state, follow the new parent (parents come before
    // children in `subtree`).
    for (FatDirEntry* n : subtree) {
        n->fullPath_ = WithBackslash(n->parentDirEntry_->fullPath_) + n->longFilename_;
        // The deep scan's moves keep what was found in a deleted area deleted.
        if (!FisDeepScanning) SetDeleted(n, n->ownDeleted_ || n->parentDirEntry_->FisDeleted);
    }
}

void FatVolume::SetDeleted(FatDirEntry* N, bool deleted) {
    if (N->FisDeleted == deleted) return;
    --(N->FisDeleted ? (N->FisDirectory ? stats_.ideletedfolders : stats_.ideletedfiles)
                     : (N->FisDirectory ? stats_.itotalfolders : stats_.itotalfiles));
    N->FisDeleted = deleted;
    ++(deleted ? (N->FisDirectory ? stats_.ideletedfolders : stats_.ideletedfiles)
               : (N->FisDirectory ? stats_.itotalfolders : stats_.itotalfiles));
    if (!N->FisDirectory) N->CalculateQuality();
}

void FatVolume::ComputeFolderFacts() {
    // Post-order without recursion: children's facts before their folder's.
    std::vector<std::pair<FatDirEntry*, bool>> stack{{rootDir_, false}};
    while (!stack.empty()) {
        auto [n, expanded] = stack.back();
        stack.pop_back();
        if (!expanded) {
            stack.push_back({n, true});
            for (FatDirEntry* c : n->children_) stack.push_back({c, false});
            continue;
        }
        n->hasFiles_ = n->hasDeleted_ = false;
        n->baseSize_ = n->totalSize_ = 0;
        for (const FatDirEntry* c : n->children_) {
            n->hasFiles_ = n->hasFiles_ || !c->FisDirectory || c->hasFiles_;
            n->hasDeleted_ = n->hasDeleted_ || c->FisDeleted || c->hasDeleted_;
            // A live folder sums what still exists; a deleted one what it held, all deleted.
            if (c->FisDeleted && !n->FisDeleted) continue;
            // Sizes come from disk: a crafted tree of huge files saturates instead of wrapping.
            if (c->FisDirectory) {
                n->totalSize_ = SaturatingAdd(n->totalSize_, c->totalSize_);
            } else {
                n->baseSize_ = SaturatingAdd(n->baseSize_, c->filesize_);
                n->totalSize_ = SaturatingAdd(n->totalSize_, c->filesize_);
            }
        }
    }
}

}  // namespace undelix
