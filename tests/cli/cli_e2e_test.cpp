// The built undelix-cli on the fixture images: what it lists and what it writes, compared with
// the manifests (names, SHA-256 of the recovered bytes), and its exit codes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs the tool, optionally behind `prefix` (another user, for example).
Result Cli(const std::vector<std::string>& args, const std::string& prefix = "") {
    static int n = 0;
    const fs::path out = fs::temp_directory_path() / ("undelix_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::string cmd = prefix + Quote(UNDELIX_CLI);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " </dev/null >" + Quote(out.string() + ".out") + " 2>" + Quote(out.string() + ".err");
    const int st = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Slurp(out.string() + ".out");
    r.err = Slurp(out.string() + ".err");
    fs::remove(out.string() + ".out");
    fs::remove(out.string() + ".err");
    return r;
}

std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

std::string Upper(std::string s) {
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
    for (const std::string& want : {manifest_name, e.short_name}) {
        if (want.empty()) continue;
        if (Upper(listed) == Upper(want)) return true;
        if (e.deleted && listed.size() == want.size() && !want.empty() && Upper(listed.substr(1)) == Upper(want.substr(1)))
            return true;
    }
    return false;
}

// The file's path of a manifest entry; an alternate stream's entry carries ":stream" after it.
std::string FilePath(const ManifestEntry& e) {
    const std::string suffix = ":" + e.stream;
    if (!e.stream.empty() && e.path.ends_with(suffix)) return e.path.substr(0, e.path.size() - suffix.size());
    return e.path;
}

bool PathMatches(const Manifest& m, const ManifestEntry& e, const std::string& listed_path) {
    const auto got = Split(VolumeRelative(listed_path));
    const auto want = Split(FilePath(e));
    if (got.empty() || want.empty()) return false;
    // Orphans sit below a placeholder folder: only their own name is theirs.
    if (e.HasTrait("orphan")) return NameMatches(got.back(), e, e.LeafName());
    if (got.size() != want.size()) return false;
    std::string prefix;
    for (size_t i = 0; i < want.size(); ++i) {
        prefix += (i ? "\\" : "") + want[i];
        const ManifestEntry* part = i + 1 == want.size() ? &e : m.Find(prefix);
        if (!part || !NameMatches(got[i], *part, want[i])) return false;
    }
    return true;
}

// The listed item that stands for a manifest entry, or null.
const json* FindListed(const Manifest& m, const ManifestEntry& e, const std::vector<json>& listed) {
    for (const auto& j : listed) {
        if (j["dir"].get<bool>() != e.dir || j["deleted"].get<bool>() != e.deleted) continue;
        if (j["stream"].get<std::string>() != e.stream) continue;
        if (PathMatches(m, e, j["path"].get<std::string>())) return &j;
    }
    return nullptr;
}

// Where recover wrote a listed item: its own line, or below the line of a folder that holds it.
fs::path RecoveredFile(const json& item, const std::vector<json>& saved) {
    std::string path = item["path"].get<std::string>();
    const std::string stream = item["stream"].get<std::string>();
    for (const auto& s : saved) {
        std::string src = s["source"].get<std::string>();
        const fs::path target = s["target"].get<std::string>();
        if (src == path) return stream.empty() ? target : fs::path(target.string() + ":" + stream);
        if (src.empty() || src.back() != '\\') src += '\\';
        if (path.rfind(src, 0) != 0) continue;
        fs::path out = target;
        for (const auto& part : Split(path.substr(src.size()))) out /= part;
        return stream.empty() ? out : fs::path(out.string() + ":" + stream);
    }
    return {};
}

// FAT cannot bring back fragmented deleted files or reused clusters; those differ by design.
bool BytesExpected(const Manifest& m, const ManifestEntry& e) {
    if (e.dir) return false;
    if (e.clusters_reused.value_or(0) > 0 || e.HasTrait("reused")) return false;
    const bool fat = m.fs.rfind("FAT", 0) == 0 || m.fs == "none";
    return !(fat && e.deleted && e.HasTrait("fragmented"));
}

void CheckVolume(const Manifest& m, const std::vector<ManifestEntry>& entries, const std::string& source,
                 const std::string& partition) {
    const std::vector<std::string> where = partition.empty() ? std::vector<std::string>{source}
                                                             : std::vector<std::string>{source, "--partition", partition};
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
    const auto saved = JsonLines(rec.out);
    for (const auto& s : saved) EXPECT_TRUE(s["ok"].get<bool>()) << s.dump();
    for (const auto& e : entries) {
        if (!e.deleted || !BytesExpected(m, e)) continue;
        const json* item = FindListed(m, e, deleted_listed);
        if (!item) continue;  // reported above
        const fs::path file = RecoveredFile(*item, saved);
        ASSERT_FALSE(file.empty()) << "no recover line covers " << e.path;
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(Sha256File(file), e.sha256) << e.path << ":" << e.stream << " -> " << file;
    }
}

std::vector<std::string> SoundVolumeImages() {
    std::vector<std::string> names;
    for (const auto& name : undelix::test::AllManifestNames()) {
        const Manifest m = LoadManifest(name);
        const bool readable = m.fs == "FAT12" || m.fs == "FAT16" || m.fs == "FAT32" || m.fs == "NTFS";
        if (readable && m.pathology.empty() && m.partitions.empty()) names.push_back(name);
    }
    return names;
}

class EveryFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFixture, DeletedFilesAreListedAndRecoveredIntact) {
    const Manifest m = LoadManifest(GetParam());
    CheckVolume(m, m.entries, m.ImagePath().string(), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, EveryFixture, ::testing::ValuesIn(SoundVolumeImages()),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

class WholeDisk : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeDisk, EveryPartitionIsListedAndRecoveredFrom) {
    const Manifest m = LoadManifest(GetParam());
    const std::string image = m.ImagePath().string();
    const Result parts = Cli({"partitions", image, "--json"});
    ASSERT_EQ(parts.code, 0) << parts.err;
    const auto listed = JsonLines(parts.out);
    ASSERT_EQ(listed.size(), m.partitions.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto& p = m.partitions[i];
        SCOPED_TRACE("partition " + std::to_string(p.index));
        EXPECT_EQ(listed[i]["index"].get<int>(), p.index);
        EXPECT_EQ(listed[i]["start"].get<uint64_t>(), p.start);
        EXPECT_EQ(listed[i]["fs"].is_null() ? std::string("none") : listed[i]["fs"].get<std::string>(), p.fs);
        if (p.fs == "none") continue;
        Manifest part = m;
        part.fs = p.fs;
        part.entries = p.entries;
        CheckVolume(part, p.entries, image + "@" + std::to_string(p.index), "");

        // Everything of the partition, existing files too, through --partition.
        TempDir out;
        const std::string n = std::to_string(p.index);
        const Result all = Cli({"list", image, "--partition", n, "-r", "--json"});
        ASSERT_EQ(all.code, 0) << all.err;
        const Result rec = Cli({"recover", image, "--partition", n, "-r", "--all-files", "--json", "--to", out.path().string()});
        ASSERT_EQ(rec.code, 0) << rec.err;
        const auto items = JsonLines(all.out);
        const auto saved = JsonLines(rec.out);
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
        EXPECT_EQ(list.code, 2);
        EXPECT_NE(list.err.find(c.says), std::string::npos) << list.err;
    }
}

TEST(Cli, ASourceCutShortIsNamed) {
    // The FAT fixture cut after its tables, and an NTFS image cut in half here.
    TempDir tmp;
    const fs::path ntfs_cut = tmp.path() / "ntfs-half.img";
    const std::string whole = Slurp(FixtureImage("ntfs.img"));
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
            const Result r = Cli({command, c.image});
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    for (const char* name : {"fat16.img", "ntfs.img"}) {
        const Result r = Cli({"info", FixtureImage(name).string()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err.find("ends at byte"), std::string::npos) << name << ": " << r.err;
    }
}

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
    const Result l = Cli({"list", image, "--all-deleted", "--deep", "--streams", "--json"});
    EXPECT_TRUE(l.code == 0 || l.code == 2) << l.code << " " << l.err;
    if (l.code == 2) {
        EXPECT_NE(l.err.find("cannot open"), std::string::npos) << l.err;
    }
    for (const auto& j : JsonLines(l.out)) EXPECT_TRUE(j.contains("path"));

    TempDir out;
    const fs::path dest = out.path() / "dest";
    const Result r = Cli({"recover", image, "-r", "--all-files", "--streams", "--json", "--to", dest.string()});
    EXPECT_TRUE(r.code == 0 || r.code == 2 || r.code == 3) << r.code << " " << r.err;
    for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path(), dest);
    if (!fs::exists(dest)) return;
    for (const auto& e : fs::recursive_directory_iterator(dest)) EXPECT_FALSE(e.is_symlink()) << e.path();
    for (const auto& j : JsonLines(r.out)) {
        const std::string target = j["target"].get<std::string>();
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
        {{"recover", fat}, 1, "--to"},
        {{"list", "/nonexistent/disk.img"}, 2, "No such file"},
        {{"info", "/nonexistent/disk.img"}, 2, "No such file"},
        {{"list", FixtureImage("exfat.img").string()}, 2, "no FAT or NTFS"},
        {{"list", FixtureImage("damaged-zeroboot.img").string()}, 2, "no FAT or NTFS"},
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
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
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
    for (const char* expected : {"Report 2024.txt", "Report 2024(1).txt", "Report 2024(2).txt"}) {
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto saved = JsonLines(r.out);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]["target"].get<std::string>(), (out.path() / expected).string());
        EXPECT_EQ(Sha256File(out.path() / expected), want->sha256);
    }
}

// A tmpfs of a few pages, for a destination that fills up.  Needs root.
class SmallMount {
public:
    explicit SmallMount(const char* options) {
        char tmpl[] = "/tmp/undelix-cli-mount-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        mounted_ = ::mount("tmpfs", tmpl, "tmpfs", 0, options) == 0;
    }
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
        const size_t arrow = line.find(" -> ");
        ASSERT_NE(arrow, std::string::npos) << line;
        const std::string target = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
        EXPECT_EQ(Count(line, target), 1u) << line;
        EXPECT_TRUE(line.ends_with(": " + reason) || line.find("could not be written in full (" + reason + ")") != std::string::npos)
            << line;
        ++failed_lines;
    }
    EXPECT_GT(failed_lines, 0u) << r.out;
    EXPECT_EQ(r.err.find(", 0 failed"), std::string::npos) << r.err;
}

TEST(Cli, AFullDestinationIsAFailureWithTheSystemsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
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
        if (e.path().string().ends_with(".part")) {
            parts.insert(e.path());
        } else {
            ++whole;
            whole_bytes += e.file_size();
        }
    }
    ASSERT_FALSE(parts.empty());
    // The count is that of the files on disk.
    const size_t at = r.err.rfind(" files saved (");
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(r.err[start - 1]))) --start;
    EXPECT_EQ(std::stoul(r.err.substr(start, at - start)), whole) << r.err;
    EXPECT_GT(whole_bytes, 0u);
    for (const auto& p : parts)
        EXPECT_NE(r.err.find(p.string() + " (" + std::to_string(fs::file_size(p)) + " bytes)"), std::string::npos)
            << p << "\n" << r.err;

    // The same through --json: every record that failed carries the reason.
    const Result j = Cli({"recover", image, "-r", "--all-files", "--json", "--to", (full.path() / "again").string()});
    EXPECT_EQ(j.code, 3);
    size_t errors = 0;
    for (const auto& rec : JsonLines(j.out)) {
        if (rec["ok"].get<bool>()) {
            EXPECT_FALSE(rec.contains("error"));
            continue;
        }
        const std::string e = rec["error"].get<std::string>();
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
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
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
        EXPECT_TRUE(fs::is_empty(dest));
    }
}

TEST(Cli, NothingSelectedCreatesNothingAndAMissingEntryCounts) {
    const std::string image = FixtureImage("fat16.img").string();
    TempDir tmp;
    const fs::path dest = tmp.path() / "new";
    const Result none = Cli({"recover", image, "--mask", "*.nothing", "--to", dest.string()});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_NE(none.err.find("nothing matched; try -r"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("--all-deleted"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dest));

    const Result missing = Cli({"recover", image, "--entry", "/NO/SUCH.TXT", "--to", dest.string()});
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.err.find("no entry /NO/SUCH.TXT"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dest));

    const Result some = Cli({"recover", image, "--entry", "/NO/SUCH.TXT", "--entry", "/DOCS/Report 2024.txt", "--to",
                             dest.string()});
    EXPECT_EQ(some.code, 3);
    EXPECT_NE(some.err.find("1 file saved (") , std::string::npos) << some.err;
    EXPECT_NE(some.err.find(", 1 failed"), std::string::npos) << some.err;
    EXPECT_TRUE(fs::is_regular_file(dest / "Report 2024.txt"));
}

// "YYYY-MM-DDTHH:MM:SS+HH:MM" to Unix seconds.
time_t IsoSeconds(const std::string& iso) {
    std::tm tm{};
    int oh = 0, om = 0;
    char sign = '+';
    EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec, &sign, &oh, &om),
              9)
        << iso;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return ::timegm(&tm) - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
}

time_t ModifiedOnDisk(const fs::path& p) {
    struct stat st {};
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
        const Result l = Cli({"list", image, "-r", "--json"});
        const Result d = Cli({"list", image, "--all-deleted", "--json"});
        ASSERT_EQ(l.code, 0) << l.err;
        std::string modified;
        for (const auto& j : JsonLines(l.out + d.out))
            if (j["path"] == c.listed) modified = j["modified"].get<std::string>();
        ASSERT_FALSE(modified.empty());

        TempDir out;
        std::vector<std::string> args = {"recover", image, "--preserve-times", "--json", "--to", out.path().string()};
        args.insert(args.end(), c.what.begin(), c.what.end());
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ModifiedOnDisk(out.path() / c.written), IsoSeconds(modified));
    }
}

}  // namespace

namespace {

TEST(Cli, SmartModeBringsBackInterleavedDeletedFiles) {
    const Manifest m = LoadManifest("fat-interleave.img");
    const std::string image = m.ImagePath().string();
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
        const auto saved = JsonLines(r.out);
        int fragmented = 0;
        for (const auto& e : m.entries) {
            if (!e.deleted) continue;
            const json* item = FindListed(m, e, listed);
            ASSERT_NE(item, nullptr) << e.path;
            const fs::path file = RecoveredFile(*item, saved);
            ASSERT_TRUE(fs::is_regular_file(file)) << file;
            // Default: consecutive clusters, wrong for the fragmented ones; smart: all true.
            const bool right = Sha256File(file) == e.sha256;
            EXPECT_EQ(right, smart || !e.HasTrait("fragmented")) << e.path;
            fragmented += e.HasTrait("fragmented");
        }
        EXPECT_EQ(fragmented, 2);
    }
    const Result help = Cli({"list", "--help"});
    EXPECT_NE(help.out.find("--smart"), std::string::npos) << help.out;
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
    EXPECT_EQ(facts[0]["serial"], "00000000C0FECD11");
}

}  // namespace
