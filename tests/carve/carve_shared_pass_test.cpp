// The search by content carried by the deep scan: on the reformatted fixtures the listing is the
// one the two give when run one after the other, and every cluster of the data area is read no
// more often than the busier of the two reads it alone (counted at the source, not timed).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "carve/carved_tree.h"
#include "carve/free_space_scan.h"
#include "common_volume.h"
#include "enum_options.h"
#include "exfat/exfat_volume.h"
#include "fat/fat_volume.h"
#include "fixtures.h"
#include "platform/source.h"

namespace undelix::carve {
namespace {

using test::LoadManifest;

// Notes every range read from the source.
class CountingSource final : public VolumeSource {
public:
    explicit CountingSource(std::shared_ptr<VolumeSource> base) : base_(std::move(base)) {}
    uint64_t Size() const override { return base_->Size(); }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        reads.emplace_back(offset, len);
        return base_->ReadAt(offset, buf, len);
    }
    std::string Describe() const override { return base_->Describe(); }
    std::vector<std::pair<uint64_t, size_t>> reads;

private:
    std::shared_ptr<VolumeSource> base_;
};

enum class Mode { Plain, DeepOnly, CarveOnly, OneAfterTheOther, Together };

struct Outcome {
    std::vector<std::string> listing;
    std::vector<uint32_t> reads;  // per data cluster: how many reads touched it
};

uint8_t UNDELFS_CALL Collect(PItemData item, int64_t, int64_t, void* user) {
    const char16_t* p = item->strFullPath;
    std::string line;
    for (; p && *p; ++p) line += static_cast<char>(*p < 0x80 ? *p : '?');
    line += " size=" + std::to_string(int64_t(item->lStreamDataSize)) + " q=" + std::to_string(int32_t(item->wQuality)) +
            " deleted=" + std::to_string(int(item->bisDeleted));
    static_cast<std::vector<std::string>*>(user)->push_back(line);
    return 0;
}

Outcome Open(const std::string& image, Mode mode, const ClusterLayout& layout) {
    const auto m = LoadManifest(image);
    auto counting = std::make_shared<CountingSource>(OpenFileSource(m.ImagePath()));
    const char16_t letter = MapDrive(counting);
    EXPECT_NE(letter, 0);
    std::unique_ptr<CommonVolume> vol;
    if (image.find("exfat") != std::string::npos) vol = std::make_unique<ExfatVolume>();
    else vol = std::make_unique<FatVolume>();
    const bool deep = mode == Mode::DeepOnly || mode == Mode::OneAfterTheOther || mode == Mode::Together;
    const bool carve = mode == Mode::CarveOnly || mode == Mode::OneAfterTheOther || mode == Mode::Together;
    vol->SetCarveWithDeepScan(mode == Mode::Together);
    EXPECT_EQ(vol->OpenVolume(letter, deep, true), 0);
    if (carve) {
        EXPECT_EQ(vol->CarveFreeSpace(), UNDELFS_OK);
    }

    Outcome out;
    vol->SetOnEnumerateCallBack(Collect);
    vol->SetCallBackUserData(&out.listing);
    const PItemData root = vol->RootEntry();
    // Copies: the record is packed, and a reference to its fields would be misaligned.
    const int64_t rootId = root->lEntryID, rootIdEx = root->lEntryIDEx;
    for (const auto& [id, idx] : {std::pair<int64_t, int64_t>{rootId, rootIdEx}, {-1, -1}, {-3, 0}}) {
        _EnumOptions o = test::EnumOptionsFor(id, idx);
        o.bRecurseFolders = 1;
        _EnumResult r{};
        if (id == -3) {
            if (vol->Carved()) vol->Carved()->Enumerate(o, r);
        } else {
            vol->StartEnumeration(&o, &r);
        }
        out.listing.push_back("-- " + std::to_string(id) + ": " + std::to_string(r.errorcode));
    }
    vol.reset();
    UnmapDrive(letter);

    out.reads.assign(size_t(layout.cluster_count), 0);
    for (const auto& [offset, len] : counting->reads) {
        if (len == 0 || offset + len <= layout.first_offset) continue;
        const uint64_t from = offset > layout.first_offset ? (offset - layout.first_offset) / layout.cluster_bytes : 0;
        const uint64_t to = (offset + len - 1 - layout.first_offset) / layout.cluster_bytes;
        for (uint64_t k = from; k <= to && k < out.reads.size(); ++k) ++out.reads[k];
    }
    return out;
}

class SharedPass : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedPass, ListsWhatTheTwoFindApartAndReadsEachClusterOnce) {
    const auto m = LoadManifest(GetParam());
    std::string why;
    const auto layout = LayoutOf(*OpenFileSource(m.ImagePath()), why);
    ASSERT_TRUE(layout) << why;

    const Outcome together = Open(GetParam(), Mode::Together, *layout);
    const Outcome apart = Open(GetParam(), Mode::OneAfterTheOther, *layout);
    EXPECT_EQ(together.listing, apart.listing);
    const auto carved = std::count_if(together.listing.begin(), together.listing.end(),
                                      [](const std::string& l) { return l.find("Found by content\\") != std::string::npos; });
    EXPECT_GT(carved, 0);

    const Outcome plain = Open(GetParam(), Mode::Plain, *layout);
    const Outcome deep = Open(GetParam(), Mode::DeepOnly, *layout);
    const Outcome carve = Open(GetParam(), Mode::CarveOnly, *layout);
    size_t saved = 0;
    for (size_t k = 0; k < together.reads.size(); ++k) {
        const int64_t cluster = layout->first_cluster + int64_t(k);
        ASSERT_LE(together.reads[k], apart.reads[k]) << "cluster " << cluster;
        if (layout->Allocated(cluster)) continue;
        // Every free cluster is looked at, by the walk of the open or by the pass.
        ASSERT_GE(together.reads[k], 1u) << "cluster " << cluster;
        // A free cluster that the deep scan and the search each read once beyond what the open
        // reads, and that nothing reads again afterwards, is read once when they run together.
        const uint32_t base = plain.reads[k];
        if (deep.reads[k] == base + 1 && carve.reads[k] == base + 1 && apart.reads[k] == base + 2) {
            ASSERT_EQ(together.reads[k], base + 1) << "cluster " << cluster;
            ++saved;
        }
    }
    // Most of the free space is such clusters.
    EXPECT_GT(saved, together.reads.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(Reformatted, SharedPass,
                         ::testing::Values("carve-fat.img", "carve-exfat.img", "carve-exfat-deleted.img"),
                         [](const auto& info) {
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace undelix::carve
