// A file that yields fewer bytes than the listing shows is never counted as saved: it stays
// "<name>.part" (or is not written) with the reason, the line, the JSON record and the exit
// code say so, and list, cat and recover agree on its size and on its data being unreadable.
// The damage is made in the test, on copies of the fixtures, through the fuzzers' field map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>

#include "cli_run.h"
#include "fields.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using undelix::fuzzing::Field;
using undelix::fuzzing::GetField;
using undelix::fuzzing::LocateFields;
using undelix::fuzzing::SetField;
using undelix::test::CliResult;
using undelix::test::JsonLines;

namespace {

CliResult Cli(const std::vector<std::string>& args) { return undelix::test::RunTool(UNDELIX_CLI, args); }

std::vector<uint8_t> ReadImage(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void WriteImage(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// "DELETE~1.TXT" as stored in a directory entry, without its first byte (0xE5 once deleted).
std::string StoredTail(const std::string& shortName) {
    const size_t dot = shortName.find('.');
    std::string base = shortName.substr(0, dot), ext = dot == std::string::npos ? "" : shortName.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return (base + ext).substr(1);
}

using Mutation = std::function<void(std::vector<uint8_t>&)>;

// Sets `what` of an MFT record's attribute ("mft 83 ", "attr 0x80#5") to what `value` makes of
// its present value, in the record and in any copy of it.
Mutation NtfsField(std::string record, std::string attribute, std::string what, std::function<uint64_t(uint64_t)> value) {
    return [=](std::vector<uint8_t>& img) {
        const auto map = LocateFields(img, img.size());
        int set = 0;
        for (const Field& f : map.fields) {
            if (f.what != what || f.where.find(record) == std::string::npos || f.where.find(attribute) == std::string::npos)
                continue;
            if (what.rfind("run.", 0) == 0 && f.where.find(" run 0") == std::string::npos) continue;
            SetField(img, f, value(GetField(img, f)));
            ++set;
        }
        ASSERT_GT(set, 0) << what << " of " << record << attribute;
    };
}

// Sets the size of the FAT directory entry with this 8.3 name.
Mutation FatSize(std::string shortName, std::function<uint64_t(uint64_t)> value) {
    return [=](std::vector<uint8_t>& img) {
        const auto map = LocateFields(img, img.size());
        const std::string tail = StoredTail(shortName);
        int set = 0;
        for (const Field& f : map.fields) {
            if (f.what != "dirent.size") continue;
            const size_t entry = size_t(f.at) - 0x1C;
            if (std::string(reinterpret_cast<const char*>(&img[entry + 1]), 10) != tail) continue;
            SetField(img, f, value(GetField(img, f)));
            ++set;
        }
        ASSERT_EQ(set, 1) << shortName;
    };
}

// An attribute's three sizes a MiB beyond what its runs hold.
Mutation SizesPlusMiB(std::string record, std::string attribute) {
    return [=](std::vector<uint8_t>& img) {
        for (const char* what : {"attr.nonres.allocated_size", "attr.nonres.data_size", "attr.nonres.initialized_size"})
            NtfsField(record, attribute, what, [](uint64_t v) { return v + (uint64_t{1} << 20); })(img);
    };
}

Mutation Truncate(uint64_t keep) {
    return [=](std::vector<uint8_t>& img) { img.resize(std::min<size_t>(img.size(), keep)); };
}

struct Case {
    const char* name;
    const char* fixture;
    const char* path;    // as listed, without the drive
    const char* stream;  // "" for the file itself
    bool deleted;
    Mutation damage;     // none: the fixture is damaged already
};

const auto kEmpty = [](uint64_t) { return uint64_t{0}; };
const auto kPlusMiB = [](uint64_t v) { return v + (uint64_t{1} << 20); };

std::vector<Case> Cases() {
    return {
        {"ntfs_live_empty_runlist", "ntfs.img", "Media\\clip.bin", "", false, NtfsField("mft 76 ", "attr 0x80#", "run.header", kEmpty)},
        {"ntfs_deleted_empty_runlist", "ntfs.img", "Trash\\gone-nonres.bin", "", true, NtfsField("mft 87 ", "attr 0x80#", "run.header", kEmpty)},
        {"ntfs_live_size_beyond_runs", "ntfs.img", "Documents\\Reports\\2023\\big.bin", "", false, SizesPlusMiB("mft 75 ", "attr 0x80#")},
        {"ntfs_deleted_size_beyond_runs", "ntfs.img", "OldTree\\top.bin", "", true, SizesPlusMiB("mft 96 ", "attr 0x80#")},
        {"ntfs_stream_empty_runlist", "ntfs.img", "Special\\with-ads.txt", "thumbnail", false,
         NtfsField("mft 83 ", "attr 0x80#5", "run.header", kEmpty)},
        {"ntfs_deleted_stream_size_beyond_runs", "ntfs.img", "Trash\\gone-ads.txt", "meta", true, SizesPlusMiB("mft 92 ", "attr 0x80#4")},
        // 32767 clusters in: past the end of the 16 MiB volume.
        {"ntfs_live_run_past_the_volume", "ntfs.img", "Media\\clip.bin", "", false,
         NtfsField("mft 76 ", "attr 0x80#", "run.offset", [](uint64_t) { return uint64_t{0x7FFF}; })},
        {"ntfs_deleted_run_past_the_volume", "ntfs.img", "Trash\\gone-nonres.bin", "", true,
         NtfsField("mft 87 ", "attr 0x80#", "run.offset", [](uint64_t) { return uint64_t{0x7FFF}; })},
        {"ntfs_truncated_image", "ntfs.img", "Documents\\Reports\\2023\\big.bin", "", false, nullptr},
        {"fat_live_size_beyond_chain", "fat16.img", "FRAG.BIN", "", false, FatSize("FRAG.BIN", kPlusMiB)},
        {"fat_live_truncated_image", "fat-cut.img", "SPANS.BIN", "", false, nullptr},
        {"fat_deleted_truncated_image", "fat-cut.img", "DELSPAN.BIN", "", true, nullptr},
    };
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A listed path stands for the case's path (a deleted FAT entry has lost its first letter).
bool SamePath(const std::string& listed, const Case& c) {
    std::string want = Upper(c.path), got = Upper(listed);
    if (got.size() > 3 && got[1] == ':') got.erase(0, 3);
    if (got == want) return true;
    if (!c.deleted || got.size() != want.size()) return false;
    const size_t leaf = want.rfind('\\') == std::string::npos ? 0 : want.rfind('\\') + 1;
    got[leaf] = want[leaf];
    return got == want;
}

class ShortRead : public ::testing::TestWithParam<Case> {};

TEST_P(ShortRead, IsNeverCountedAsSaved) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path image = dir.path() / c.fixture;
    std::vector<uint8_t> bytes = ReadImage(FixtureImage(c.fixture));
    ASSERT_FALSE(bytes.empty());
    if (c.damage) c.damage(bytes);
    if (std::string(c.name) == "ntfs_truncated_image") {
        // Cut the image just after the MFT: every file stored beyond it is cut off.
        const auto map = LocateFields(bytes, bytes.size());
        uint64_t lastRecord = 0;
        for (const Field& f : map.fields)
            if (f.what == "record.number") lastRecord = std::max<uint64_t>(lastRecord, f.block + 1024);
        ASSERT_GT(lastRecord, 0u);
        Truncate(lastRecord)(bytes);
    }
    if (HasFatalFailure()) return;
    WriteImage(image, bytes);

    // The listing: the entry and the size it shows.
    const CliResult list = Cli({"list", image.string(), "-r", "--streams", "--json"});
    ASSERT_EQ(list.code, 0) << list.err;
    json entry;
    for (const json& e : JsonLines(list.out))
        if (SamePath(e["path"], c) && e["stream"] == c.stream) entry = e;
    ASSERT_FALSE(entry.is_null()) << list.out;
    const int64_t listed = entry["size"];
    const std::string id = std::to_string(entry["id"].get<int64_t>()) + ":" + std::to_string(entry["idx"].get<int64_t>());

    // cat reads less than that, and says so.
    std::vector<std::string> cat = {"cat", image.string(), "--id", id, "--force"};
    if (*c.stream) cat.insert(cat.end(), {"--stream", c.stream});
    const CliResult read = Cli(cat);
    EXPECT_NE(read.code, 0) << read.err;
    EXPECT_LT(int64_t(read.out.size()), listed);
    EXPECT_TRUE(read.err.find("read error") != std::string::npos || read.err.find("could be read") != std::string::npos)
        << read.err;

    // recover: not saved, not under the final name, the reason given, the exit code a failure.
    const fs::path out = dir.path() / "out";
    const CliResult rec = Cli({"recover", image.string(), "--id", id, "--include-zero-quality", "--json", "-o", out.string()});
    EXPECT_EQ(rec.code, 3) << rec.err;
    std::string source = entry["path"];
    if (*c.stream) source += std::string(":") + c.stream;
    json record, summary;
    for (const json& r : JsonLines(rec.out)) {
        if (r.contains("summary")) {
            summary = r;
        } else if (r["path"] == source) {
            record = r;
        }
    }
    ASSERT_FALSE(record.is_null()) << rec.out;
    EXPECT_FALSE(record["ok"].get<bool>()) << record.dump();
    EXPECT_FALSE(record["error"].get<std::string>().empty()) << record.dump();
    const std::string target = record["target"];
    EXPECT_TRUE(target.ends_with(".part") || !fs::exists(target)) << target;
    EXPECT_LT(record["bytes"].get<int64_t>(), listed);
    ASSERT_FALSE(summary.is_null()) << rec.out;
    EXPECT_GE(summary["failed"].get<int64_t>(), 1);
    // Whatever was kept sits under a .part name and holds what the record says.
    if (target.ends_with(".part") && fs::exists(target)) {
        EXPECT_EQ(int64_t(fs::file_size(target)), record["bytes"].get<int64_t>());
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, ShortRead, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
