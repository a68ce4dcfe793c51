// The built undelix-cli on the fixture images: what it lists and what it writes, compared with
// the manifests (names, SHA-256 of the recovered bytes), and its exit codes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli_run.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Result = undelix::test::CliResult;
using undelix::test::JsonLines;

std::string Quote(const std::string& s) { return undelix::test::ShellQuote(s); }
std::string Slurp(const fs::path& p) { return undelix::test::SlurpFile(p); }

// Runs the tool, optionally behind `prefix` (another user, for example).
Result Cli(const std::vector<std::string>& args, const std::string& prefix = "") {
    // The prefix goes to RunTool together with the tool's path;
    // AFolderTheUserCannotWriteIsAFailure uses it to run the tool through setpriv as an
    // unprivileged user.
    return undelix::test::RunTool(UNDELIX_CLI, args, prefix);
}

// The per-file records of recover --json, without its closing summary record.
std::vector<json> SavedRecords(const std::string& text) {
    std::vector<json> files = JsonLines(text);
    // Only the last line is dropped, and only when it is a summary. The check below then fails the
    // test if a summary shows up anywhere else, for example one printed twice or before the file
    // records.
    if (!files.empty() && files.back().contains("summary")) files.pop_back();
    for (const auto& f : files) EXPECT_FALSE(f.contains("summary")) << f.dump();
    return files;
}

// Returns the last JSON line, which callers expect to be the summary. On empty output it records a
// failure and returns a null json instead of touching an empty vector.
json SummaryRecord(const std::string& text) {
    const std::vector<json> lines = JsonLines(text);
    EXPECT_FALSE(lines.empty());
    return lines.empty() ? json() : lines.back();
}

std::string Upper(std::string s) {
    // Upper-cases byte by byte. The cast to unsigned char keeps bytes above 0x7F from reaching
    // toupper as negative values, so multi-byte UTF-8 names are compared as their raw bytes.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// A listed path without its drive ("C:\").
std::string VolumeRelative(std::string p) {
    if (p.size() >= 3 && p[1] == ':' && p[2] == '\\') p.erase(0, 3);
    return p;
}

// Whether a listed name stands for a manifest name.  FAT keeps a deleted entry's short name
// without its first character; lower-case 8.3 names are listed as stored.
bool NameMatches(const std::string& listed, const ManifestEntry& e, const std::string& manifest_name) {
    // Tries the manifest's long name first and then its 8.3 short name. An empty candidate, such
    // as a missing short name, is skipped so that it cannot match an empty listed name.
    for (const std::string& want : {manifest_name, e.short_name}) {
        if (want.empty()) continue;
        // Case is ignored because FAT stores short names in upper case and the listing may show
        // either case.
        if (Upper(listed) == Upper(want)) return true;
        // For a deleted entry the lengths must agree and only the first character may differ: a
        // listed _EPORT.TXT matches REPORT.TXT.
        if (e.deleted && listed.size() == want.size() && !want.empty() && Upper(listed.substr(1)) == Upper(want.substr(1)))
            return true;
    }
    return false;
}

// The file's path of a manifest entry; an alternate stream's entry carries ":stream" after it.
std::string FilePath(const ManifestEntry& e) {
    // Removes :stream only when the entry has a stream and its path really ends with it.
    // Special\with-ads.txt:notes with stream notes gives Special\with-ads.txt; a stream entry
    // whose path is already bare is returned as it is.
    const std::string suffix = ":" + e.stream;
    if (!e.stream.empty() && e.path.ends_with(suffix)) return e.path.substr(0, e.path.size() - suffix.size());
    return e.path;
}

// Compares a listed path with a manifest entry one component at a time. Each component is checked
// against the manifest entry of the folder at that depth, so a deleted folder matches under its
// own deleted flag and short name.
bool PathMatches(const Manifest& m, const ManifestEntry& e, const std::string& listed_path) {
    const auto got = Split(VolumeRelative(listed_path));
    const auto want = Split(FilePath(e));
    // An empty path on either side, such as a listed root C:\, never matches.
    if (got.empty() || want.empty()) return false;
    // Orphans sit below a placeholder folder: only their own name is theirs.
    if (e.HasTrait("orphan")) return NameMatches(got.back(), e, e.LeafName());
    // Apart from orphans the depth must agree exactly, so a file listed one folder too deep fails
    // here before any name is compared.
    if (got.size() != want.size()) return false;
    std::string prefix;
    for (size_t i = 0; i < want.size(); ++i) {
        prefix += (i ? "\\" : "") + want[i];
        // Intermediate components are looked up in the manifest by their accumulated prefix, and
        // the last one uses the entry itself. A folder missing from the manifest makes the whole
        // match fail.
        const ManifestEntry* part = i + 1 == want.size() ? &e : m.Find(prefix);
        if (!part || !NameMatches(got[i], *part, want[i])) return false;
    }
    return true;
}

// The listed item that stands for a manifest entry, or null.
const json* FindListed(const Manifest& m, const ManifestEntry& e, const std::vector<json>& listed) {
    // A linear scan that returns the first item whose dir, deleted and stream fields equal the
    // entry's and whose path matches. The result points into listed, so it is valid only while
    // that vector lives unchanged.
    for (const auto& j : listed) {
        // The cheap field checks run first, so PathMatches and its manifest lookups only run on
        // items of the right kind and state.
        if (j["dir"].get<bool>() != e.dir || j["deleted"].get<bool>() != e.deleted) continue;
        if (j["stream"].get<std::string>() != e.stream) continue;
        if (PathMatches(m, e, j["path"].get<std::string>())) return &j;
    }
    return nullptr;
}

// Where recover wrote a listed item: its own line, or below the line of a folder that holds it.
fs::path RecoveredFile(const json& item, const std::vector<json>& saved) {
    // Walks the recover records in order and takes the first one that is either the item itself or
    // a folder that holds it. The file is then expected at that record's target, extended by the
    // item's path below the folder.
    std::string path = item["path"].get<std::string>();
    const std::string stream = item["stream"].get<std::string>();
    for (const auto& s : saved) {
        std::string src = s["path"].get<std::string>();
        const fs::path target = s["target"].get<std::string>();
        // On an exact match, a stream is expected beside its file as target:stream.
        if (src == path) return stream.empty() ? target : fs::path(target.string() + ":" + stream);
        // Folder paths normally end with a backslash; one is added when it is missing, so C:\DOCS
        // cannot act as a prefix of C:\DOCSX\A.TXT.
        if (src.empty() || src.back() != '\\') src += '\\';
        if (path.rfind(src, 0) != 0) continue;
        fs::path out = target;
        for (const auto& part : Split(path.substr(src.size()))) out /= part;
        return stream.empty() ? out : fs::path(out.string() + ":" + stream);
    }
    // No record covers the item, so an empty path is returned; callers assert against it.
    return {};
}

// FAT cannot bring back fragmented deleted files or reused clusters; those differ by design.
bool BytesExpected(const Manifest& m, const ManifestEntry& e) {
    // Decides which entries must come back byte-exact. Folders have no bytes to compare.
    if (e.dir) return false;
    // Any reported reuse excludes the entry, whether it is counted in clusters_reused or marked by
    // the trait. A missing count is taken as zero.
    if (e.clusters_reused.value_or(0) > 0 || e.HasTrait("reused")) return false;
    // A file system of none is treated like FAT here, so the FAT rule also applies to entries of
    // such a volume.
    const bool fat = m.fs.rfind("FAT", 0) == 0 || m.fs == "none";
    // Only the combination of FAT, deleted and fragmented is excused. A fragmented deleted NTFS
    // file must still match.
    return !(fat && e.deleted && e.HasTrait("fragmented"));
}

// Checks one volume end to end: every deleted file and stream must appear in the --all-deleted
// listing, then recover --all-deleted must write each one whose bytes are expected with the
// manifest's SHA-256.
void CheckVolume(const Manifest& m, const std::vector<ManifestEntry>& entries, const std::string& source,
                 const std::string& partition) {
    const std::vector<std::string> where = partition.empty() ? std::vector<std::string>{source}
                                                             : std::vector<std::string>{source, "--partition", partition};
    // Builds each command as the subcommand, then the source (and --partition N when given), then
    // the remaining arguments. So with({"list", ...}) runs list SOURCE [--partition N] ....
    auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {args[0]};
        all.insert(all.end(), where.begin(), where.end());
        all.insert(all.end(), args.begin() + 1, args.end());
        return Cli(all);
    };

    // Every deleted file and stream is listed by the every-deleted listing.
    const Result del = with({"list", "--all-deleted", "--streams", "--json"});
    ASSERT_EQ(del.code, 0) << del.err;
    const auto deleted_listed = JsonLines(del.out);
    for (const auto& e : entries) {
        if (e.deleted && !e.dir) {
            EXPECT_NE(FindListed(m, e, deleted_listed), nullptr) << "not listed: " << e.path << ":" << e.stream;
        }
    }

    // Recovering the deleted files writes the original bytes.
    TempDir out;
    const Result rec = with({"recover", "--all-deleted", "--streams", "--json", "--to", out.path().string()});
    EXPECT_EQ(rec.code, 0) << rec.err;
    const auto saved = SavedRecords(rec.out);
    // Every file record must report ok, including those whose bytes are not compared below.
    for (const auto& s : saved) EXPECT_TRUE(s["ok"].get<bool>()) << s.dump();
    for (const auto& e : entries) {
        // --all-deleted does not recover existing entries, so they are skipped, together with
        // entries whose bytes may differ by design.
        if (!e.deleted || !BytesExpected(m, e)) continue;
        const json* item = FindListed(m, e, deleted_listed);
        if (!item) continue;  // reported above
        const fs::path file = RecoveredFile(*item, saved);
        // An ASSERT here ends CheckVolume at the first uncovered entry, so later entries of this
        // volume are not examined.
        ASSERT_FALSE(file.empty()) << "no recover line covers " << e.path;
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(Sha256File(file), e.sha256) << e.path << ":" << e.stream << " -> " << file;
    }
}

// Parameters for EveryFixture: manifests of a FAT12, FAT16, FAT32 or NTFS volume with no pathology
// and no partition table. exFAT images and partitioned disks are covered by their own tests.
std::vector<std::string> SoundVolumeImages() {
    std::vector<std::string> names;
    for (const auto& name : undelix::test::AllManifestNames()) {
        const Manifest m = LoadManifest(name);
        const bool readable = m.fs == "FAT12" || m.fs == "FAT16" || m.fs == "FAT32" || m.fs == "NTFS";
        if (readable && m.pathology.empty() && m.partitions.empty()) names.push_back(name);
    }
    return names;
}

// Parameterised by manifest name; each name becomes one test instance.
class EveryFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFixture, DeletedFilesAreListedAndRecoveredIntact) {
    const Manifest m = LoadManifest(GetParam());
    // The whole manifest is checked against the image itself, without a partition argument.
    CheckVolume(m, m.entries, m.ImagePath().string(), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, EveryFixture, ::testing::ValuesIn(SoundVolumeImages()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes an underscore: fat16.img gives fat16_img.
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

class WholeDisk : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeDisk, EveryPartitionIsListedAndRecoveredFrom) {
    const Manifest m = LoadManifest(GetParam());
    const std::string image = m.ImagePath().string();
    // partitions --json prints one line per table entry. The lines are compared in order with the
    // manifest's partitions.
    const Result parts = Cli({"partitions", image, "--json"});
    ASSERT_EQ(parts.code, 0) << parts.err;
    const auto listed = JsonLines(parts.out);
    // The counts must agree before listed and m.partitions are indexed side by side.
    ASSERT_EQ(listed.size(), m.partitions.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto& p = m.partitions[i];
        SCOPED_TRACE("partition " + std::to_string(p.index));
        EXPECT_EQ(listed[i]["index"].get<int>(), p.index);
        EXPECT_EQ(listed[i]["start"].get<uint64_t>(), p.start);
        // A partition without a recognised file system lists fs as null, which the manifest
        // records as none.
        EXPECT_EQ(listed[i]["fs"].is_null() ? std::string("none") : listed[i]["fs"].get<std::string>(), p.fs);
        // Such a partition is only checked in the table, because there is no volume to list or
        // recover.
        if (p.fs == "none") continue;
        // A copy of the disk's manifest narrowed to this partition, so FindListed and
        // BytesExpected see the partition's file system and entries.
        Manifest part = m;
        part.fs = p.fs;
        part.entries = p.entries;
        // Here the partition is named in the image@index form; below it is named with --partition,
        // so both ways of choosing it are exercised.
        CheckVolume(part, p.entries, image + "@" + std::to_string(p.index), "");

        // Everything of the partition, existing files too, through --partition.
        TempDir out;
        const std::string n = std::to_string(p.index);
        const Result all = Cli({"list", image, "--partition", n, "-r", "--json"});
        ASSERT_EQ(all.code, 0) << all.err;
        const Result rec = Cli({"recover", image, "--partition", n, "-r", "--all-files", "--json", "--to", out.path().string()});
        ASSERT_EQ(rec.code, 0) << rec.err;
        const auto items = JsonLines(all.out);
        const auto saved = SavedRecords(rec.out);
        // Unlike CheckVolume, existing entries count too. Every entry with expected bytes must be
        // listed and recovered.
        for (const auto& e : p.entries) {
            if (!BytesExpected(part, e)) continue;
            const json* item = FindListed(part, e, items);
            ASSERT_NE(item, nullptr) << e.path;
            const fs::path file = RecoveredFile(*item, saved);
            ASSERT_TRUE(fs::is_regular_file(file)) << e.path << " -> " << file;
            EXPECT_EQ(Sha256File(file), e.sha256) << e.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, WholeDisk, ::testing::Values("part-mbr.img", "part-mbr-ext.img", "part-mbr-ebr.img", "part-gpt.img"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// MBR images with an extended partition: info describes the container and names its logical
// partitions, list refuses the container, and the table labels logical partitions separately.
TEST(Cli, TheExtendedContainerNamesItsPartitions) {
    const struct {
        const char* image;
        const char* container;
        const char* says;
        const char* json_list;
    } cases[] = {
        {"part-mbr-ext.img", "2", "extended container of partitions 5, 6", "[5,6]"},
        {"part-mbr-ebr.img", "4", "extended container of partitions 5, 6, 7", "[5,6,7]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = FixtureImage(c.image).string();
        const Result info = Cli({"info", image, "--partition", c.container});
        EXPECT_EQ(info.code, 0) << info.err;
        EXPECT_NE(info.out.find(c.says), std::string::npos) << info.out;
        const Result js = Cli({"info", image + "@" + c.container, "--json"});
        ASSERT_EQ(js.code, 0) << js.err;
        EXPECT_EQ(JsonLines(js.out).at(0)["container_of"].dump(), c.json_list);
        const Result list = Cli({"list", image + "@" + c.container});
        // Listing a container is refused with exit 2 and the same description that info gives.
        EXPECT_EQ(list.code, 2);
        EXPECT_NE(list.err.find(c.says), std::string::npos) << list.err;
        // The table names the logical partitions as such, the others by their scheme.
        const Result parts = Cli({"partitions", image});
        ASSERT_EQ(parts.code, 0) << parts.err;
        // The leading newline anchors each search at the start of a row, so 1 cannot be the tail
        // of 11. It also means the test expects a line, such as a header, before the first row.
        EXPECT_NE(parts.out.find("\n1    MBR "), std::string::npos) << parts.out;
        EXPECT_NE(parts.out.find("\n5    logical "), std::string::npos) << parts.out;
        EXPECT_EQ(parts.out.find("\n5    MBR "), std::string::npos) << parts.out;
    }
}

TEST(Cli, ASourceCutShortIsNamed) {
    // The FAT fixture cut after its tables, and an NTFS image cut in half here.
    TempDir tmp;
    const fs::path ntfs_cut = tmp.path() / "ntfs-half.img";
    const std::string whole = Slurp(FixtureImage("ntfs.img"));
    // Writes the first half of the NTFS fixture, rounded down, as a new image. The expected end
    // byte uses the same division.
    std::ofstream(ntfs_cut, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    const struct {
        std::string image;
        std::string says;
    } cases[] = {
        {FixtureImage("damaged-truncated.img").string(), "the source ends at byte 33280 of a volume of "},
        {ntfs_cut.string(), "the source ends at byte " + std::to_string(whole.size() / 2) + " of a volume of "},
    };
    for (const auto& c : cases) {
        for (const char* command : {"info", "list"}) {
            SCOPED_TRACE(c.image + " " + command);
            // Only the message is checked; the exit code for a source cut short is not fixed here.
            const Result r = Cli({command, c.image});
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    for (const char* name : {"fat16.img", "ntfs.img"}) {
        // As a control, whole images must succeed and never mention a cut.
        const Result r = Cli({"info", FixtureImage(name).string()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err.find("ends at byte"), std::string::npos) << name << ": " << r.err;
    }
}

// Every manifest with a pathology, whatever its file system and whether or not it is partitioned.
std::vector<std::string> DamagedImages() {
    std::vector<std::string> names;
    for (const auto& name : undelix::test::AllManifestNames())
        if (!LoadManifest(name).pathology.empty()) names.push_back(name);
    return names;
}

class DamagedImage : public ::testing::TestWithParam<std::string> {};

// Hostile volumes: the tool lists and recovers what it can or says why not, and writes nothing
// outside the destination.
TEST_P(DamagedImage, ListsAndRecoversWithoutHarm) {
    const Manifest m = LoadManifest(GetParam());
    const std::string image = m.ImagePath().string();
    // --deep is for FAT volumes; on NTFS it is refused.
    std::vector<std::string> args = {"list", image, "--all-deleted", "--streams", "--json"};
    // Every image except NTFS gets --deep, because NTFS refuses it as a usage error, as ExitCodes
    // shows.
    if (m.fs != "NTFS") args.push_back("--deep");
    const Result l = Cli(args);
    // Exit 2 is accepted only for a volume that cannot be opened, and the message must then say
    // so.
    EXPECT_TRUE(l.code == 0 || l.code == 2) << l.code << " " << l.err;
    if (l.code == 2) {
        EXPECT_NE(l.err.find("cannot open"), std::string::npos) << l.err;
    }
    // Whatever the exit code, every line on stdout must be a JSON item with a path.
    for (const auto& j : JsonLines(l.out)) EXPECT_TRUE(j.contains("path"));

    TempDir out;
    const fs::path dest = out.path() / "dest";
    // The destination is a not-yet-existing folder below out, so anything written outside it
    // appears as another entry of out.
    const Result r = Cli({"recover", image, "-r", "--all-files", "--streams", "--json", "--to", dest.string()});
    EXPECT_TRUE(r.code == 0 || r.code == 2 || r.code == 3) << r.code << " " << r.err;
    // out must hold nothing but dest, or nothing at all.
    for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path(), dest);
    // Refusing before writing anything is allowed, and then there is nothing more to check.
    if (!fs::exists(dest)) return;
    // A hostile volume must not be able to make recover create symbolic links inside the
    // destination.
    for (const auto& e : fs::recursive_directory_iterator(dest)) EXPECT_FALSE(e.is_symlink()) << e.path();
    for (const auto& j : SavedRecords(r.out)) {
        const std::string target = j["target"].get<std::string>();
        // Each target must start with dest followed by a slash, so a sibling such as dest2 would
        // not pass as inside.
        EXPECT_EQ(target.rfind(dest.string() + "/", 0), 0u) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, DamagedImage, ::testing::ValuesIn(DamagedImages()),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A table of argument lists, each with the exit code and a fragment of stderr it must produce: 1
// for usage errors, 2 for sources that cannot be opened or must be narrowed, 0 for help.
TEST(Cli, ExitCodes) {
    const std::string fat = FixtureImage("fat16.img").string();
    const std::string mbr = FixtureImage("part-mbr.img").string();
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;  // in stderr
    } cases[] = {
        {{}, 1, "no command"},
        {{"undelete", fat}, 1, "unknown command"},
        {{"list", fat, "--min-quality", "101"}, 1, "min-quality"},
        {{"recover", fat}, 1, "-o DIR"},
        {{"lsit", fat}, 1, "did you mean 'list'?"},
        {{"list", fat, "--entry", "/DOCS"}, 1, "Try 'undelix-cli list --help'"},
        {{"list", FixtureImage("ntfs.img").string(), "--deep"}, 1, "--deep looks for lost FAT folders"},
        {{"list", "/nonexistent/disk.img"}, 2, "No such file"},
        {{"info", "/nonexistent/disk.img"}, 2, "No such file"},
        {{"list", FixtureImage("damaged-zeroboot.img").string()}, 2, "no FAT, exFAT or NTFS"},
        {{"info", FixtureImage("damaged-zeroboot.img").string()}, 2, "no FAT, exFAT or NTFS"},
        {{"list", mbr}, 2, "choose one partition"},
        {{"list", mbr + "@7"}, 1, "no partition 7"},
        {{"list", fat, "--path", "/NO/SUCH/DIR"}, 1, "no folder"},
        {{"cat", fat, "/DOCS/nothing.txt"}, 1, "no file"},
        {{"list", fat, "--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // The empty fragment of the --help case is found at position 0 of any stderr, so that case
        // checks only the exit code.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The source is named once.
        if (std::string_view(c.says).find("FAT or NTFS") != std::string_view::npos) {
            const std::string& source = c.args[1];
            // Searches for the source again from one character after its first occurrence; npos
            // means it appears once.
            EXPECT_EQ(r.err.find(source, r.err.find(source) + 1), std::string::npos) << r.err;
        }
    }
    // The source is named once in the reason, not twice.
    for (const char* cmd : {"info", "list"}) {
        const std::string zero = FixtureImage("damaged-zeroboot.img").string();
        const Result r = Cli({cmd, zero});
        size_t n = 0;
        // Counts every occurrence of the image path, stepping one character past each hit.
        for (size_t at = r.err.find(zero); at != std::string::npos; at = r.err.find(zero, at + 1)) ++n;
        EXPECT_EQ(n, 1u) << r.err;
    }
    // A usage error is one line and the pointer to the help, not the whole help.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"lsit", fat}, {"recover", fat}, {"list", fat, "-rx"}}) {
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 1);
        // Exactly two newlines: one ends the error line and one ends the pointer to the help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_NE(r.err.find("\nTry 'undelix-cli "), std::string::npos) << r.err;
    }
    // -V prints the versions of both the tool and its library on stdout.
    const Result v = Cli({"-V"});
    EXPECT_EQ(v.code, 0);
    EXPECT_NE(v.out.find("undelix-cli "), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("libundelfs "), std::string::npos) << v.out;
    // A plain volume has no partition table, and says so in JSON too.
    const Result p = Cli({"partitions", fat, "--json"});
    EXPECT_EQ(p.code, 0);
    // Compared as parsed JSON, so spacing and a trailing newline in the output do not matter.
    EXPECT_EQ(json::parse(p.out), json::parse(R"({"table":"none"})"));
}

std::string ParentPath(std::string p) {
    if (!p.empty() && p.back() == '\\') p.pop_back();
    return p.substr(0, p.rfind('\\') + 1);
}

// Checks the shape of the JSON listing on one FAT and one NTFS image: the same keys, consistent
// path, folder and name fields, parents before their children, and the sizes of deleted folders.
TEST(Cli, ListingsHaveOneShapeOnFatAndNtfs) {
    std::set<std::string> keys_seen;
    for (const char* image : {"fat16.img", "ntfs.img"}) {
        SCOPED_TRACE(image);
        const std::string img = FixtureImage(image).string();
        const Result r = Cli({"list", img, "-r", "--json"});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto items = JsonLines(r.out) ;
        ASSERT_FALSE(items.empty());
        std::set<std::string> keys;
        // The key set of each image's first item must equal the first image's, so FAT and NTFS
        // listings share one schema.
        for (const auto& [k, v] : items[0].items()) keys.insert(k);
        if (keys_seen.empty()) keys_seen = keys;
        EXPECT_EQ(keys, keys_seen);
        // Maps each folder path to its line number for the order check below. emplace keeps the
        // first line if a folder path repeats.
        std::map<std::string, size_t> folder_at;
        for (size_t k = 0; k < items.size(); ++k)
            if (items[k]["dir"].get<bool>()) folder_at.emplace(items[k]["path"].get<std::string>(), k);
        for (size_t k = 0; k < items.size(); ++k) {
            const auto& j = items[k];
            const std::string path = j["path"].get<std::string>();
            const bool deleted_file = j["deleted"].get<bool>() && !j["dir"].get<bool>();
            // quality is non-null exactly for deleted files.
            EXPECT_EQ(j["quality"].is_null(), !deleted_file) << j.dump();
            // Folders end with a backslash, the folder an entry lies in too, and a path is
            // its folder and its name.
            const std::string folder = j["folder"].get<std::string>();
            EXPECT_TRUE(folder.ends_with("\\")) << j.dump();
            EXPECT_EQ(path, folder + j["name"].get<std::string>() + (j["dir"].get<bool>() ? "\\" : "")) << j.dump();
            if (j["dir"].get<bool>()) {
                EXPECT_TRUE(path.ends_with("\\")) << path;
                // Folders carry a numeric size too, which the check on deleted folders below
                // relies on.
                EXPECT_TRUE(j["size"].is_number()) << j.dump();
            }
            // A folder comes before what it holds.
            const auto parent = folder_at.find(ParentPath(path));
            // Only parents that are themselves listed are checked; the root or any unlisted parent
            // is skipped.
            if (parent != folder_at.end()) {
                EXPECT_LT(parent->second, k) << path;
            }
        }
        // A deleted folder's size is what it held.
        int holding = 0;
        for (const auto& j : items) {
            if (!j["dir"].get<bool>() || !j["deleted"].get<bool>()) continue;
            int64_t held = 0;
            const std::string path = j["path"].get<std::string>();
            for (const auto& c : items)
                if (!c["dir"].get<bool>() && c["folder"].get<std::string>() == path) held += c["size"].get<int64_t>();
            if (held > 0) {
                ++holding;
                // A folder's size must cover at least its direct files; nested folders may add
                // more.
                EXPECT_GE(j["size"].get<int64_t>(), held) << j.dump();
            }
        }
        // At least one deleted folder on each image must hold files, so the size check above has
        // really run.
        EXPECT_GT(holding, 0);
        // A quality bound selects deleted files alone.
        const Result q = Cli({"list", img, "-r", "--min-quality", "100", "--json"});
        ASSERT_EQ(q.code, 0) << q.err;
        const auto best = JsonLines(q.out);
        EXPECT_FALSE(best.empty());
        for (const auto& j : best) {
            EXPECT_TRUE(j["deleted"].get<bool>() && !j["dir"].get<bool>()) << j.dump();
            EXPECT_EQ(j["quality"].get<int>(), 100);
        }
    }
}

// Each case runs list without JSON and checks the closing lines on stdout for one hint and for the
// absence of another.
TEST(Cli, SummarySaysWhereTheDeletedEntriesAre) {
    const std::string ntfs = FixtureImage("ntfs.img").string();
    const struct {
        std::vector<std::string> args;
        const char* says;      // in stdout
        const char* not_says;  // nor this
    } cases[] = {
        {{"list", ntfs, "--path", "/OldTree", "--mask", "*.txt"}, "1 deleted entry below this folder: add -r, or use --all-deleted", "elsewhere"},
        {{"list", ntfs, "--path", "/Documents"}, "deleted entries elsewhere on the volume: use --all-deleted", "below"},
        {{"list", ntfs, "--path", "/OldTree/Inner/Deep"}, "1 entry, 1 deleted", "deleted entr"},
        {{"list", FixtureImage("fat16.img").string()}, " deleted\n", "deleted entr"},
        {{"list", FixtureImage("fat-quick.img").string()}, "freshly formatted: --deep", "deleted entr"},
        // Files but nothing deleted: not a fresh volume.
        {{"list", FixtureImage("fat-chainloop.img").string()}, "2 entries, 0 deleted\n", "freshly formatted"},
    };
    for (const auto& c : cases) {
        // The fourth argument is the trace label when there is one, usually the --path value. For
        // shorter lists the index wraps: with two arguments, 3 % 2 picks the image.
        SCOPED_TRACE(c.args[3 % c.args.size()]);
        const Result r = Cli(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // not_says guards against the wrong hint, so a folder with deleted entries below it must
        // not also talk of elsewhere, and the other way round.
        EXPECT_EQ(r.out.find(c.not_says), std::string::npos) << r.out;
    }
}

// The item --json lists for a path (and stream).
json Listed(const std::string& image, const std::string& path, const std::string& stream = "") {
    // Searches the recursive listing first and then the every-deleted listing, and returns the
    // first item whose listed path and stream both match exactly. It returns a null json if
    // neither listing has it.
    for (const char* where : {"-r", "--all-deleted"}) {
        const Result r = Cli({"list", image, where, "--streams", "--json"});
        for (const auto& j : JsonLines(r.out))
            if (j["path"] == path && j["stream"] == stream) return j;
    }
    return json();
}

// For two files and one stream, both the listing's id and a path written with slashes must reach
// the same bytes through cat, and the id must also work with recover.
TEST(Cli, EveryListedEntryIsAddressable) {
    const struct {
        const char* image;
        const char* listed;
        const char* stream;
        const char* manifest_path;
    } cases[] = {
        {"fat16.img", "C:\\DOCS\\Report 2024.txt", "", "DOCS\\Report 2024.txt"},
        {"ntfs.img", "C:\\Trash\\gone-nonres.bin", "", "Trash\\gone-nonres.bin"},
        {"ntfs.img", "C:\\Special\\with-ads.txt", "notes", "Special\\with-ads.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listed) + ":" + c.stream);
        const Manifest m = LoadManifest(c.image);
        const ManifestEntry* want = nullptr;
        for (const auto& e : m.entries)
            if (FilePath(e) == c.manifest_path && e.stream == c.stream) want = &e;
        ASSERT_NE(want, nullptr);
        const std::string image = m.ImagePath().string();
        const json item = Listed(image, c.listed, c.stream);
        ASSERT_FALSE(item.is_null());
        // An item is addressed as "id:idx", built from its two numeric fields; cat and recover
        // below use the same string.
        const std::string id = std::to_string(item["id"].get<int64_t>()) + ":" + std::to_string(item["idx"].get<int64_t>());
        std::vector<std::string> by_id = {"cat", image, "--id", id};
        if (*c.stream) by_id.insert(by_id.end(), {"--stream", c.stream});
        const Result a = Cli(by_id);
        ASSERT_EQ(a.code, 0) << a.err;
        EXPECT_EQ(Sha256Hex(a.out.data(), a.out.size()), want->sha256);
        // name:stream and a path written with slashes.
        std::string path = VolumeRelative(c.listed);
        // The same entry by path: the drive is removed, backslashes become slashes, a leading
        // slash is added, and a stream adds :name, for example /Special/with-ads.txt:notes.
        std::replace(path.begin(), path.end(), '\\', '/');
        std::string named = "/" + path;
        if (*c.stream) {
            named += ':';
            named += c.stream;
        }
        const Result b = Cli({"cat", image, named});
        ASSERT_EQ(b.code, 0) << b.err;
        EXPECT_EQ(Sha256Hex(b.out.data(), b.out.size()), want->sha256);
        // Streams are not recovered by id here; only whole files go through recover.
        if (*c.stream) continue;
        TempDir out;
        const Result r = Cli({"recover", image, "--id", id, "--json", "-o", out.path().string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto saved = SavedRecords(r.out);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(Sha256File(saved[0]["target"].get<std::string>()), want->sha256);
    }
    // An id that no entry has is a usage error, and the message names the id as it was given.
    const Result none = Cli({"cat", FixtureImage("fat16.img").string(), "--id", "999999:1"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no file --id 999999:1"), std::string::npos) << none.err;
}

TEST(Cli, CatSaysWhatItCannotDo) {
    const std::string fat = FixtureImage("fat16.img").string();
    const std::string ntfs = FixtureImage("ntfs.img").string();
    // An image cut short inside a file's data: the bytes that exist, then a failure.
    TempDir dir;
    const fs::path cut = dir.path() / "cut.img";
    {
        std::ifstream in(fat, std::ios::binary);
        std::vector<char> head(93184);  // through the first cluster of DOCS\Report 2024.txt and half the next
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(cut, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"cat", fat, "/DOCS"}, 1, "is a folder; 'undelix-cli list"},
        {{"cat", ntfs, "/Special/with-ads.txt:nope"}, 1, "has no stream 'nope'; its streams: (unnamed), notes, thumbnail"},
        {{"cat", ntfs, "/Special/with-ads.txt", "--stream", "nope"}, 1, "its streams: (unnamed), notes"},
        {{"cat", cut.string(), "/DOCS/Report 2024.txt"}, 3, "of C:\\DOCS\\Report 2024.txt"},
    };
    for (const auto& c : cases) {
        // args[2] is the entry path, the part that differs between cases.
        SCOPED_TRACE(c.args[2]);
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The source is named once.
        if (std::string_view(c.says).find("FAT or NTFS") != std::string_view::npos) {
            const std::string& source = c.args[1];
            EXPECT_EQ(r.err.find(source, r.err.find(source) + 1), std::string::npos) << r.err;
        }
    }
}

// Binary data is not sent to a terminal unless asked for.
TEST(Cli, CatToATerminalNeedsForceForBinaryData) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a terminal";
    const std::string ntfs = FixtureImage("ntfs.img").string();
    auto on_terminal = [&](const std::string& extra) {
        Result r;
        // script -q -e -c runs the command under a pseudo-terminal and passes on its exit status,
        // with its typescript sent to /dev/null. The command is quoted twice: once for its own
        // words and once as script's single argument.
        const std::string run = "/usr/bin/script -qec " +
                                Quote(Quote(UNDELIX_CLI) + " cat " + Quote(ntfs) + " /Trash/gone-nonres.bin" + extra) +
                                " /dev/null </dev/null";
        FILE* p = ::popen(run.c_str(), "r");
        std::string all;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        const int st = ::pclose(p);
        // A child ended by a signal is recorded as -1.
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = all;
        return r;
    };
    const Result refused = on_terminal("");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("holds binary data"), std::string::npos) << refused.out.substr(0, 200);
    // The refusal must stop before the file's content is dumped, so the output stays short.
    EXPECT_LT(refused.out.size(), 1000u);
    const Result forced = on_terminal(" --force");
    EXPECT_EQ(forced.code, 0);
    EXPECT_GE(forced.out.size(), 40000u);
}

TEST(Cli, CatWritesTheEntryBytes) {
    const struct {
        const char* image;
        const char* entry;
        const char* stream;
        const char* manifest_path;
    } cases[] = {
        {"fat16.img", "/DOCS/Report 2024.txt", "", "DOCS\\Report 2024.txt"},
        {"fat32.img", "docs\\archive\\budget.xls", "", "DOCS\\Archive\\BUDGET.XLS"},
        {"ntfs.img", "/Special/with-ads.txt", "notes", "Special\\with-ads.txt"},
        {"ntfs.img", "/Trash/gone-nonres.bin", "", "Trash\\gone-nonres.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Manifest m = LoadManifest(c.image);
        const ManifestEntry* want = nullptr;
        for (const auto& e : m.entries)
            if (FilePath(e) == c.manifest_path && e.stream == c.stream) want = &e;
        ASSERT_NE(want, nullptr);
        // The entry is passed exactly as written in the table. The fat32 case uses backslashes and
        // lower case for an upper-case name, so cat must accept either separator and ignore case
        // there.
        std::vector<std::string> args = {"cat", m.ImagePath().string(), c.entry};
        if (*c.stream) args.insert(args.end(), {"--stream", c.stream});
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Sha256Hex(r.out.data(), r.out.size()), want->sha256);
    }
}

TEST(Cli, ListFiltersAgreeWithTheManifest) {
    const Manifest m = LoadManifest("ntfs.img");
    // The existing content of one folder, by a path written with slashes.
    const Result r = Cli({"list", m.ImagePath().string(), "--path", "/documents", "-r", "--existing", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> got, want;
    for (const auto& j : JsonLines(r.out)) {
        std::string p = VolumeRelative(j["path"].get<std::string>());
        // Listed folders end with a backslash and manifest paths do not, so the backslash is
        // dropped before comparing.
        if (!p.empty() && p.back() == '\\') p.pop_back();
        got.insert(p);
    }
    for (const auto& e : m.entries)
        if (!e.deleted && e.stream.empty() && e.path.rfind("Documents\\", 0) == 0) want.insert(e.path);
    EXPECT_EQ(got, want);

    // Masks, state and size together.
    const Result f = Cli({"list", m.ImagePath().string(), "-r", "--deleted", "--mask", "*.bin;*.TXT", "--size-from",
                          "10K", "--json"});
    ASSERT_EQ(f.code, 0) << f.err;
    const auto items = JsonLines(f.out);
    EXPECT_FALSE(items.empty());
    for (const auto& j : items) {
        const std::string name = Upper(j["name"].get<std::string>());
        EXPECT_TRUE(j["deleted"].get<bool>());
        EXPECT_GE(j["size"].get<int64_t>(), 10240);
        EXPECT_TRUE(name.ends_with(".BIN") || name.ends_with(".TXT")) << name;
    }
}

TEST(Cli, RecoveringAgainNeverOverwrites) {
    const Manifest m = LoadManifest("fat16.img");
    const ManifestEntry* want = m.Find("DOCS\\Report 2024.txt");
    ASSERT_NE(want, nullptr);
    TempDir out;
    const std::vector<std::string> args = {"recover", m.ImagePath().string(), "--entry", "/DOCS/Report 2024.txt",
                                           "--json", "--to", out.path().string()};
    // Three runs into the same folder: the first keeps the name, and each later one inserts (n)
    // before the extension, counting from 1.
    for (const char* expected : {"Report 2024.txt", "Report 2024(1).txt", "Report 2024(2).txt"}) {
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto saved = SavedRecords(r.out);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]["target"].get<std::string>(), (out.path() / expected).string());
        // Each copy must hold the full original bytes, not merely exist.
        EXPECT_EQ(Sha256File(out.path() / expected), want->sha256);
    }
}

// A tmpfs of a few pages, for a destination that fills up.  Needs root.
class SmallMount {
public:
    // Makes a fresh folder under /tmp and mounts a tmpfs there with the given options. mkdtemp
    // replaces the XXXXXX in place, which is why the template is a writable array. If either step
    // fails, Mounted() reports false.
    explicit SmallMount(const char* options) {
        char tmpl[] = "/tmp/undelix-cli-mount-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        mounted_ = ::mount("tmpfs", tmpl, "tmpfs", 0, options) == 0;
    }
    // The tmpfs is detached lazily so a busy mount does not block cleanup, and the mount point is
    // then removed.
    ~SmallMount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    bool Mounted() const { return mounted_; }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Counts non-overlapping occurrences: the search resumes after the whole match, so "aa" occurs
    // once in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Every FAILED line names its target once and ends with the system's reason; the summary
// counts what the lines say.
void ExpectHonestFailures(const Result& r, const std::string& reason) {
    EXPECT_EQ(r.code, 3) << r.err;
    size_t failed_lines = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("FAILED")) continue;
        // Each line is read as "FAILED source -> target", followed by " (...)" or ": reason". The
        // target runs from after the arrow up to the first " (" that follows it.
        const size_t arrow = line.find(" -> ");
        ASSERT_NE(arrow, std::string::npos) << line;
        // When no " (" follows, find returns npos, the length wraps around, and substr takes the
        // rest of the line.
        const std::string target = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
        EXPECT_EQ(Count(line, target), 1u) << line;
        // Either the line ends with ": reason", or a partial write is reported as "could not be
        // written in full (reason)".
        EXPECT_TRUE(line.ends_with(": " + reason) || line.find("could not be written in full (" + reason + ")") != std::string::npos)
            << line;
        ++failed_lines;
    }
    EXPECT_GT(failed_lines, 0u) << r.out;
    // The summary on stderr must not claim zero failures.
    EXPECT_EQ(r.err.find(", 0 failed"), std::string::npos) << r.err;
}

TEST(Cli, AFullDestinationIsAFailureWithTheSystemsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // A 64 KiB tmpfs, so the files of the NTFS fixture cannot all fit.
    SmallMount full("size=64k");
    ASSERT_TRUE(full.Mounted());
    const std::string image = FixtureImage("ntfs.img").string();
    const fs::path dest = full.path() / "out";
    const Result r = Cli({"recover", image, "-r", "--all-files", "--to", dest.string()});
    ExpectHonestFailures(r, "No space left on device");
    // The summary counts files and names every .part file left, which holds the bytes it says.
    std::set<fs::path> parts;
    size_t whole = 0;
    uintmax_t whole_bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        // Files still ending in .part are partial writes left by the failures; every other file
        // counts as saved whole.
        if (e.path().string().ends_with(".part")) {
            parts.insert(e.path());
        } else {
            ++whole;
            whole_bytes += e.file_size();
        }
    }
    // The device must have filled up in the middle of a file at least once, leaving a .part file
    // behind.
    ASSERT_FALSE(parts.empty());
    // The count is that of the files on disk.
    const size_t at = r.err.rfind(" files saved (");
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(r.err[start - 1]))) --start;
    EXPECT_EQ(std::stoul(r.err.substr(start, at - start)), whole) << r.err;
    EXPECT_GT(whole_bytes, 0u);
    // Each .part file must be named in stderr together with its size on disk, in the form path (N
    // bytes).
    for (const auto& p : parts)
        EXPECT_NE(r.err.find(p.string() + " (" + std::to_string(fs::file_size(p)) + " bytes)"), std::string::npos)
            << p << "\n" << r.err;

    // The same through --json: every record that failed carries the reason.
    const Result j = Cli({"recover", image, "-r", "--all-files", "--json", "--to", (full.path() / "again").string()});
    EXPECT_EQ(j.code, 3);
    size_t errors = 0;
    for (const auto& rec : SavedRecords(j.out)) {
        if (rec["ok"].get<bool>()) {
            // Records that succeeded carry no error field.
            EXPECT_FALSE(rec.contains("error"));
            continue;
        }
        const std::string e = rec["error"].get<std::string>();
        // The error is either the bare reason or a longer message with the reason in parentheses.
        EXPECT_TRUE(e == "No space left on device" || e.find("(No space left on device)") != std::string::npos) << e;
        ++errors;
    }
    EXPECT_GT(errors, 0u);
}

TEST(Cli, AFolderTheUserCannotWriteIsAFailure) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    TempDir tmp;
    const fs::path dest = tmp.path() / "locked";
    fs::create_directory(dest);
    // Others may pass through the temporary folder but not list it, and may read and enter the
    // destination but not write to it. The unprivileged run therefore reaches dest but fails on
    // every write.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Runs the tool as uid and gid 65534 with no supplementary groups, so the root running the
    // tests lends it no rights.
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // One file by name, and every deleted entry (folders and orphans among them).
    for (const auto& what : {std::vector<std::string>{FixtureImage("fat16.img").string(), "--entry", "/DOCS/Report 2024.txt"},
                             std::vector<std::string>{FixtureImage("ntfs.img").string(), "--all-deleted"}}) {
        std::vector<std::string> args = {"recover"};
        args.insert(args.end(), what.begin(), what.end());
        args.insert(args.end(), {"--to", dest.string()});
        SCOPED_TRACE(what[0]);
        const Result r = Cli(args, nobody);
        ExpectHonestFailures(r, "Permission denied");
        // Nothing may be left in dest: no file, no partial file and no folder.
        EXPECT_TRUE(fs::is_empty(dest));
    }
}

TEST(Cli, NothingSelectedCreatesNothingAndAMissingEntryCounts) {
    const std::string image = FixtureImage("fat16.img").string();
    TempDir tmp;
    const fs::path dest = tmp.path() / "new";
    // A mask that matches nothing succeeds with a hint, and the destination folder is never
    // created.
    const Result none = Cli({"recover", image, "--mask", "*.nothing", "--to", dest.string()});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_NE(none.err.find("nothing matched; try -r"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("--all-deleted"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dest));

    const Result missing = Cli({"recover", image, "--entry", "/NO/SUCH.TXT", "--to", dest.string()});
    // A named entry that does not exist counts as a failed file with exit 3, not as a usage error,
    // and still creates nothing.
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.err.find("no entry /NO/SUCH.TXT"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dest));

    // With one missing and one present entry, the present one is saved and the summary counts one
    // of each.
    const Result some = Cli({"recover", image, "--entry", "/NO/SUCH.TXT", "--entry", "/DOCS/Report 2024.txt", "--to",
                             dest.string()});
    EXPECT_EQ(some.code, 3);
    EXPECT_NE(some.err.find("1 file saved (") , std::string::npos) << some.err;
    EXPECT_NE(some.err.find(", 1 failed"), std::string::npos) << some.err;
    EXPECT_TRUE(fs::is_regular_file(dest / "Report 2024.txt"));
}

// An orphan (an NTFS file whose folder is gone) is saved below its placeholder folder, however
// it was selected.
TEST(Cli, AnOrphanIsSavedInOnePlace) {
    const std::string image = FixtureImage("ntfs.img").string();
    std::set<std::string> places;
    // Three selections that each reach the orphan: every deleted entry, a full recursive walk, and
    // a recursive walk that recovers deleted files only.
    for (const std::vector<std::string>& how : {std::vector<std::string>{"--all-deleted"}, {"-r", "--all-files"}, {"-r"}}) {
        TempDir out;
        std::vector<std::string> args{"recover", image, "-q", "-o", out.path().string()};
        args.insert(args.end(), how.begin(), how.end());
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // Collects the relative path of every file named orphan.bin across all three runs. A
        // single distinct path means its placement does not depend on the selection.
        for (const auto& e : fs::recursive_directory_iterator(out.path()))
            if (e.path().filename() == "orphan.bin") places.insert(fs::relative(e.path(), out.path()).generic_string());
    }
    ASSERT_EQ(places.size(), 1u) << ::testing::PrintToString(places);
    EXPECT_TRUE(places.begin()->starts_with("Unknown Folder (")) << *places.begin();
}

// Whatever the filters, a recursive recovery writes exactly the files a recursive listing with
// the same filters shows (existing ones only with --existing or --all-files, quality 0 only
// when asked), each at its path below the destination, and makes every listed folder.
TEST(Cli, RecursiveRecoveryWritesWhatTheListingShows) {
    const std::string image = FixtureImage("fat16.img").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--existing"},
        {"--deleted"},
        {"--mask", "*.txt"},
        {"--existing", "--mask", "*.txt"},
        {"--deleted", "--mask", "*.txt;*.bin"},
        {"--size-from", "4K"},
        {"--existing", "--size-to", "1K"},
        {"--attr", "archive"},
        {"--min-quality", "100"},
        {"--all-files"},
        {"--all-files", "--mask", "*.txt"},
        {"--include-zero-quality", "--deleted"},
        {"--path", "/DOCS", "--existing"},
    };
    for (const auto& filters : cases) {
        std::string joined;
        for (const auto& a : filters) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto has = [&](const char* opt) { return std::find(filters.begin(), filters.end(), opt) != filters.end(); };
        std::vector<std::string> list_args{"list", image, "-r", "--json"};
        // The listing gets the same filters except --all-files and --include-zero-quality, whose
        // effect the expectation below applies by hand.
        for (const auto& a : filters)
            if (a != "--all-files" && a != "--include-zero-quality") list_args.push_back(a);
        const Result l = Cli(list_args);
        ASSERT_EQ(l.code, 0) << l.err;
        const std::string base = has("--path") ? "DOCS\\" : "";
        std::set<std::string> want_files, want_folders;
        for (const auto& j : JsonLines(l.out)) {
            std::string rel = VolumeRelative(j["path"].get<std::string>());
            if (!base.empty()) rel = rel.substr(base.size());
            std::replace(rel.begin(), rel.end(), '\\', '/');
            if (!rel.empty() && rel.back() == '/') rel.pop_back();
            const bool deleted = j["deleted"].get<bool>();
            if (j["dir"].get<bool>()) {
                // A folder is expected when it is deleted, or when existing entries are selected
                // at all.
                if (deleted || has("--existing") || has("--all-files")) want_folders.insert(rel);
                continue;
            }
            // Without --existing or --all-files, recover takes deleted files only.
            if (!deleted && !has("--existing") && !has("--all-files")) continue;
            // Deleted files of quality 0 are left out unless --include-zero-quality is given.
            if (deleted && j["quality"].get<int>() == 0 && !has("--include-zero-quality")) continue;
            want_files.insert(rel);
        }
        TempDir out;
        std::vector<std::string> rec_args{"recover", image, "-r", "-o", out.path().string()};
        rec_args.insert(rec_args.end(), filters.begin(), filters.end());
        const Result r = Cli(rec_args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::set<std::string> got;
        for (const auto& e : fs::recursive_directory_iterator(out.path()))
            if (e.is_regular_file()) got.insert(fs::relative(e.path(), out.path()).generic_string());
        // Exact set equality: any extra file written, or any expected file missing, fails the
        // case.
        EXPECT_EQ(got, want_files) << r.out << r.err;
        // Folders are only checked to exist; extra folders are allowed.
        for (const auto& f : want_folders) EXPECT_TRUE(fs::is_directory(out.path() / f)) << f;
    }
}

// A root folder past the end of the source is an error that says where, with exit 3, and no
// hint that another selection would help.
TEST(Cli, ARootFolderThatCannotBeReadIsAnError) {
    TempDir tmp;
    const std::string whole = Slurp(FixtureImage("fat32.img"));
    // Reads a little-endian 16-bit value at byte offset o of the image.
    const auto u16 = [&](size_t o) { return static_cast<uint32_t>(static_cast<uint8_t>(whole[o]) | static_cast<uint8_t>(whole[o + 1]) << 8); };
    // The FAT32 boot sector's 32-bit count of sectors per FAT, assembled from its two halves at 36
    // and 38.
    const uint32_t fat_sectors = u16(36) | u16(38) << 16;
    // The root cluster field is read the same way from 44 and 46.
    ASSERT_EQ(u16(44) | u16(46) << 16, 2u);  // the root is the first data cluster
    // The first data cluster starts after the reserved sectors (the value at 14) and every FAT
    // copy (the count byte at 16, each fat_sectors long), in 512-byte sectors. With 32 reserved
    // sectors and 2 FATs of 100 sectors: (32 + 200) * 512 = 118784.
    const size_t root = (u16(14) + static_cast<uint8_t>(whole[16]) * fat_sectors) * size_t{512};
    const fs::path cut = tmp.path() / "rootless.img";
    // The cut image ends exactly where the root folder's cluster begins, so the boot sector and
    // the FATs are whole but the root is gone.
    std::ofstream(cut, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(root));
    // The exact expected message. root appears both as the root folder's byte position and as the
    // source's length, because the cut is at that byte.
    const std::string where = "the root folder of " + cut.string() + " cannot be read: the root folder (cluster 2, byte " +
                              std::to_string(root) + ") lies past the end of the source (" + std::to_string(root) + " bytes)";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", cut.string()}, {"recover", cut.string(), "-o", (tmp.path() / "out").string()},
          {"cat", cut.string(), "/readme.txt"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        // No hint to change the selection, and no "0 entries" summary that would pass the volume
        // off as empty.
        EXPECT_EQ(r.err.find("--all-files"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("0 entries"), std::string::npos) << r.out;
    }
    // recover fails before it creates its destination.
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

// "YYYY-MM-DDTHH:MM:SS+HH:MM" to Unix seconds.
time_t IsoSeconds(const std::string& iso) {
    std::tm tm{};
    int oh = 0, om = 0;
    char sign = '+';
    // Parses the date, time and offset field by field, with %c taking the offset's sign. All nine
    // fields must be read.
    EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec, &sign, &oh, &om),
              9)
        << iso;
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, and the offset is then removed: 12:00+02:00 gives 10:00 UTC,
    // and 12:00-05:00 gives 17:00 UTC.
    return ::timegm(&tm) - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
}

time_t ModifiedOnDisk(const fs::path& p) {
    struct stat st {};
    // If stat fails, the test fails and the zero-initialised st yields 0.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtime;
}

TEST(Cli, PreserveTimesSetsTheEntryTimes) {
    // One file by --entry, and the files inside a saved folder.
    const struct {
        const char* image;
        std::vector<std::string> what;
        const char* listed;      // the item whose times count, as listed
        const char* written;     // where it lands below the destination
    } cases[] = {
        {"fat16.img", {"--entry", "/DOCS/Report 2024.txt"}, "C:\\DOCS\\Report 2024.txt", "Report 2024.txt"},
        {"ntfs.img", {"--path", "/OldTree"}, "C:\\OldTree\\Inner\\Deep\\leaf.bin", "Inner/Deep/leaf.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        const std::string image = FixtureImage(c.image).string();
        // Both the recursive listing and the every-deleted listing are searched, because the item
        // may appear in only one of them.
        const Result l = Cli({"list", image, "-r", "--json"});
        const Result d = Cli({"list", image, "--all-deleted", "--json"});
        ASSERT_EQ(l.code, 0) << l.err;
        std::string modified;
        // The two outputs are parsed as one text; the last item with the listed path supplies the
        // time.
        for (const auto& j : JsonLines(l.out + d.out))
            if (j["path"] == c.listed) modified = j["modified"].get<std::string>();
        ASSERT_FALSE(modified.empty());

        TempDir out;
        std::vector<std::string> args = {"recover", image, "--preserve-times", "--json", "--to", out.path().string()};
        args.insert(args.end(), c.what.begin(), c.what.end());
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // The file's mtime on disk must equal the listed modification time to the second.
        EXPECT_EQ(ModifiedOnDisk(out.path() / c.written), IsoSeconds(modified));
    }
}

// The README and the man page name the real commands and options.
TEST(Cli, DocumentationNamesTheRealCommandsAndOptions) {
    std::string help;
    // Gathers the general help and every command's help into one text; below, an option passes if
    // it appears anywhere in it.
    for (const char* c : {"", "info", "partitions", "list", "recover", "cat"}) {
        const Result r = Cli(c[0] ? std::vector<std::string>{c, "--help"} : std::vector<std::string>{"--help"});
        ASSERT_EQ(r.code, 0);
        help += r.out;
    }
    const std::set<std::string> commands = {"info", "partitions", "list", "recover", "cat"};
    for (const char* doc : {"README.md", "cli/undelix-cli.1"}) {
        SCOPED_TRACE(doc);
        std::string text = Slurp(fs::path(UNDELIX_SOURCE_DIR) / doc);
        // troff writes "\-" for a dash.
        for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
        size_t commands_seen = 0;
        // After each "undelix-cli " comes a word of letters and dashes, which must be a known
        // command when it starts with a lower-case letter.
        for (size_t at = 0; (at = text.find("undelix-cli ", at)) != std::string::npos; ++at) {
            std::string word;
            // 12 is the length of "undelix-cli ".
            for (size_t k = at + 12; k < text.size() && (std::isalpha(static_cast<unsigned char>(text[k])) || text[k] == '-'); ++k)
                word += text[k];
            // Options, which start with a dash, and capitalised words are not commands.
            if (word.empty() || word[0] == '-' || !std::islower(static_cast<unsigned char>(word[0]))) continue;
            if (word == "for" || word == "opens") continue;  // prose
            EXPECT_TRUE(commands.count(word)) << "undelix-cli " << word;
            ++commands_seen;
        }
        EXPECT_GT(commands_seen, 4u);
        // Every --word in the documents must occur in the collected help. Trailing dashes are
        // trimmed first, so a run of dashes such as a rule shrinks to "--" and is skipped.
        for (size_t at = 0; (at = text.find("--", at)) != std::string::npos; at += 2) {
            std::string opt = "--";
            // Only lower-case letters and dashes are taken, so --min-quality is read whole and
            // --Foo yields just "--".
            for (size_t k = at + 2; k < text.size() && (std::islower(static_cast<unsigned char>(text[k])) || text[k] == '-'); ++k)
                opt += text[k];
            while (opt.size() > 2 && opt.back() == '-') opt.pop_back();
            if (opt.size() <= 2 || opt == "--preset" || opt == "--test-dir" || opt == "--build" || opt == "--install")
                continue;  // cmake's, in the build notes
            if (opt == "--no-splash") continue;  // the desktop program's, in its README section
            EXPECT_NE(help.find(opt), std::string::npos) << opt;
        }
    }
}

// A copy of a fixture with bytes changed where `find` first occurs.
fs::path PatchedCopy(const fs::path& dir, const std::string& image, const std::string& find, size_t at,
                     const std::string& put) {
    // Reads the fixture, overwrites put.size() bytes starting at bytes after the first occurrence
    // of find, and writes the result under dir with the fixture's name. If find is absent, the
    // failure is recorded and an unchanged copy is written.
    std::string bytes = Slurp(FixtureImage(image));
    const size_t pos = bytes.find(find);
    EXPECT_NE(pos, std::string::npos) << find;
    if (pos != std::string::npos) bytes.replace(pos + at, put.size(), put);
    const fs::path out = dir / image;
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out;
}

// Short names are OEM text; a name the deep scan finds keeps its first character unless that
// byte is the deletion mark.
TEST(Cli, ShortNamesAreReadAsTheirSystemWroteThem) {
    // The deep scan of the freshly formatted fixture must report these names verbatim, including a
    // lower-case one kept as stored.
    const Result deep = Cli({"list", FixtureImage("fat-quick.img").string(), "--deep", "--all-deleted", "--json"});
    ASSERT_EQ(deep.code, 0) << deep.err;
    std::set<std::string> names;
    for (const auto& j : JsonLines(deep.out)) names.insert(j["name"].get<std::string>());
    for (const char* n : {"REPORT01.DOC", "PICTURE1.JPG", "ARCHIVE1", "notes.txt"}) EXPECT_TRUE(names.count(n)) << n;

    // 0x81 is 'ü' in code page 437; read as ANSI it would be the control character U+0081.
    TempDir dir;
    // Replaces the byte after the B in the 8.3 directory entry BUDGET  XLS, whose name is padded
    // to eight characters before the extension.
    const fs::path img = PatchedCopy(dir.path(), "fat16.img", "BUDGET  XLS", 1, "\x81");
    const Result l = Cli({"list", img.string(), "--path", "/DOCS/Archive", "--json"});
    ASSERT_EQ(l.code, 0) << l.err;
    // The literal is split so that the hex escape does not absorb the following D, which is itself
    // a hex digit.
    EXPECT_NE(l.out.find("\"name\":\"B\xc3\xbc" "DGET.XLS\""), std::string::npos) << l.out;
    const Manifest m = LoadManifest("fat16.img");
    const ManifestEntry* budget = m.Find("DOCS\\Archive\\BUDGET.XLS");
    ASSERT_NE(budget, nullptr);
    const fs::path out = dir.path() / "out";
    // The name as listed is passed back to recover --entry. The file must be written under that
    // name with the original bytes, since only the name was changed.
    const Result r = Cli({"recover", img.string(), "--entry", "/DOCS/Archive/B\xc3\xbc" "DGET.XLS", "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Sha256File(out / "B\xc3\xbc" "DGET.XLS"), budget->sha256);
}

}  // namespace

namespace {

TEST(Cli, SmartModeBringsBackInterleavedDeletedFiles) {
    const Manifest m = LoadManifest("fat-interleave.img");
    const std::string image = m.ImagePath().string();
    // Runs list and recover twice on the same image, once without and once with --smart.
    for (const bool smart : {false, true}) {
        SCOPED_TRACE(smart ? "--smart" : "default");
        std::vector<std::string> list = {"list", image, "--all-deleted", "--json"};
        TempDir out;
        std::vector<std::string> rec = {"recover", image, "--all-deleted", "--json", "--to", out.path().string()};
        if (smart) {
            list.push_back("--smart");
            rec.push_back("--smart");
        }
        const Result l = Cli(list);
        ASSERT_EQ(l.code, 0) << l.err;
        const Result r = Cli(rec);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto listed = JsonLines(l.out);
        const auto saved = SavedRecords(r.out);
        int fragmented = 0;
        for (const auto& e : m.entries) {
            if (!e.deleted) continue;
            const json* item = FindListed(m, e, listed);
            ASSERT_NE(item, nullptr) << e.path;
            const fs::path file = RecoveredFile(*item, saved);
            ASSERT_TRUE(fs::is_regular_file(file)) << file;
            // Default: consecutive clusters, wrong for the fragmented ones; smart: all true.
            const bool right = Sha256File(file) == e.sha256;
            // Without --smart only the non-fragmented files must match; with it every deleted file
            // must.
            EXPECT_EQ(right, smart || !e.HasTrait("fragmented")) << e.path;
            fragmented += e.HasTrait("fragmented");
        }
        // The fixture must hold exactly two fragmented deleted files, so the default run really
        // met the case it gets wrong.
        EXPECT_EQ(fragmented, 2);
    }
    const Result help = Cli({"list", "--help"});
    EXPECT_NE(help.out.find("--smart"), std::string::npos) << help.out;
}

// After a format only the content is left: --carve lists and recovers it, a file whose own
// structure was walked whole byte-exact with quality 100, the damaged ones below; on FAT, NTFS
// and exFAT alike.
TEST(Cli, CarveListsAndRecoversWhatOnlyTheContentShows) {
    for (const char* name : {"carve-fat.img", "carve-ntfs.img", "carve-exfat.img"}) {
        SCOPED_TRACE(name);
        const Manifest m = LoadManifest(name);
        const std::string image = m.ImagePath().string();
        const Result l = Cli({"list", image, "--carve", "-r", "--json"});
        ASSERT_EQ(l.code, 0) << l.err;
        std::map<std::string, json> by_path;
        // Paths are keyed without their first three characters, the drive prefix, to line up with
        // manifest paths.
        for (const auto& item : JsonLines(l.out)) by_path[item["path"].get<std::string>().substr(3)] = item;
        TempDir out;
        const Result r = Cli({"recover", image, "--carve", "-r", "--min-quality", "100", "--json", "--to", out.path().string()});
        ASSERT_EQ(r.code, 0) << r.err;
        std::map<std::string, std::string> saved;
        // The recovered records are keyed the same way, with their target as the value.
        for (const auto& f : SavedRecords(r.out)) saved[f["path"].get<std::string>().substr(3)] = f["target"];
        for (const auto& e : m.entries) {
            SCOPED_TRACE(e.path);
            if (e.HasTrait("not_carvable")) continue;
            if (e.HasTrait("intact")) {
                ASSERT_TRUE(by_path.count(e.path));
                EXPECT_EQ(by_path[e.path]["quality"], 100);
                ASSERT_TRUE(saved.count(e.path));
                EXPECT_EQ(Sha256File(saved[e.path]), e.sha256);
            } else {
                // Listed under its own position, not recovered with a minimum of 100.
                const std::string prefix = e.path.substr(0, e.path.rfind('.'));
                bool listed = false;
                for (const auto& [path, item] : by_path) {
                    if (path.rfind(prefix, 0) != 0) continue;
                    listed = true;
                    EXPECT_LT(item["quality"].get<int>(), 100);
                }
                EXPECT_TRUE(listed);
                // No recovered path may start with that prefix, since every matching item is below
                // quality 100.
                for (const auto& [path, target] : saved) EXPECT_NE(path.rfind(prefix, 0), 0u) << path;
            }
        }
    }
    // --carve together with --lost is a usage error that names --carve.
    const Result bad = Cli({"list", FixtureImage("carve-fat.img").string(), "--carve", "--lost"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("--carve"), std::string::npos) << bad.err;
}

TEST(Cli, InfoShowsTheFatLabelAndSerialAsTheSystemDoes) {
    const std::string image = FixtureImage("fat-delfolder.img").string();
    const Result r = Cli({"info", image});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Label:         HOLIDAYS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Serial:        C0FE-CD11\n"), std::string::npos) << r.out;
    const Result j = Cli({"info", image, "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const auto facts = JsonLines(j.out);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0]["label"], "HOLIDAYS");
    // In JSON the serial is sixteen zero-padded hex digits, while the text form shows the last
    // eight with a dash.
    EXPECT_EQ(facts[0]["serial"], "00000000C0FECD11");
}

// An SD card's exFAT: its name, label, serial as XXXX-XXXX, cluster size and free space; its
// deleted files listed under their whole names and recovered byte-exact.
TEST(Cli, ExfatIsReadLikeTheOtherFileSystems) {
    const std::string image = FixtureImage("exfat-512.img").string();
    const Manifest m = LoadManifest("exfat-512");
    const Result r = Cli({"info", image});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* line : {"File system:   exFAT\n", "Label:         UNDELIXXF\n", "Serial:        1A2B-3C4D\n",
                             "Cluster size:  4096 bytes (8 sectors)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Free:          "), std::string::npos) << r.out;
    const Result l = Cli({"list", image, "--all-deleted", "--json"});
    ASSERT_EQ(l.code, 0) << l.err;
    std::set<std::string> listed;
    for (const auto& j : JsonLines(l.out)) listed.insert(j["path"].get<std::string>());
    // The listed path carries the whole Unicode name in UTF-8.
    EXPECT_TRUE(listed.count("C:\\日本語のファイル名.txt")) << l.out;
    TempDir out;
    // --path accepts a trailing slash here.
    const Result rec = Cli({"recover", image, "--path", "/Trip/", "-r", "-o", out.path().string()});
    EXPECT_EQ(rec.code, 0) << rec.err;
    for (const auto& e : m.entries)
        if (e.path.rfind("Trip\\", 0) == 0 && !e.dir) {
            const auto leaf = e.path.substr(e.path.rfind('\\') + 1);
            bool found = false;
            for (const auto& f : std::filesystem::recursive_directory_iterator(out.path()))
                if (f.path().filename() == leaf) found = Sha256File(f.path()) == e.sha256;
            EXPECT_TRUE(found) << e.path;
        }
}

}  // namespace

namespace {

// The quality the listing gives each deleted file, by path.
std::map<std::string, int> ListedQuality(const std::string& image) {
    // The quality of each deleted non-folder item, keyed by its full listed path, which is the
    // same form recover's records use.
    const Result l = Cli({"list", image, "--all-deleted", "--json"});
    EXPECT_EQ(l.code, 0) << l.err;
    std::map<std::string, int> q;
    for (const auto& j : JsonLines(l.out))
        if (!j["dir"].get<bool>()) q[j["path"].get<std::string>()] = j["quality"].get<int>();
    return q;
}

// Files of quality 0 hold other data: left out unless asked for, whether selected one by one
// or found inside a folder that is saved; every record carries the listing's quality.
TEST(Cli, RecoverSkipsQualityZeroUnlessAskedAndShowsEachQuality) {
    const std::string image = FixtureImage("ntfs-badext.img").string();
    const auto quality = ListedQuality(image);
    const struct {
        std::vector<std::string> select;
        const char* what;
    } cases[] = {{{"--all-deleted"}, "each deleted file"}, {{"-r"}, "folders that hold them"}};
    for (const auto& c : cases) {
        // Set by the run without the option and checked by the run with it, so the false-then-true
        // order of the inner loop matters.
        size_t left_out = 0;  // without --include-zero-quality
        for (const bool include : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (include ? ", --include-zero-quality" : ""));
            TempDir out;
            std::vector<std::string> args = {"recover", image, "--json", "-o", out.path().string()};
            args.insert(args.end(), c.select.begin(), c.select.end());
            if (include) args.push_back("--include-zero-quality");
            const Result r = Cli(args);
            ASSERT_EQ(r.code, 0) << r.err;
            size_t zero_written = 0;
            for (const auto& rec : SavedRecords(r.out)) {
                const std::string path = rec["path"].get<std::string>();
                // Every written record must be a deleted file the listing knows, with the same
                // quality.
                ASSERT_TRUE(quality.count(path)) << path;
                EXPECT_EQ(rec["quality"].get<int>(), quality.at(path)) << path;
                EXPECT_TRUE(fs::exists(rec["target"].get<std::string>()));
                zero_written += quality.at(path) == 0;
            }
            const json sum = SummaryRecord(r.out);
            // The summary's saved count must equal the number of per-file records.
            EXPECT_EQ(sum["saved"].get<size_t>(), SavedRecords(r.out).size());
            if (include) {
                EXPECT_EQ(sum["zero_quality_skipped"], 0);
                EXPECT_EQ(zero_written, left_out);  // what was left out is what it brings
            } else {
                EXPECT_EQ(zero_written, 0u);
                left_out = sum["zero_quality_skipped"].get<size_t>();
                // At least two quality-0 files must have been skipped, so the comparison in the
                // next run is meaningful.
                EXPECT_GE(left_out, 2u);
            }
        }
    }
    // In the table: the quality on each line, a warning on those below 50 alone; the summary
    // counts what was left out.
    TempDir out;
    // Table output on the plain NTFS fixture: every stdout line must be a saved line carrying ",
    // quality N".
    const Result t = Cli({"recover", FixtureImage("ntfs.img").string(), "--all-deleted", "-o", out.path().string()});
    ASSERT_EQ(t.code, 0) << t.err;
    std::istringstream in(t.out);
    size_t warned = 0;
    for (std::string line; std::getline(in, line);) {
        ASSERT_TRUE(line.starts_with("saved   ")) << line;
        const size_t at = line.find(", quality ");
        ASSERT_NE(at, std::string::npos) << line;
        // 10 is the length of ", quality ", so stoi parses the number that follows and stops at
        // the first non-digit.
        const int q = std::stoi(line.substr(at + 10));
        // The warning appears on a line exactly when its quality is below 50.
        EXPECT_EQ(line.find("warning: quality below 50%") != std::string::npos, q < 50) << line;
        warned += q < 50;
    }
    EXPECT_GT(warned, 0u);
    // The summary's count of low-quality files must equal the number of lines that warned.
    EXPECT_NE(t.err.find(std::to_string(warned) + " of quality below 50%"), std::string::npos) << t.err;
    const Result skipped = Cli({"recover", image, "--all-deleted", "-o", (out.path() / "b").string()});
    EXPECT_NE(skipped.err.find("skipped for quality 0% (--include-zero-quality saves them)"), std::string::npos) << skipped.err;
    // Skipped files are also reported on stdout, here one below the folder A.
    EXPECT_NE(skipped.out.find("skipped C:\\A\\"), std::string::npos) << skipped.out;
}

// A second recovery into the same folder writes "(1)" copies and says how many; with
// --skip-existing it writes nothing and says so.
TEST(Cli, RecoveringAgainCountsCopiesOrSkipsThem) {
    const std::string image = FixtureImage("fat16.img").string();
    TempDir out;
    const std::vector<std::string> args = {"recover", image, "--all-deleted", "--json", "-o", out.path().string()};
    // Counts the regular files anywhere below the destination, recomputed on each call.
    auto files_in = [&] {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(out.path())) n += e.is_regular_file();
        return n;
    };
    const Result first = Cli(args);
    ASSERT_EQ(first.code, 0) << first.err;
    const size_t saved = SavedRecords(first.out).size();
    ASSERT_GT(saved, 2u);
    // A first run into an empty folder renames nothing.
    EXPECT_EQ(SummaryRecord(first.out)["renamed"], 0);

    const Result again = Cli(args);
    ASSERT_EQ(again.code, 0) << again.err;
    // Every file of the second run collides with the first, so all are renamed and each target
    // carries (1).
    EXPECT_EQ(SummaryRecord(again.out)["renamed"].get<size_t>(), saved);
    for (const auto& rec : SavedRecords(again.out))
        EXPECT_NE(rec["target"].get<std::string>().find("(1)"), std::string::npos) << rec.dump();
    EXPECT_EQ(files_in(), 2 * saved);

    std::vector<std::string> skip = args;
    skip.push_back("--skip-existing");
    const Result third = Cli(skip);
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_TRUE(SavedRecords(third.out).empty()) << third.out;
    // The third run finds an existing file for each entry, writes none and counts them all as
    // existing_skipped; the folder still holds two copies of each.
    EXPECT_EQ(SummaryRecord(third.out)["existing_skipped"].get<size_t>(), saved);
    EXPECT_EQ(files_in(), 2 * saved);

    // The table says the same in words.
    const Result words = Cli({"recover", image, "--all-deleted", "-o", out.path().string()});
    EXPECT_NE(words.err.find(std::to_string(saved) + " renamed"), std::string::npos) << words.err;
}

// Names cleaned by the safe-name rule are counted as cleaned; only a file of the same name
// already there makes a copy "renamed".
TEST(Cli, CleanedNamesAreNotCountedAsRenamed) {
    const std::string image = FixtureImage("fat-badnames.img").string();
    TempDir out;
    const Result r = Cli({"recover", image, "-r", "--all-files", "--json", "-o", out.path().string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // "." and ".." (and "...") all clean to "_": those are real collisions, "_(1)" and "_(2)".
    size_t copies = 0;
    // A copy suffix is (digits) right before an extension or at the end of the name: _(1) and
    // notes(2).txt match, (draft) x.txt does not.
    const std::regex copy(R"(\(\d+\)(\.|$))");
    for (const auto& rec : SavedRecords(r.out))
        copies += std::regex_search(fs::path(rec["target"].get<std::string>()).filename().string(), copy);
    EXPECT_EQ(copies, 2u);
    const json sum = SummaryRecord(r.out);
    // renamed must equal the collision copies alone, not the names that were cleaned.
    EXPECT_EQ(sum["renamed"].get<size_t>(), copies);
    // back\slash.txt, ..\..\escape.txt, A\B.TXT, the control characters, the colons, ...
    EXPECT_GE(sum["cleaned"].get<size_t>(), 6u) << r.out;
    const Result words = Cli({"recover", image, "-r", "--all-files", "-o", (out.path() / "again").string()});
    EXPECT_NE(words.err.find(" under a cleaned name"), std::string::npos) << words.err;
}

// A folder saved whole beside a link of its name lands as "Documents(1)": its files keep their
// names, and the folder counts as the one renamed.
TEST(Cli, AFolderSavedUnderANewNameCountsAsRenamed) {
    const std::string image = FixtureImage("ntfs.img").string();
    TempDir out;
    // A dangling symbolic link named Documents takes that name in the destination, so the folder
    // must go to Documents(1).
    fs::create_symlink("/nonexistent", out.path() / "Documents");
    const Result r = Cli({"recover", image, "-r", "--all-files", "--json", "-o", out.path().string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(out.path() / "Documents(1)"));
    // Only the folder counts as renamed; the files inside it keep their names.
    EXPECT_EQ(SummaryRecord(r.out)["renamed"].get<size_t>(), 1u) << r.out;
    TempDir plain;
    const Result none = Cli({"recover", image, "-r", "--all-files", "--json", "-o", plain.path().string()});
    // As a control, nothing is renamed without the link.
    EXPECT_EQ(SummaryRecord(none.out)["renamed"].get<size_t>(), 0u) << none.out;
}

// -q: failures and the summary only.  --progress off a terminal: a few lines for the whole
// job, the last one complete; the scan's last line counts the real records.
TEST(Cli, QuietRecoveryAndOneProgressLineForTheJob) {
    const std::string image = FixtureImage("fat16.img").string();
    TempDir out;
    const Result quiet = Cli({"recover", image, "--all-deleted", "-q", "-o", out.path().string()});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    // With -q and no failures stdout stays empty, and stderr carries the summary but no progress
    // line.
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find("files saved ("), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("files 0 of"), std::string::npos) << quiet.err;

    // A tree deeper than the host allows: the files that fit are saved silently, the failures
    // are printed.
    TempDir deep;
    const Result fail = Cli({"recover", FixtureImage("fat-deepnest.img").string(), "-r", "--all-files", "-q", "-o",
                             deep.path().string()});
    EXPECT_EQ(fail.code, 3) << fail.err;
    // The first stdout line is a failure below C:\D\, and no saved line is printed under -q.
    EXPECT_TRUE(fail.out.starts_with("FAILED  C:\\D\\")) << fail.out.substr(0, 200);
    EXPECT_EQ(fail.out.find("saved "), std::string::npos) << fail.out.substr(0, 200);
    // The failure carries the system's text for a name that is too long.
    EXPECT_NE(fail.out.find(": File name too long"), std::string::npos) << fail.out.substr(0, 200);
    EXPECT_EQ(fail.err.find(", 0 failed"), std::string::npos) << fail.err.substr(0, 200);

    TempDir out2;
    const Result p = Cli({"recover", FixtureImage("ntfs.img").string(), "--all-deleted", "--progress", "-o", out2.path().string()});
    ASSERT_EQ(p.code, 0) << p.err;
    std::vector<std::string> bulk, scan;
    std::istringstream in(p.err);
    for (std::string line; std::getline(in, line);) {
        // Progress lines of the copying start with "files ", and those of the scan with
        // "Scanning".
        if (line.starts_with("files ")) bulk.push_back(line);
        if (line.starts_with("Scanning")) scan.push_back(line);
    }
    ASSERT_FALSE(bulk.empty()) << p.err;
    EXPECT_LE(bulk.size(), 4u) << p.err;  // once a second, and the last
    size_t files = 0;
    std::istringstream lines(p.out);
    // stdout has one line per recovered file, so its line count is the job's total.
    for (std::string line; std::getline(lines, line);) ++files;
    // The last progress line must read "files N of N " with N equal to that total.
    EXPECT_TRUE(bulk.back().starts_with("files " + std::to_string(files) + " of " + std::to_string(files) + " "))
        << bulk.back();
    ASSERT_FALSE(scan.empty());
    EXPECT_NE(scan.back().find("100%"), std::string::npos) << scan.back();
    EXPECT_EQ(scan.back().find(" 1 of 1 "), std::string::npos) << scan.back();
}

// Short names are decoded with the chosen OEM code page; the name written is the one reported
// and never holds a control character, even where the code page has no letter for a byte.
TEST(Cli, ShortNamesFollowTheChosenCodePage) {
    const Manifest m = LoadManifest("fat16.img");
    const ManifestEntry* budget = m.Find("DOCS\\Archive\\BUDGET.XLS");
    ASSERT_NE(budget, nullptr);
    const struct {
        const char* codepage;  // "" for the default
        const char* byte;      // put where the U of BUDGET was
        const char* listed;    // UTF-8
        const char* written;
    } cases[] = {
        {"", "\x81", "B\xc3\xbc" "DGET.XLS", "B\xc3\xbc" "DGET.XLS"},          // ü
        {"437", "\xe9", "B\xce\x98" "DGET.XLS", "B\xce\x98" "DGET.XLS"},       // Θ
        {"1252", "\xe9", "B\xc3\xa9" "DGET.XLS", "B\xc3\xa9" "DGET.XLS"},      // é
        {"850", "\x9d", "B\xc3\x98" "DGET.XLS", "B\xc3\x98" "DGET.XLS"},       // Ø
        {"866", "\x80", "B\xd0\x90" "DGET.XLS", "B\xd0\x90" "DGET.XLS"},       // Cyrillic A
        {"1252", "\x81", "B\xc2\x81" "DGET.XLS", "B_DGET.XLS"},                // no letter: U+0081
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codepage) + " " + c.listed);
        TempDir dir;
        // Each case puts its own byte into the same position of the short name, then runs list and
        // recover with the chosen code page.
        const fs::path img = PatchedCopy(dir.path(), "fat16.img", "BUDGET  XLS", 1, c.byte);
        std::vector<std::string> cp;
        // An empty code page leaves the option out, so the default is tested.
        if (*c.codepage) cp = {"--codepage", c.codepage};
        std::vector<std::string> list = {"list", img.string(), "--path", "/DOCS/Archive", "--json"};
        list.insert(list.end(), cp.begin(), cp.end());
        const Result l = Cli(list);
        ASSERT_EQ(l.code, 0) << l.err;
        std::string id;
        for (const auto& j : JsonLines(l.out))
            if (j["name"] == c.listed) id = std::to_string(j["id"].get<int64_t>()) + ":" + std::to_string(j["idx"].get<int64_t>());
        ASSERT_FALSE(id.empty()) << l.out;

        const fs::path out = dir.path() / "out";
        std::vector<std::string> rec = {"recover", img.string(), "--id", id, "--json", "-o", out.string()};
        rec.insert(rec.end(), cp.begin(), cp.end());
        const Result r = Cli(rec);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto saved = SavedRecords(r.out);
        ASSERT_EQ(saved.size(), 1u);
        // The reported target must be the name actually written. In the last case the listing
        // keeps U+0081, but the written name has '_' in its place.
        EXPECT_EQ(saved[0]["target"].get<std::string>(), (out / c.written).string());
        EXPECT_EQ(Sha256File(out / c.written), budget->sha256);
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            for (size_t k = 0; k < name.size(); ++k) {
                const auto b = static_cast<unsigned char>(name[k]);
                // No byte of any written name may be an ASCII control character or DEL.
                EXPECT_FALSE(b < 0x20 || b == 0x7F) << name;
                // Nor may it hold a C1 control in UTF-8: 0xC2 followed by a byte below 0xA0
                // encodes U+0080 to U+009F.
                EXPECT_FALSE(b == 0xC2 && k + 1 < name.size() && static_cast<unsigned char>(name[k + 1]) < 0xA0) << name;
            }
        }
    }
}

// A loop device of a small ext2 image, mounted for the test.  Needs root.
class LoopMount {
public:
    // Creates a 2 MiB ext2 image in dir, attaches it to the first free loop device (losetup writes
    // the device's name to dir/loop), and mounts it read-only or read-write. Any failing step
    // leaves Mounted() false.
    LoopMount(const fs::path& dir, bool read_only) {
        image_ = dir / "vol.img";
        point_ = dir / "mnt";
        fs::create_directory(point_);
        const std::string make = "truncate -s 2M " + Quote(image_.string()) + " && mkfs.ext2 -q " + Quote(image_.string()) +
                                 " 2>/dev/null && losetup -f --show " + Quote(image_.string()) + " > " +
                                 Quote((dir / "loop").string()) + " 2>/dev/null";
        if (std::system(make.c_str()) != 0) return;
        // The device name is read back from the file, and its trailing newline is trimmed below.
        device_ = Slurp(dir / "loop");
        while (!device_.empty() && std::isspace(static_cast<unsigned char>(device_.back()))) device_.pop_back();
        mounted_ = !device_.empty() &&
                   ::mount(device_.c_str(), point_.c_str(), "ext2", read_only ? MS_RDONLY : 0, nullptr) == 0;
    }
    // Unmounts first and then detaches the loop device, which would otherwise stay attached to the
    // image.
    ~LoopMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
        if (!device_.empty()) std::system(("losetup -d " + Quote(device_) + " 2>/dev/null").c_str());
    }
    bool Mounted() const { return mounted_; }
    const std::string& device() const { return device_; }
    const fs::path& image() const { return image_; }
    const fs::path& point() const { return point_; }

private:
    fs::path image_, point_;
    std::string device_;
    bool mounted_ = false;
};

TEST(Cli, AVolumeMountedReadWriteIsNamedBeforeItIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    if (std::system("command -v losetup >/dev/null && command -v mkfs.ext2 >/dev/null") != 0)
        GTEST_SKIP() << "no losetup or mkfs.ext2";
    // Once read-write, where the warning is expected, and once read-only, where it is not.
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "rw" : "ro");
        TempDir dir;
        LoopMount loop(dir.path(), !writable);
        // If the first mount fails, the whole test is skipped.
        if (!loop.Mounted()) GTEST_SKIP() << "cannot mount a loop device here";
        // By the device, and by the image file the loop device reads.
        for (const std::string& source : {loop.device(), loop.image().string()}) {
            const Result r = Cli({"list", source});
            EXPECT_EQ(r.code, 2) << r.err;  // ext2 is not for this tool; the warning comes first
            const std::string warning = "is mounted read-write at " + loop.point().string() + "; what is listed may change";
            // The warning must appear exactly when the mount is writable.
            EXPECT_EQ(r.err.find(warning) != std::string::npos, writable) << r.err;
        }
    }
}

}  // namespace
