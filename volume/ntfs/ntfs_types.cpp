#include "ntfs/ntfs_types.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "commonfs_funcs.h"
#include "ntfs/ntfs_internal.h"
#include "ntfs/ntfs_volume.h"

namespace undelix {

namespace {

thread_local NtfsArena* g_currentArena = nullptr;

// Memory for an arena object: in the arena current on the thread, else on the heap.
void* ArenaOrHeap(size_t n) { return g_currentArena ? g_currentArena->Allocate(n) : ::operator new(n); }

// Names of records built without a volume (unit tests) live here.
NtfsArena& FallbackArena() {
    static NtfsArena arena;
    return arena;
}

}  // namespace

namespace ntfs_internal {

int64_t ClampSize(uint64_t v) { return v > uint64_t(INT64_MAX) ? 0 : int64_t(v); }

NtfsArena& ArenaOf(NtfsVolume* v) {
    // A scan thread builds its records in an arena of its own, joined to the volume's after.
    if (g_currentArena) return *g_currentArena;
    return v ? v->Arena() : FallbackArena();
}

int64_t NonResidentSize(Bytes a, size_t field, int64_t volumeBytes, bool* implausible) {
    const int64_t v = ClampSize(LE<uint64_t>(a, field));
    const uint16_t flags = LE<uint16_t>(a, 0x0C);
    const bool sparseOrCompressed = (flags & 0x8000) != 0 || (flags & 0x00FF) != 0;
    if (sparseOrCompressed || volumeBytes <= 0 || v <= volumeBytes) return v;
    if (implausible) *implausible = true;
    return volumeBytes;
}

int64_t VolumeBytes(const NtfsVolume* v) {
    if (!v) return 0;
    const auto& d = v->Volume_Data();
    int64_t bytes;
    if (d.TotalClusters <= 0 || d.BytesPerCluster == 0) return 0;
    return __builtin_mul_overflow(d.TotalClusters, int64_t(d.BytesPerCluster), &bytes) ? INT64_MAX : bytes;
}

// UTC to local time with the offset remembered per day whose first and last instant have the
// same offset (zones change offsets at most at one instant of a day); other days are converted
// one by one.  Listing a million entries must not consult the time-zone database 3 million times.
// (A day where the conversion fails answers the value unchanged, as the conversion does.)
int64_t ToLocal(int64_t utc) {
    constexpr int64_t kSpan = 24LL * 3600 * 10000000;
    constexpr size_t kSlots = 1024;
    struct Slot {
        int64_t span = INT64_MIN;
        int64_t offset = 0;
        bool uniform = false;
    };
    thread_local std::unique_ptr<Slot[]> cache;
    if (!cache) cache.reset(new Slot[kSlots]);
    const int64_t span = utc >= 0 ? utc / kSpan : -1 - (-1 - utc) / kSpan;
    Slot& s = cache[uint64_t(span) % kSlots];
    if (s.span != span) {
        s.span = span;
        s.uniform = false;
        int64_t first, last;
        if (!__builtin_mul_overflow(span, kSpan, &first) && !__builtin_add_overflow(first, kSpan - 1, &last)) {
            const int64_t a = UtcFileTimeToLocal(first) - first;
            const int64_t b = UtcFileTimeToLocal(last) - last;
            if (a == b) {
                s.offset = a;
                s.uniform = true;
            }
        }
    }
    int64_t out;
    if (!s.uniform || __builtin_add_overflow(utc, s.offset, &out)) return UtcFileTimeToLocal(utc);
    return out;
}

}  // namespace ntfs_internal

// ---------------------------------------------------------------------------------------------
// Arena

void NtfsArena::FreeBlock::operator()(std::byte* p) const { std::free(p); }

void* NtfsArena::Allocate(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (n > left_) {
        // Blocks are whole huge pages, aligned to and advised for them, and grow with the volume:
        // a million records must not cost a page fault per 4 KiB (on this kind of machine the
        // faults cost more than parsing the records).
        constexpr size_t kHuge = size_t(2) << 20;
        const size_t grow = std::min<size_t>(size_t(32) << 20, std::max<size_t>(kHuge, total_ / 4));
        const size_t block = (std::max(n, grow) + kHuge - 1) & ~(kHuge - 1);
        auto* p = static_cast<std::byte*>(std::aligned_alloc(kHuge, block));
#ifdef MADV_HUGEPAGE
        if (p) ::madvise(p, block, MADV_HUGEPAGE);
#endif
        if (!p) throw std::bad_alloc();
        blocks_.push_back(std::unique_ptr<std::byte[], FreeBlock>(p));  // not zero-filled
        cur_ = p;
        left_ = block;
    }
    void* p = cur_;
    cur_ += n;
    left_ -= n;
    total_ += n;
    return p;
}

const char16_t* NtfsArena::Store(std::u16string_view s) {
    auto* p = static_cast<char16_t*>(Allocate((s.size() + 1) * sizeof(char16_t)));
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    return p;
}

void NtfsArena::Absorb(NtfsArena& other) {
    for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
    total_ += other.total_;
    other.blocks_.clear();
    other.cur_ = nullptr;
    other.left_ = 0;
    other.total_ = 0;
}

void NtfsArena::Reset() {
    blocks_.clear();
    cur_ = nullptr;
    left_ = 0;
    total_ = 0;
}

bool NtfsArenaObject::ArenaIsCurrent() { return g_currentArena != nullptr; }

void* NtfsAttribute::operator new(size_t n) { return ArenaOrHeap(n); }

void NtfsAttribute::operator delete(NtfsAttribute* p, std::destroying_delete_t) {
    const bool arena = p->inArena_;
    p->~NtfsAttribute();
    if (!arena) ::operator delete(p);
}

void* NtfsMftRecord::operator new(size_t n) { return ArenaOrHeap(n); }

void NtfsMftRecord::operator delete(NtfsMftRecord* p, std::destroying_delete_t) {
    const bool arena = p->inArena_;
    p->~NtfsMftRecord();
    if (!arena) ::operator delete(p);
}

NtfsArenaObject::Scope::Scope(NtfsArena* arena) : previous_(g_currentArena) { g_currentArena = arena; }
NtfsArenaObject::Scope::~Scope() { g_currentArena = previous_; }

}  // namespace undelix
