// Drives an opened volume through everything a caller can ask of it without writing: every
// enumeration mode, the folder questions, path lookups and a capped read of every listed
// stream.  Shared by the fuzz harnesses and the hostile-fixture tests, so both exercise the
// readers the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "carve/carved_tree.h"
#include "common_volume.h"
#include "platform/source.h"

namespace undelix::hostile {

struct WalkLimits {
    // Items collected over all enumerations; a volume that lists more is stopped there.
    size_t maxItems = 100000;
    // Folders enumerated on their own, besides the root, lost and deleted modes.
    size_t maxFolders = 256;
    // Records asked the folder questions and looked up by path.
    size_t maxQuestions = 100000;
    // Bytes read from one stream, and from all streams together.
    int64_t streamCap = int64_t{1} << 20;
    int64_t totalCap = int64_t{64} << 20;
    // Search the free clusters by content too (beside the deep scan when there is one), and
    // list, ask and read what it found.
    bool carve = false;
};

struct WalkResult {
    // Every distinct record handed out, in the order first seen; owned by the volume.
    std::vector<PItemData> items;
    // errorcode of each enumeration, in the order they ran.
    std::vector<int32_t> codes;
    int64_t bytesRead = 0;
    size_t streamsRead = 0;
};

inline _EnumOptions WalkOptions(int64_t id, int64_t idx, bool recurse, bool altStreams) {
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    o.eEnumType = et_deleted | et_nondeleted;
    o.lDateFrom = -1;
    o.lDateTo = -1;
    o.lSizeFrom = -1;
    o.lSizeTo = -1;
    o.lParentFolderID = id;
    o.lParentFolderIDEx = idx;
    o.bRecurseFolders = recurse;
    o.enumalternatedatastreams = altStreams;
    return o;
}

class VolumeWalker {
public:
    VolumeWalker(CommonVolume& volume, WalkLimits limits = {}) : v_(volume), limits_(limits) {}

    // One enumeration; new records join the result.
    int32_t Enumerate(int64_t id, int64_t idx, bool recurse, bool altStreams) {
        _EnumOptions o = WalkOptions(id, idx, recurse, altStreams);
        _EnumResult r{};
        r.cbSize = sizeof(r);
        v_.SetOnEnumerateCallBack(&OnItem);
        v_.SetCallBackUserData(this);
        if (carve::CarvedTree::IsTreeParent(id)) {
            if (carve::CarvedTree* tree = v_.Carved()) tree->Enumerate(o, r);
        } else {
            v_.StartEnumeration(&o, &r);
        }
        v_.SetCallBackUserData(nullptr);
        v_.SetOnEnumerateCallBack(nullptr);
        result_.codes.push_back(r.errorcode);
        return r.errorcode;
    }

    // Root (flat and recursive), lost (-1), all deleted (-2), then each listed folder, each
    // with and without alternate streams.
    void EnumerateAllModes() {
        std::vector<std::pair<int64_t, int64_t>> starts;
        // Packed fields: copied, never bound to references.
        if (PItemData root = v_.RootEntry()) starts.push_back({int64_t{root->lEntryID}, int64_t{root->lEntryIDEx}});
        starts.emplace_back(-1, -1);
        starts.emplace_back(-2, -1);
        if (v_.Carved()) starts.emplace_back(carve::kCarvedFolderId, 0);
        for (bool alt : {false, true})
            for (auto [id, idx] : starts)
                for (bool recurse : {false, true}) Enumerate(id, idx, recurse, alt);
        // Folders found so far; the list grows while we go, the cap bounds it.
        size_t folders = 0;
        for (size_t i = 0; i < result_.items.size() && folders < limits_.maxFolders; ++i) {
            PItemData it = result_.items[i];
            if (!it->bisDirectory) continue;
            ++folders;
            const int64_t id = it->lEntryID, idx = it->lEntryIDEx;
            for (bool alt : {false, true}) Enumerate(id, idx, true, alt);
        }
    }

    // The questions a browser asks of each record; answers only need to exist.
    void AskFolderQuestions() {
        PItemData root = v_.RootEntry();
        const size_t n = std::min(result_.items.size(), limits_.maxQuestions);
        for (size_t i = 0; i < n; ++i) {
            PItemData it = result_.items[i];
            if (carve::CarvedTree* tree = v_.Carved(); tree && tree->Owns(it)) {
                tree->IsFolderEmpty(it);
                tree->SubFolderCount(it);
                tree->IsIndirectChildOf(it, carve::kCarvedFolderId, -1);
                if (it->strFullPath) {
                    int64_t id = 0, idx = 0;
                    tree->PathToID(it->strFullPath, id, idx);
                }
                continue;
            }
            if (it->bisDirectory) {
                v_.isFolderEmpty(it);
                v_.HasDeletedChilds(it);
                v_.SubFolderCount(it);
            }
            if (root) v_.EntryIsIndirectChildOf(it, int64_t{root->lEntryID}, int64_t{root->lEntryIDEx});
            v_.EntryIsIndirectChildOf(it, int64_t{it->lParentFolderID}, int64_t{it->lParentFolderIDEx});
            if (it->strFullPath) {
                int64_t id = 0, idx = 0;
                v_.PathToID(it->strFullPath, id, idx);
            }
        }
        if (root) {
            v_.isFolderEmpty(root);
            v_.HasDeletedChilds(root);
            v_.SubFolderCount(root);
        }
    }

    // Reads every listed stream from the start up to the cap, then around and past its end.
    void ReadAllStreams() {
        std::vector<std::byte> buf(64 * 1024);
        for (PItemData it : result_.items) {
            if (result_.bytesRead >= limits_.totalCap) break;
            if (!it->Reserved3) continue;
            ByteStream* s = static_cast<EntryStream*>(it->Reserved3)->Stream();
            if (!s) continue;
            ++result_.streamsRead;
            const int64_t size = s->Size();
            s->Seek(0, SeekOrigin::Begin);
            int64_t got = 0;
            const int64_t cap = std::min(limits_.streamCap, limits_.totalCap - result_.bytesRead);
            while (got < cap) {
                const int64_t n = s->Read(buf.data(), std::min<int64_t>(int64_t(buf.size()), cap - got));
                if (n <= 0) break;
                got += n;
            }
            result_.bytesRead += got;
            // A hostile size may be anything: the probes around it must not overflow.
            const int64_t before = size > INT64_MIN ? size - 1 : size;
            const int64_t past = size > INT64_MAX - 4096 ? INT64_MAX : size + 4096;
            for (int64_t at : {before, size / 2, size, past, int64_t{-1}}) {
                s->Seek(at, SeekOrigin::Begin);
                s->Read(buf.data(), 512);
            }
            s->Seek(-1, SeekOrigin::End);
            s->Read(buf.data(), 512);
            s->Seek(0, SeekOrigin::Begin);
        }
    }

    const WalkResult& Result() const { return result_; }

private:
    static uint8_t UNDELFS_CALL OnItem(PItemData item, int64_t, int64_t, void* user) {
        auto* self = static_cast<VolumeWalker*>(user);
        if (!item) return 0;
        if (self->seen_.insert(item).second) self->result_.items.push_back(item);
        return self->result_.items.size() >= self->limits_.maxItems;
    }

    CommonVolume& v_;
    WalkLimits limits_;
    WalkResult result_;
    std::set<PItemData> seen_;
};

// Opens `volume` on `letter` (undelete support on, so streams can be read), walks it all and
// closes it again.
inline void OpenWalkClose(CommonVolume& volume, char16_t letter, bool extendedScan, const WalkLimits& limits) {
    volume.SetCarveWithDeepScan(limits.carve && extendedScan);
    const int32_t opened = volume.OpenVolume(letter, extendedScan, true);
    if (limits.carve && (opened == UNDELFS_OK || opened == UNDELFS_ERR_SECTOR_CORRUPT || volume.CarveStarted()))
        volume.CarveFreeSpace();
    VolumeWalker walk(volume, limits);
    walk.EnumerateAllModes();
    walk.AskFolderQuestions();
    walk.ReadAllStreams();
    volume.CloseVolume();
}

// A memory image given a drive letter for as long as this lives.  The image is the fuzzer's
// bytes zero-extended to a fixed size, so that a short input still has a volume behind its
// boot sector and metadata.
class MappedImage {
public:
    MappedImage(std::span<const uint8_t> prefix, size_t imageSize) {
        static std::vector<std::byte> image;
        static size_t dirty = 0;  // bytes the previous input wrote; the rest is still zero
        if (image.size() != imageSize) {
            image.assign(imageSize, std::byte{0});
            dirty = 0;
        }
        const size_t n = std::min(prefix.size(), imageSize);
        std::copy_n(reinterpret_cast<const std::byte*>(prefix.data()), n, image.begin());
        if (dirty > n) std::fill(image.begin() + n, image.begin() + dirty, std::byte{0});
        dirty = n;
        letter_ = MapDrive(MemorySource(image));
    }
    ~MappedImage() {
        if (letter_) UnmapDrive(letter_);
    }
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;
    char16_t Letter() const { return letter_; }

private:
    char16_t letter_ = 0;
};

}  // namespace undelix::hostile
