// Partition tables (MBR, extended chains, GPT with 512- and 4096-byte sectors) and the
// file-system probe of every partition found.  The last 4 input bytes give the disk's size in
// 512-byte sectors; the rest is the start of the disk, and everything after it reads as zeros,
// so tables can describe partitions far beyond what the input holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "partition/partition_table.h"
#include "platform/source.h"

namespace {

class ZeroTailSource final : public undelix::VolumeSource {
public:
    ZeroTailSource(std::span<const uint8_t> head, uint64_t size) : head_(head), size_(std::max<uint64_t>(size, head.size())) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        if (offset > size_ || len > size_ - offset) return false;
        auto* out = static_cast<uint8_t*>(buf);
        std::memset(out, 0, len);
        if (offset < head_.size()) std::memcpy(out, head_.data() + offset, std::min<uint64_t>(len, head_.size() - offset));
        return true;
    }
    std::string Describe() const override { return "fuzz input"; }

private:
    std::span<const uint8_t> head_;
    uint64_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace undelix;
    if (size < 4) return 0;
    uint32_t sectors = 0;
    std::memcpy(&sectors, data + size - 4, 4);
    auto disk = std::make_shared<ZeroTailSource>(std::span(data, size - 4), uint64_t{sectors} * 512);
    const PartitionTable t = ReadPartitionTable(*disk);
    if (t.scheme == PartitionScheme::None && !t.partitions.empty()) __builtin_trap();
    DetectFileSystem(*disk);
    for (const auto& p : t.partitions) {
        // Every partition lies inside the disk.
        if (p.start > disk->Size() || p.size > disk->Size() - p.start) __builtin_trap();
        auto window = WindowSource(disk, p.start, p.size);
        if (!window) continue;
        FileSystemName(DetectFileSystem(*window).kind);
    }
    return 0;
}
