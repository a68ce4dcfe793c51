// undelix-cli list/recover --recycle-bin on the recycle fixtures: the items of each manifest's
// "recycle" list with their original paths, recovered byte-exact under their original names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_run.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Result = undelix::test::CliResult;
using undelix::test::JsonLines;

// Each call starts the built tool as a separate process, with its stdout, stderr and exit status
// captured by RunTool, so no state carries over from one command to the next.
Result Cli(const std::vector<std::string>& args) { return undelix::test::RunTool(UNDELIX_CLI, args); }

json RecycleList(const std::string& image) {
    // The manifest sits next to the images and takes the image's stem: "recycle-ntfs.img" reads
    // "recycle-ntfs.json" from the fixture directory.
    std::ifstream in(undelix::test::FixtureDir() / (fs::path(image).stem().string() + ".json"));
    // at() throws when a manifest has no "recycle" key, which fails the test rather than comparing
    // against an empty list.
    return json::parse(in).at("recycle");
}

// The last element of a Windows path, without a trailing backslash.
std::string LastElement(std::string p) {
    while (!p.empty() && p.back() == '\\') p.pop_back();
    // With no backslash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string
    // comes back. For example, "C:\Users\a\" is trimmed to "C:\Users\a" and then gives "a".
    return p.substr(p.find_last_of('\\') + 1);
}

// The parameter is the fixture image's file name. It selects both the image and its manifest.
class CliRecycle : public ::testing::TestWithParam<const char*> {};

TEST_P(CliRecycle, ListsTheBinsAndRecoversUnderOriginalNames) {
    const std::string image = FixtureImage(GetParam()).string();
    const json want = RecycleList(GetParam());

    const Result l = Cli({"list", image, "--recycle-bin", "--json"});
    ASSERT_EQ(l.code, 0) << l.err;
    const auto listed = JsonLines(l.out);
    // Listing lines are compared with manifest items by position, so the tool must list the bin's
    // items in the manifest's order.
    ASSERT_EQ(listed.size(), want.size()) << l.out;
    for (size_t i = 0; i < want.size(); ++i) {
        const json& w = want[i];
        const json& got = listed[i];
        SCOPED_TRACE(got.dump());
        // A relative .trashinfo path is shown below the volume's root.
        const std::string orig = got["original"].get<std::string>();
        // The listed path may carry the volume's root in front of the manifest's path, so only the
        // ending is compared.
        EXPECT_TRUE(orig.ends_with(w["original"].get<std::string>())) << w["original"];
        EXPECT_TRUE(got["data"].get<std::string>().ends_with(w["data"].get<std::string>()));
        EXPECT_EQ(got["dir"].get<bool>(), w["dir"].get<bool>());
        // The listing and the manifest name these fields differently: "emptied" is checked against
        // "deleted", and "has_data" against "present".
        EXPECT_EQ(got["emptied"].get<bool>(), w["deleted"].get<bool>());
        EXPECT_EQ(got["has_data"].get<bool>(), w["present"].get<bool>());
        // A quality of exactly 0 must go with an item whose data is no longer on the volume, and
        // only with such an item.
        EXPECT_EQ(got["quality"].get<int>() == 0, !w["present"].get<bool>());
    }

    TempDir out;
    // This is taken before recover runs, so that times kept by --preserve-times can be told apart
    // from times set during the run.
    const auto started = fs::file_time_type::clock::now();
    const Result r = Cli({"recover", image, "--recycle-bin", "--json", "--preserve-times", "-o", out.path().string()});
    int64_t gone = 0;
    // Each manifest item without data adds one, so gone is the number of items that cannot be
    // recovered.
    for (const json& w : want) gone += !w["present"].get<bool>();
    // Items whose data is gone were not recovered: the exit code says so, as the summary does.
    EXPECT_EQ(r.code, gone ? 3 : 0) << r.err;
    // The "no longer on the volume" message appears on stderr exactly when at least one item has
    // no data.
    EXPECT_EQ(r.err.find("no longer on the volume") != std::string::npos, gone > 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_FALSE(records.empty());
    // The summary is the last JSON line. It is popped off so that records holds only the per-item
    // lines that saved counts.
    const json summary = records.back();
    records.pop_back();
    ASSERT_TRUE(summary.contains("summary")) << summary.dump();
    EXPECT_EQ(summary["data_gone"].get<int64_t>(), gone);
    EXPECT_EQ(summary["saved"].get<size_t>(), records.size());
    std::map<std::string, bool> emptied;
    // This map is keyed by the manifest's original path. The quality and time checks below run
    // only for records whose "original" matches a key exactly.
    for (const json& w : want) emptied[w["original"].get<std::string>()] = w["deleted"].get<bool>();
    for (const auto& s : records) {
        EXPECT_TRUE(s["ok"].get<bool>()) << s.dump();
        // rfind(prefix, 0) == 0 tests for a prefix, so every target must lie under the output
        // directory.
        EXPECT_EQ(s["target"].get<std::string>().rfind(out.path().string(), 0), 0u) << s.dump();
        // A quality for the files of an emptied bin only; a live item's data is intact.
        const auto it = emptied.find(s["original"].get<std::string>());
        if (it != emptied.end()) {
            EXPECT_EQ(s["quality"].is_number(), it->second) << s.dump();
            // --preserve-times: an item's file has its data file's times, not the run's.
            if (fs::is_regular_file(s["target"].get<std::string>())) {
                // The minute of slack means the file's time must predate the run by more than a
                // minute, which a time set during the run cannot do.
                EXPECT_LT(fs::last_write_time(s["target"].get<std::string>()), started - std::chrono::minutes(1)) << s.dump();
            }
        }
    }
    // A std::function is used so the lambda can call itself for each child folder. An ASSERT
    // inside it leaves only the current call.
    std::function<void(const json&, const fs::path&)> check = [&](const json& children, const fs::path& dir) {
        for (const json& c : children) {
            const fs::path p = dir / c["name"].get<std::string>();
            if (c["dir"].get<bool>()) {
                ASSERT_TRUE(fs::is_directory(p)) << p;
                check(c["children"], p);
            } else {
                ASSERT_TRUE(fs::is_regular_file(p)) << p;
                EXPECT_EQ(Sha256File(p), c["sha256"].get<std::string>()) << p;
            }
        }
    };
    for (const json& w : want) {
        // A recovered item is written directly under the output directory, under the last element
        // of its original Windows path.
        const fs::path target = out.path() / LastElement(w["original"].get<std::string>());
        if (!w["present"].get<bool>()) {
            // An item without data must not be written at all, not even as an empty file.
            EXPECT_FALSE(fs::exists(target)) << target;
        } else if (w["dir"].get<bool>()) {
            ASSERT_TRUE(fs::is_directory(target)) << target;
            check(w["children"], target);
        } else {
            ASSERT_TRUE(fs::is_regular_file(target)) << target;
            EXPECT_EQ(Sha256File(target), w["sha256"].get<std::string>()) << target;
        }
    }
}

// The name generator replaces every non-alphanumeric character with '_', so "recycle-ntfs.img"
// becomes "recycle_ntfs_img", a name gtest accepts.
INSTANTIATE_TEST_SUITE_P(Fixtures, CliRecycle,
                         ::testing::Values("recycle-ntfs.img", "recycle-info2.img", "recycle-trash.img"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(CliRecycleOptions, SelectionAndConflicts) {
    const std::string image = FixtureImage("recycle-ntfs.img").string();
    struct Case {
        std::vector<std::string> extra;
        int code;
        std::vector<std::string> originals;  // what the listing holds, in order
    } cases[] = {
        {{"--mask", "*.txt;*.jpg"}, 0, {"report.txt", "holiday.jpg", "lost.txt"}},
        {{"--deleted"}, 0, {"old-invoice.pdf", "lost.txt"}},
        {{"--existing", "--size-from", "10000"}, 0, {"report.txt", "holiday.jpg", "Projects"}},
        {{"--from", "2024-01-01", "--date-to", "2024-03-01"}, 0, {"holiday.jpg", "gone.doc"}},
        {{"--all-deleted"}, 1, {}},
        {{"--path", "/Users"}, 1, {}},
    };
    // Each case adds its options to the same JSON listing of the NTFS bin. The expected names are
    // the last elements of the listed originals, in listing order.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", image, "--recycle-bin", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = Cli(args);
        // Every case has at least one extra argument, so extra[0] is always there to label the
        // failure.
        SCOPED_TRACE(c.extra[0]);
        ASSERT_EQ(r.code, c.code) << r.err;
        if (c.code != 0) {
            // Both refused combinations must name --recycle-bin in the error, so the user sees
            // which switch conflicts.
            EXPECT_NE(r.err.find("--recycle-bin"), std::string::npos) << r.err;
            continue;
        }
        std::vector<std::string> got;
        for (const auto& j : JsonLines(r.out)) got.push_back(LastElement(j["original"].get<std::string>()));
        EXPECT_EQ(got, c.originals);
    }
}

// The bin's table has the columns of the volume listing, the time column saying what it holds.
TEST(CliRecycleTable, HasTheColumnsOfTheListing) {
    const std::string image = (undelix::test::FixtureDir() / "recycle-ntfs.img").string();
    const Result bin = Cli({"list", image, "--recycle-bin"});
    const Result vol = Cli({"list", image});
    ASSERT_EQ(bin.code, 0) << bin.err;
    ASSERT_EQ(vol.code, 0) << vol.err;
    // The header is the text up to the first newline. If the output has no newline, find gives
    // npos and the whole output is used.
    const std::string bin_head = bin.out.substr(0, bin.out.find('\n'));
    const std::string vol_head = vol.out.substr(0, vol.out.find('\n'));
    std::string expected = vol_head;
    // "DELETED " is padded with a space to the 8 characters of "MODIFIED", so the column widths of
    // the two headers stay the same.
    expected.replace(expected.find("MODIFIED"), 8, "DELETED ");
    EXPECT_EQ(bin_head, expected);
    // Quality in the same form as the listing's: "87%".
    const std::string first_row = bin.out.substr(bin_head.size() + 1, bin.out.find('\n', bin_head.size() + 1) - bin_head.size() - 1);
    // The 8-wide state column and a space come first, so the right-aligned 4-wide quality column
    // covers offsets 9 to 12 and must end in '%'.
    EXPECT_EQ(first_row.substr(9, 4).back(), '%') << first_row;
}

}  // namespace
