// Where a recovery may write: never into a mounted file system of the source, by any route, and
// never two files under one name when recoveries share a destination folder.  Mounts need root
// and FUSE; without them the tests skip.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <future>
#include <map>
#include <set>

#include "cli_run.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using undelix::test::CliResult;
using undelix::test::JsonLines;
using undelix::test::ShellQuote;

namespace {

CliResult Cli(const std::vector<std::string>& args) { return undelix::test::RunTool(UNDELIX_CLI, args); }

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

std::string SkipReason() {
    if (::geteuid() != 0) return "mounting needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    return "";
}

// A loop device over (part of) an image; detached on destruction.
class Loop {
public:
    Loop(const fs::path& image, uint64_t offset = 0, uint64_t size = 0) {
        std::string cmd = "losetup -f --show";
        if (offset) cmd += " -o " + std::to_string(offset);
        if (size) cmd += " --sizelimit " + std::to_string(size);
        cmd += ' ';
        cmd += ShellQuote(image.string());
        cmd += " 2>/dev/null";
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[256] = {};
            if (std::fgets(buf, sizeof buf, p)) device_ = Trimmed(buf);
            ::pclose(p);
        }
    }
    ~Loop() {
        if (!device_.empty()) (void)std::system(("losetup -d " + ShellQuote(device_) + " 2>/dev/null").c_str());
    }
    const std::string& device() const { return device_; }

private:
    std::string device_;
};

// A FUSE mount made by `command` (the mount point last); unmounted on destruction.
class FuseMount {
public:
    FuseMount(const std::string& command, const fs::path& point) : point_(point) {
        fs::create_directories(point_);
        mounted_ = std::system((command + " " + ShellQuote(point_.string()) + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~FuseMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path point_;
    bool mounted_ = false;
};

void CopyFile(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The tool refuses, writes nothing and leaves the source's bytes as they were.
void ExpectRefused(const std::string& source, const fs::path& image, const fs::path& mountPoint) {
    const std::string before = Sha256File(image);
    const fs::path dest = mountPoint / "rescued";
    const CliResult r = Cli({"recover", source, "--all-deleted", "-o", dest.string()});
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("refusing to recover into " + dest.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mounted source volume (" + mountPoint.string() + ")"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(Sha256File(image), before);
}

TEST(Destination, AMountOfTheSourceIsRefusedByEveryRoute) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (!Have("ntfs-3g")) GTEST_SKIP() << "no ntfs-3g";
    TempDir dir;
    {
        SCOPED_TRACE("ntfs-3g on the image file itself, no loop device");
        const fs::path image = dir.path() / "ntfs-copy.img";
        CopyFile(FixtureImage("ntfs.img"), image);
        FuseMount mount("ntfs-3g " + ShellQuote(image.string()), dir.path() / "mnt1");
        if (!mount.Mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here";
        ExpectRefused(image.string(), image, dir.path() / "mnt1");
        // Through another name of the same file.
        const fs::path link = dir.path() / "other-name.img";
        fs::create_hard_link(image, link);
        ExpectRefused(link.string(), image, dir.path() / "mnt1");
    }
    {
        SCOPED_TRACE("a loop device at the partition's offset of a whole-disk image");
        const Manifest m = LoadManifest("part-mbr");
        const fs::path image = dir.path() / "disk-copy.img";
        CopyFile(FixtureImage("part-mbr.img"), image);
        const auto& part = m.partitions.at(1);
        ASSERT_EQ(part.fs, "NTFS");
        Loop loop(image, part.start, part.size);
        if (loop.device().empty()) GTEST_SKIP() << "no loop device";
        FuseMount mount("ntfs-3g " + ShellQuote(loop.device()), dir.path() / "mnt2");
        if (!mount.Mounted()) GTEST_SKIP() << "ntfs-3g cannot mount the loop device";
        ExpectRefused(image.string() + "@" + std::to_string(part.index), image, dir.path() / "mnt2");
        // The loop device is the source too, and so is the whole image seen as a disk.
        ExpectRefused(loop.device(), image, dir.path() / "mnt2");
    }
}

// Two recoveries of images with the same names into one folder, at once: every target a run
// reports as saved holds that run's bytes, no target is reported twice, and every reported
// file is there.
void RecoverTogether(const fs::path& dest, int rounds) {
    const Manifest a = LoadManifest("fat12"), b = LoadManifest("fat16");
    std::map<std::string, std::string> shaA, shaB;
    for (const auto& e : a.entries)
        if (!e.dir) shaA[e.path] = e.sha256;
    for (const auto& e : b.entries)
        if (!e.dir) shaB[e.path] = e.sha256;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path out = dest / ("r" + std::to_string(round));
        auto run = [&](const Manifest& m) {
            return Cli({"recover", m.ImagePath().string(), "--path", "/", "-r", "--all-files", "--json", "-q", "-o",
                        out.string()});
        };
        auto first = std::async(std::launch::async, run, std::cref(a));
        auto second = std::async(std::launch::async, run, std::cref(b));
        const CliResult ra = first.get(), rb = second.get();
        std::set<std::string> targets;
        size_t saved = 0;
        for (const auto& [r, sha] : {std::pair{&ra, &shaA}, std::pair{&rb, &shaB}}) {
            for (const json& rec : JsonLines(r->out)) {
                if (rec.contains("summary") || !rec.value("ok", false)) continue;
                ++saved;
                const std::string target = rec["target"];
                EXPECT_TRUE(targets.insert(target).second) << "reported twice: " << target;
                std::string path = rec["path"];
                if (path.size() > 3 && path[1] == ':') path.erase(0, 3);
                const auto want = sha->find(path);
                if (want == sha->end() || want->second.empty()) continue;  // deleted files may differ
                EXPECT_EQ(Sha256File(target), want->second) << target;
            }
            EXPECT_EQ(r->code, 0) << r->err;
        }
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file()) ++files;
        EXPECT_EQ(files, saved) << "files in the folder vs. files reported saved";
        EXPECT_GT(saved, 60u);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Destination, ConcurrentRecoveriesIntoOneFolderKeepEveryFile) {
    TempDir dir;
    RecoverTogether(dir.path(), 30);
}

// exFAT under FUSE has neither an atomic "no replace" rename nor hard links.
TEST(Destination, ConcurrentRecoveriesIntoAFuseExfatFolderKeepEveryFile) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (!Have("mkfs.exfat") || !Have("mount.exfat-fuse")) GTEST_SKIP() << "no exfatprogs or exfat-fuse";
    TempDir dir;
    const fs::path image = dir.path() / "stick.img";
    if (std::system(("truncate -s 96M " + ShellQuote(image.string()) + " && mkfs.exfat " + ShellQuote(image.string()) +
                     " >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "mkfs.exfat failed";
    Loop loop(image);  // exfat-fuse run as root wants a block device
    if (loop.device().empty()) GTEST_SKIP() << "no loop device";
    FuseMount mount("mount.exfat-fuse " + ShellQuote(loop.device()), dir.path() / "stick");
    if (!mount.Mounted()) GTEST_SKIP() << "exfat-fuse cannot mount here";
    RecoverTogether(dir.path() / "stick", 30);
}

// Exit codes and wording of a destination that cannot be written and of a folder asked for
// as a file.
TEST(Destination, AnUnwritableRootFailsAndTheLostFolderIsAFolder) {
    const std::string image = FixtureImage("ntfs.img").string();
    const CliResult r = Cli({"recover", image, "--all-deleted", "-o", "/proc/undelix-cannot-be-made/out"});
    EXPECT_EQ(r.code, 3) << r.err;  // a failure to write, not a usage error
    EXPECT_NE(r.err.find("cannot create /proc/undelix-cannot-be-made/out"), std::string::npos) << r.err;
    for (const char* fixture : {"ntfs.img", "fat16.img"}) {
        const CliResult cat = Cli({"cat", FixtureImage(fixture).string(), "--id", "-1"});
        EXPECT_EQ(cat.code, 1) << fixture << ": " << cat.err;
        EXPECT_NE(cat.err.find("is a folder"), std::string::npos) << fixture << ": " << cat.err;
    }
}

// exFAT cannot hold a ":" in a name (exfat-fuse answers ENOENT): streams go to "name_stream".
TEST(Destination, StreamsOntoAFuseExfatFolderUseTheFallbackName) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (!Have("mkfs.exfat") || !Have("mount.exfat-fuse")) GTEST_SKIP() << "no exfatprogs or exfat-fuse";
    TempDir dir;
    const fs::path image = dir.path() / "stick.img";
    if (std::system(("truncate -s 32M " + ShellQuote(image.string()) + " && mkfs.exfat " + ShellQuote(image.string()) +
                     " >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "mkfs.exfat failed";
    Loop loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device";
    FuseMount mount("mount.exfat-fuse " + ShellQuote(loop.device()), dir.path() / "stick");
    if (!mount.Mounted()) GTEST_SKIP() << "exfat-fuse cannot mount here";
    const Manifest m = LoadManifest("ntfs");
    const CliResult r = Cli({"recover", m.ImagePath().string(), "--path", "/Special", "-r", "--all-files", "--json", "-o",
                             (dir.path() / "stick").string()});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    const auto lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["renamed"].get<int64_t>(), 0) << "a stream's fallback name is no rename";
    for (const char* stream : {"notes", "thumbnail"}) {
        const ManifestEntry* e = m.Find("Special\\with-ads.txt:" + std::string(stream), stream);
        ASSERT_NE(e, nullptr);
        const fs::path saved = dir.path() / "stick" / (std::string("with-ads.txt_") + stream);
        ASSERT_TRUE(fs::exists(saved)) << r.out;
        EXPECT_EQ(Sha256File(saved), e->sha256);
    }
}

// A read-only destination: every file fails with the system's reason, and a folder that
// cannot be made counts the files it held, not one.
TEST(Destination, AReadOnlyDestinationFailsEveryFileItWouldHold) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
    TempDir dir;
    const fs::path ro = dir.path() / "ro";
    fs::create_directories(ro);
    if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    const Manifest m = LoadManifest("ntfs");
    int64_t files = 0;
    for (const auto& e : m.entries) files += !e.dir && e.stream.empty() && e.path.rfind("Documents\\", 0) == 0;
    const CliResult r = Cli({"recover", m.ImagePath().string(), "--path", "/Documents", "-r", "--all-files", "--json", "-o",
                             ro.string()});
    ::umount2(ro.c_str(), MNT_DETACH);
    EXPECT_EQ(r.code, 3) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["failed"].get<int64_t>(), files) << r.out;
    EXPECT_EQ(lines.back()["saved"].get<int64_t>(), 0);
    for (const auto& l : lines) {
        if (!l.contains("summary")) {
            EXPECT_EQ(l["error"], "Read-only file system") << l.dump();
        }
    }
}

}  // namespace
