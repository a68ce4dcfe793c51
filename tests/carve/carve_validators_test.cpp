// The validators on their own, fed the intact samples of the fixture: whole, each gives the
// exact size with a complete walk; cut anywhere, none claims a complete walk; a text and
// noise are never taken for a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "carve/byte_cursor.h"
#include "carve/carve_formats.h"
#include "carve/free_space_scan.h"
#include "carve_fields.h"
#include "fixtures.h"
#include "platform/source.h"

using namespace undelix;
using namespace undelix::carve;
using undelix::test::LoadManifest;

namespace {

struct Sample {
    std::string path;
    std::string ext;
    std::vector<uint8_t> bytes;
    const Signature* signature = nullptr;
};

std::vector<uint8_t> ReadAt(VolumeSource& src, uint64_t off, size_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_TRUE(src.ReadAt(off, b.data(), n));
    return b;
}

// Every sample of the FAT fixture that stands in one piece, with the signature that finds it.
std::vector<Sample> Samples(const std::string& trait) {
    const auto m = LoadManifest("carve-fat.img");
    auto src = OpenFileSource(m.ImagePath());
    std::string why;
    const auto layout = LayoutOf(*src, why);
    EXPECT_TRUE(layout) << why;
    std::vector<Sample> out;
    for (const auto* e : m.WithTrait(trait)) {
        Sample s;
        s.path = e->path;
        s.ext = e->path.substr(e->path.rfind('.') + 1);
        s.bytes = ReadAt(*src, layout->Offset(static_cast<int64_t>(*e->first_cluster)), e->size);
        std::vector<const Signature*> sigs;
        MatchSignatures(s.bytes.data(), std::min<size_t>(s.bytes.size(), kSignatureSpan), sigs);
        if (!sigs.empty()) s.signature = sigs.front();
        out.push_back(std::move(s));
    }
    return out;
}

Verdict Check(const Sample& s, const std::vector<uint8_t>& bytes) {
    MemoryBytes mem(bytes.data(), bytes.size());
    return Validate(s.signature->format->format, mem, s.signature->format->bound);
}

TEST(CarveValidators, WholeFilesAreSizedExactlyAndComplete) {
    const auto samples = Samples("intact");
    ASSERT_GE(samples.size(), 19u);
    for (const auto& s : samples) {
        SCOPED_TRACE(s.path);
        ASSERT_NE(s.signature, nullptr) << "no signature matches";
        // Free space goes on after a file: zeros here.
        std::vector<uint8_t> padded = s.bytes;
        padded.resize(padded.size() + 4096, 0);
        const Verdict v = Check(s, padded);
        EXPECT_TRUE(v.complete) << v.why;
        EXPECT_EQ(v.size, s.bytes.size());
        EXPECT_EQ(v.ext, s.ext);
        EXPECT_EQ(QualityOf(v), 100);
    }
}

TEST(CarveValidators, NoCutClaimsACompleteWalk) {
    for (const auto& s : Samples("intact")) {
        SCOPED_TRACE(s.path);
        ASSERT_NE(s.signature, nullptr);
        for (const double share : {0.05, 0.3, 0.5, 0.8, 0.97}) {
            const size_t keep = std::max<size_t>(kSignatureSpan, static_cast<size_t>(double(s.bytes.size()) * share));
            if (keep >= s.bytes.size()) continue;
            const std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + static_cast<long>(keep));
            const Verdict v = Check(s, cut);
            SCOPED_TRACE(keep);
            EXPECT_FALSE(v.complete);
            EXPECT_LE(v.size, keep);
            EXPECT_LT(QualityOf(v), 100);
        }
    }
}

TEST(CarveValidators, CrcAndDirectoryDamageIsNoticed) {
    // A flipped byte inside the compressed picture of a PNG breaks its CRC; a zip whose central
    // directory names a different member offset disagrees with its local headers.
    for (const auto& s : Samples("intact")) {
        if (s.ext != "png" && s.ext != "zip") continue;
        SCOPED_TRACE(s.path);
        std::vector<uint8_t> bad = s.bytes;
        if (s.ext == "png") {
            bad[bad.size() / 2] ^= 0x40;
        } else {
            const std::string text(bad.begin(), bad.end());
            const size_t cd = text.find("PK\1\2");
            ASSERT_NE(cd, std::string::npos);
            bad[cd + 42] ^= 1;  // the first member's offset
        }
        bad.resize(bad.size() + 1024, 0);
        const Verdict v = Check(s, bad);
        EXPECT_FALSE(v.complete);
        EXPECT_LT(QualityOf(v), 100);
    }
}

TEST(CarveValidators, SignatureTableParsesAndRefusesMalformedLines) {
    EXPECT_GE(Signatures().size(), 14u);
    const auto table = ParseSignatureTable(
        "# comment\n"
        "jpeg 0 FFD8FF yes\n"
        "nosuch 0 FFD8FF yes\n"   // unknown format
        "png 0 89504E4 yes\n"     // odd digits
        "png 40 89504E47 yes\n"   // beyond the span checked
        "gif 0 4749 maybe\n"      // cuts neither yes nor no
        "isobmff 4 66747970 no\n");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].offset, 4u);
    EXPECT_FALSE(table[1].cuts);
}

TEST(CarveValidators, TextAndNoiseBehindASignatureAreRejected) {
    // Plausible first bytes, then nothing of the structure.
    using namespace std::string_literals;
    const std::vector<std::string> heads = {"\xFF\xD8\xFF"s, "\x89PNG\r\n\x1A\n"s, "GIF89a"s, "BM"s, "II*\0"s, "%PDF-1.4"s,
                                            "PK\3\4"s, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, "ID3\3\0"s, "RIFF"s,
                                            "\0\0\0\x18" "ftyp"s, "SQLite format 3\0"s};
    const std::string text(4000, 'a');
    for (const auto& head : heads) {
        std::string bytes = head + text;
        if (head == "ID3\3\0"s) bytes = "ID3\3\0\0\0\0\0\x10"s + text;
        std::vector<const Signature*> sigs;
        MatchSignatures(reinterpret_cast<const uint8_t*>(bytes.data()), kSignatureSpan, sigs);
        SCOPED_TRACE(head);
        ASSERT_FALSE(sigs.empty());
        MemoryBytes mem(bytes.data(), bytes.size());
        const Verdict v = Validate(sigs.front()->format->format, mem, sigs.front()->format->bound);
        EXPECT_FALSE(v.complete);
        if (v.size) {
            EXPECT_LT(QualityOf(v), 100);
        }
    }
}

// Bytes a validator reads: noise behind a signature is read no more than once, and a ZIP local
// header naming no known compression method is not searched past (its data descriptor would be).
TEST(CarveValidators, NoiseIsReadAtMostOnce) {
    struct Counting final : ByteSource {
        MemoryBytes inner;
        uint64_t bytes = 0;
        Counting(const std::string& s) : inner(s.data(), s.size()) {}
        size_t Read(uint64_t offset, void* buf, size_t len) override {
            const size_t got = inner.Read(offset, buf, len);
            bytes += got;
            return got;
        }
        uint64_t EndWithin(uint64_t limit) override { return inner.EndWithin(limit); }
    };
    using namespace std::string_literals;
    std::string noise(4 << 20, '\0');
    uint32_t x = 12345;
    for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    // Local header: version 20, flags with bit 3 (sizes after the data), method 0x7A7A.
    const std::string zip = "PK\3\4\x14\0\x08\0\x7A\x7A"s + std::string(16, '\0') + "\x01\0\0\0"s + "a"s + noise;
    const std::string pdf = "%PDF-1.4\n"s + noise;
    const struct {
        Format format;
        const std::string& bytes;
        bool kept;
    } cases[] = {{Format::Zip, zip, false}, {Format::Pdf, pdf, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(c.bytes.find("%%EOF"), std::string::npos);
        Counting src(c.bytes);
        const Verdict v = Validate(c.format, src, uint64_t(1) << 32);
        EXPECT_EQ(v.size != 0, c.kept) << v.why;
        EXPECT_FALSE(v.complete);
        EXPECT_LE(src.bytes, c.kept ? c.bytes.size() + 2 * ByteCursor::kWindow : ByteCursor::kWindow);
    }
}

}  // namespace

namespace {

// Every signature field of every sample set to each boundary value: no validator reads out of
// bounds (the sanitizer builds), sizes stay within the bytes there are, and only a complete walk
// rates 100.
TEST(CarveValidators, BoundarySweepOverTheSignatureFields) {
    size_t runs = 0;
    for (const auto& s : Samples("intact")) {
        ASSERT_NE(s.signature, nullptr) << s.path;
        for (const auto& f : undelix::fuzzing::SignatureFields()) {
            if (f.format != s.signature->format->format) continue;
            for (const uint64_t value : undelix::fuzzing::SignatureFieldValues(f, s.bytes.size())) {
                std::vector<uint8_t> bytes = s.bytes;
                undelix::fuzzing::SetSignatureField(bytes.data(), bytes.size(), f, value);
                const Verdict v = Check(s, bytes);
                SCOPED_TRACE(s.path + " " + f.what + " = " + std::to_string(value));
                EXPECT_LE(v.size, bytes.size());
                EXPECT_EQ(QualityOf(v) == 100, v.complete && v.size > 0);
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 200u);
}

}  // namespace

namespace {

// The pass itself: every intact sample found where the manifest puts it; a cluster a deleted
// entry still lists as its first is left to the entry.
TEST(CarvePass, EntriesWinOverFilesFoundByContent) {
    const auto m = LoadManifest("carve-fat.img");
    auto src = OpenFileSource(m.ImagePath());
    std::string why;
    const auto layout = LayoutOf(*src, why);
    ASSERT_TRUE(layout) << why;
    const auto find = [&](const std::unordered_set<int64_t>& listed) {
        std::map<int64_t, FoundFile> by_cluster;
        for (auto& f : ScanFreeSpace(*src, *layout, listed, nullptr).files) by_cluster[f.cluster] = f;
        return by_cluster;
    };
    const auto all = find({});
    const auto intact = m.WithTrait("intact");
    for (const auto* e : intact) EXPECT_EQ(all.count(static_cast<int64_t>(*e->first_cluster)), 1u) << e->path;
    // The PNG's first cluster, as if a deleted entry listed it.
    const auto* png = *std::find_if(intact.begin(), intact.end(), [](const auto* e) { return e->path.ends_with(".png"); });
    const int64_t at = static_cast<int64_t>(*png->first_cluster);
    const auto without = find({at});
    EXPECT_EQ(without.count(at), 0u);
    EXPECT_EQ(without.size() + 1, all.size());
    // A listed first cluster inside a found file: the file ends before it and is rated again on
    // what remains (a JPEG cut in its scan data), the file listed there is not found.
    const auto* jpg = *std::find_if(intact.begin(), intact.end(),
                                    [&](const auto* e) { return e->path.ends_with(".jpg") && e->size > 4 * layout->cluster_bytes; });
    const int64_t first = static_cast<int64_t>(*jpg->first_cluster);
    const auto cut = find({first + 2});
    ASSERT_EQ(cut.count(first), 1u);
    EXPECT_EQ(cut.at(first).size, 2 * layout->cluster_bytes);
    EXPECT_LT(cut.at(first).quality, 100);
    EXPECT_EQ(cut.count(first + 2), 0u);
    EXPECT_EQ(all.at(first).quality, 100);
}

}  // namespace

namespace {

std::set<int64_t> FirstClusters(VolumeSource& src, const ClusterLayout& layout) {
    std::set<int64_t> out;
    for (const auto& f : ScanFreeSpace(src, layout, {}, nullptr).files) out.insert(f.cluster);
    return out;
}

// exFAT: free clusters are those the allocation bitmap (bit 0 = cluster 2) calls free; with the
// bitmap's entry gone from the root folder, every cluster of the heap is searched.
TEST(CarvePass, ExfatFreeClustersComeFromTheBitmapOrAreAllSearched) {
    const auto m = LoadManifest("carve-exfat.img");
    std::ifstream in(m.ImagePath(), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(raw.size(), m.image_size);
    std::vector<std::byte> image(raw.size());
    std::memcpy(image.data(), raw.data(), raw.size());
    const auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, raw.data() + at, 4); return v; };
    const uint64_t bps = uint64_t{1} << uint8_t(raw[108]);
    const uint32_t root_cluster = u32(96);
    const uint64_t root_at = (u32(88) + uint64_t(root_cluster - 2) * (m.cluster_size / bps)) * bps;

    auto src = MemorySource(image);
    std::string why;
    const auto layout = LayoutOf(*src, why);
    ASSERT_TRUE(layout) << why;
    EXPECT_EQ(layout->first_cluster, 2);
    EXPECT_EQ(layout->cluster_bytes, m.cluster_size);
    EXPECT_EQ(uint64_t(layout->cluster_count), m.cluster_count);
    EXPECT_EQ(layout->first_offset, uint64_t(u32(88)) * bps);
    EXPECT_TRUE(layout->Allocated(root_cluster));
    const auto intact = m.WithTrait("intact");
    ASSERT_GE(intact.size(), 19u);
    const auto found = FirstClusters(*src, *layout);
    for (const auto* e : intact) {
        EXPECT_FALSE(layout->Allocated(int64_t(*e->first_cluster))) << e->path;
        EXPECT_EQ(found.count(int64_t(*e->first_cluster)), 1u) << e->path;
    }

    // The root folder loses its bitmap entry (type 0x81 turned into an unused 0x01).
    bool zapped = false;
    for (uint64_t at = root_at; at < root_at + m.cluster_size; at += 32) {
        if (image[at] == std::byte{0x81}) {
            image[at] = std::byte{0x01};
            zapped = true;
        }
    }
    ASSERT_TRUE(zapped);
    auto blind_src = MemorySource(image);
    const auto blind = LayoutOf(*blind_src, why);
    ASSERT_TRUE(blind) << why;
    EXPECT_TRUE(blind->allocated.empty());
    EXPECT_EQ(blind->cluster_count, layout->cluster_count);
    const auto found_blind = FirstClusters(*blind_src, *blind);
    for (const auto* e : intact) EXPECT_EQ(found_blind.count(int64_t(*e->first_cluster)), 1u) << e->path;
}

// The title of an OOXML document from its core properties, as the name shows it.
TEST(CarveValidators, CorePropertiesTitle) {
    struct Case {
        const char* xml;
        std::u16string title;
    };
    const Case cases[] = {
        {"<cp:coreProperties><dc:title>Quarterly report</dc:title></cp:coreProperties>", u"Quarterly report"},
        {"<dc:title xml:lang=\"de\">  Gr\xC3\xBC\xC3\x9F" "e &amp; &#x41;&#66; &lt;x&gt;\n</dc:title>", u"Grüße & AB <x>"},
        {"<dc:subject>s</dc:subject><dc:titles>no</dc:titles><dc:title>yes</dc:title>", u"yes"},
        {"<dc:title/><dc:creator>c</dc:creator>", u""},
        {"<dc:title>unterminated", u""},
        {"<dc:title>bad &bogus; ref</dc:title>", u""},
        {"<dc:title>&#1114112;&#0;&#xD800;ok</dc:title>", u"ok"},  // out of range, NUL, lone surrogate dropped
        {"<dc:title>&#x1F600;</dc:title>", u"\U0001F600"},
        {"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(CorePropertiesTitle(reinterpret_cast<const uint8_t*>(c.xml), std::strlen(c.xml)), c.title);
    }
}

}  // namespace
