// The field map: it finds the fields that matter on real images, and setting one leaves the
// record's update sequence valid, so the reader gets as far as the changed value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "boot_sector.h"
#include "fields.h"
#include "fixtures.h"
#include "recycle_index.h"

using namespace undelix;
using namespace undelix::fuzzing;

namespace {

// Reads the whole fixture image into a buffer sized by the file's length.
std::vector<uint8_t> Load(const std::string& name) {
    const auto path = test::FixtureImage(name);
    std::vector<uint8_t> out(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

std::set<std::string> Kinds(const FieldMap& m) {
    std::set<std::string> s;
    for (const Field& f : m.fields) s.insert(std::string(f.what));
    return s;
}

// Returns the first field whose what equals the name and whose where contains the given text. The
// default empty text matches any location.
const Field* Find(const FieldMap& m, const std::string& what, const std::string& where = "") {
    for (const Field& f : m.fields)
        if (f.what == what && f.where.find(where) != std::string::npos) return &f;
    return nullptr;
}

TEST(FieldMap, FindsTheNtfsStructures) {
    const auto img = Load("ntfs.img");
    const FieldMap m = LocateFields(img, img.size());
    ASSERT_TRUE(m.geo.ntfs);
    EXPECT_EQ(m.geo.clusterSize, 4096u);
    EXPECT_EQ(m.geo.clusters, img.size() / 4096);
    const auto kinds = Kinds(m);
    for (const char* k : {"ntfsboot.mft_lcn", "record.attrs_offset", "attr.nonres.last_vcn", "attr.nonres.data_size",
                          "run.length", "run.offset", "filename.parent", "filename.data_size", "ientry.file_ref",
                          "index.entries_offset"})
        EXPECT_TRUE(kinds.count(k)) << k;
    // $MFT's own record: its data runs start at the boot sector's MFT cluster.
    const Field* run = Find(m, "run.offset", "mft 0 ");
    ASSERT_NE(run, nullptr);
    uint64_t lcn = 0;
    // The 8 bytes at offset 0x30 of the image, copied in host byte order, are what the run offset
    // of record 0 must equal.
    std::memcpy(&lcn, &img[0x30], 8);
    EXPECT_EQ(GetField(img, *run), lcn);
}

TEST(FieldMap, SettingARecordFieldKeepsItsUpdateSequenceValid) {
    auto img = Load("ntfs.img");
    const auto pristine = img;
    const FieldMap m = LocateFields(img, img.size());
    size_t checked = 0;
    for (const Field& f : m.fields) {
        // Only fields inside a record block (block not UINT64_MAX) whose name starts with
        // "attr.nonres." are tried. rfind at position 0 serves as a prefix test.
        if (f.block == UINT64_MAX || f.what.rfind("attr.nonres.", 0) != 0) continue;
        for (uint64_t v : BoundaryValues(f, m.geo)) {
            SetField(img, f, v);
            EXPECT_EQ(GetField(img, f), v) << f.what << " " << f.where;
            // The fixup runs on a scratch copy, so the image itself keeps its raw, unfixed bytes.
            std::vector<std::byte> rec(f.blockSize);
            std::memcpy(rec.data(), &img[f.block], f.blockSize);
            EXPECT_TRUE(NtfsApplyFixup(rec)) << f.what << " " << f.where;
            // Only the field changed in the fixed-up record (and the saved words, when it spans a
            // sector end).
            std::vector<std::byte> orig(f.blockSize);
            std::memcpy(orig.data(), &pristine[f.block], f.blockSize);
            ASSERT_TRUE(NtfsApplyFixup(orig));
            // The array's offset and word count are read little-endian from bytes 4–5 and 6–7 of
            // the pristine record. With offset 48 and count 3, bytes 48 to 53 are left out of the
            // comparison.
            const size_t usa = size_t(pristine[f.block + 4]) | size_t(pristine[f.block + 5]) << 8;
            const size_t usaEnd = usa + 2 * (size_t(pristine[f.block + 6]) | size_t(pristine[f.block + 7]) << 8);
            size_t diff = 0;
            // Counts the differing bytes outside that array. A field 8 bytes wide may change at
            // most 8 bytes, so a stray write anywhere else in the record fails the test.
            for (size_t i = 0; i < rec.size(); ++i) diff += rec[i] != orig[i] && (i < usa || i >= usaEnd);
            EXPECT_LE(diff, size_t(f.width)) << f.what << " " << f.where;
            // Restores the block so each value starts from the pristine record, not from the
            // previous change.
            std::memcpy(&img[f.block], &pristine[f.block], f.blockSize);
            ++checked;
        }
    }
    // The lower bound shows the loop reached many field-value pairs rather than passing with none.
    EXPECT_GT(checked, 100u);
}

TEST(FieldMap, BoundaryValuesFitTheFieldAndNameTheVolumeSize) {
    const auto img = Load("ntfs.img");
    const FieldMap m = LocateFields(img, img.size());
    const Field* last = Find(m, "attr.nonres.last_vcn");
    ASSERT_NE(last, nullptr);
    const auto v = BoundaryValues(*last, m.geo);
    // Expected for a 64-bit cluster field: both ends of the unsigned range, the signed maximum,
    // and the volume's cluster count plus one past it.
    for (uint64_t want : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, (uint64_t{1} << 63) - 1, m.geo.clusters,
                          m.geo.clusters + 1})
        EXPECT_NE(std::find(v.begin(), v.end(), want), v.end()) << want;
    EXPECT_EQ(ValueName(*last, m.geo, m.geo.clusters + 1), "size+1");
    const Field* nameLen = Find(m, "filename.name_length");
    ASSERT_NE(nameLen, nullptr);
    // name_length is one byte wide, so every boundary value must already fit in 8 bits.
    for (uint64_t x : BoundaryValues(*nameLen, m.geo)) EXPECT_LE(x, 0xFFu);
    // Narrow fields get no duplicates from truncation.
    const auto n = BoundaryValues(*nameLen, m.geo);
    EXPECT_EQ(std::set<uint64_t>(n.begin(), n.end()).size(), n.size());
}

TEST(FieldMap, FindsFatEntriesAndSetsSplitClusterNumbers) {
    for (const char* name : {"fat12.img", "fat16.img", "fat32.img"}) {
        auto img = Load(name);
        const FieldMap m = LocateFields(img, img.size());
        ASSERT_FALSE(m.geo.ntfs) << name;
        const auto kinds = Kinds(m);
        for (const char* k : {"bpb.bytes_per_sector", "dirent.cluster", "dirent.size", "fat.entry"})
            EXPECT_TRUE(kinds.count(k)) << name << " " << k;
        const Field* cl = Find(m, "dirent.cluster");
        ASSERT_NE(cl, nullptr);
        // The cluster number is split into two 16-bit halves at two offsets. 0x12345678 puts
        // 0x5678 at at and 0x1234 at at2, each little-endian.
        SetField(img, *cl, 0x12345678);
        EXPECT_EQ(img[cl->at] | img[cl->at + 1] << 8, 0x5678);
        EXPECT_EQ(img[cl->at2] | img[cl->at2 + 1] << 8, 0x1234);
        const Field* fe = Find(m, "fat.entry");
        ASSERT_NE(fe, nullptr);
        // Every boundary value written to a FAT entry must read back unchanged.
        for (uint64_t v : BoundaryValues(*fe, m.geo)) {
            SetField(img, *fe, v);
            EXPECT_EQ(GetField(img, *fe), v) << name;
        }
    }
}

TEST(FieldMap, DamagedOrShortInputGivesFewerFieldsNotAFault) {
    auto img = Load("ntfs.img");
    for (size_t cut : {size_t{0}, size_t{100}, size_t{511}, size_t{512}, size_t{4096}, size_t{70000}}) {
        // The buffer is cut to cut bytes while the declared volume size stays at 4 MiB, so the
        // locator must bound each field by the bytes it actually has.
        const FieldMap m = LocateFields(std::span(img.data(), cut), 4 << 20);
        for (const Field& f : m.fields) {
            // A fresh copy of exactly cut bytes for each field keeps earlier writes from affecting
            // later ones.
            std::vector<uint8_t> part(img.begin(), img.begin() + cut);
            SetField(part, f, ~uint64_t{0});  // must stay inside the buffer (ASan says so)
        }
    }
    // A record whose attributes point anywhere.
    const FieldMap m = LocateFields(img, img.size());
    for (const Field& f : m.fields)
        if (f.what == "record.attrs_offset" || f.what == "attr.length") SetField(img, f, 0xFFFF);
    EXPECT_FALSE(LocateFields(img, img.size()).fields.empty());
}

// The recycle-bin index fields lie where the parsers read them: a value set through the map
// is the value the parser returns.
TEST(RecycleFields, SetFieldsReachTheParsers) {
    std::vector<uint8_t> info2 = {1};  // format byte: INFO2
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) info2.push_back(uint8_t(v >> (8 * i)));
    };
    // After the format byte come five little-endian 32-bit words, the fourth being 800, the size
    // given to each record below.
    u32(5), u32(0), u32(0), u32(800), u32(0);
    for (int rec = 0; rec < 2; ++rec) {
        const size_t start = info2.size();
        info2.resize(start + 800, 0);
        // Each record is 800 zero bytes with 'C' and ':' at offsets 0–1 and at 280 and 282.
        info2[start] = 'C', info2[start + 1] = ':', info2[start + 280] = 'C', info2[start + 282] = ':';
    }
    const FieldMap m = LocateRecycleFields(info2);
    EXPECT_EQ(Kinds(m), (std::set<std::string>{"recycle.info2.version", "recycle.info2.record_size", "recycle.info2.number",
                                               "recycle.info2.drive", "recycle.info2.time", "recycle.info2.size"}));
    const Field* time = Find(m, "recycle.info2.time", "record 1");
    ASSERT_NE(time, nullptr);
    SetField(info2, *time, 0x7FFFFFFFFFFFFFFFull);
    // The parser gets the bytes after the format byte. Record 1's time, set to the largest int64,
    // must come back as INT64_MAX.
    const auto parsed = recycle::ParseInfo2(std::as_bytes(std::span(info2).subspan(1)), 0);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[1].deleted_utc, INT64_MAX);

    std::vector<uint8_t> dollarI(1 + 28 + 8, 0);  // format byte 0: $I version 2
    // The first byte after the format byte holds the version.
    dollarI[1] = 2;
    const FieldMap mi = LocateRecycleFields(dollarI);
    const Field* size = Find(mi, "recycle.i.size");
    ASSERT_NE(size, nullptr);
    SetField(dollarI, *size, 1234);
    // A size of 1234 set through the map must be the size the parser returns.
    const auto r = recycle::ParseDollarI(std::as_bytes(std::span(dollarI).subspan(1)));
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->size, 1234u);
    // Text has no numeric fields.
    EXPECT_TRUE(LocateRecycleFields(std::vector<uint8_t>{2, '[', 'T'}).fields.empty());
}

}  // namespace
