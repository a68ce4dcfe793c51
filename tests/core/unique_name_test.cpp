// Target names: never overwrite, never escape the destination folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "unique_name.h"

using namespace undelix;
namespace fs = std::filesystem;

namespace {

// Checks the helpers that pick and create output files and folders, each test inside a fresh
// per-process temporary folder. MakeUniqueFileName picks a free name, HostFile::CreateNew only
// ever creates a new file, and PartFile writes under a .part name that Commit renames to the final
// one. SafeHostName turns a UTF-16 name into a single host path component, and MakeChildFolder
// creates or reuses a subfolder. A taken name gets a counter in parentheses before its last
// extension. The fixture empties the folder before and after each test, so files left by an
// aborted run cannot change the names chosen.
class UniqueNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs in separate folders.
        dir_ = fs::temp_directory_path() / ("undelix-names-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the single byte x, so later reads can tell a file that already existed from one the
    // code wrote.
    void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    fs::path dir_;
};

TEST_F(UniqueNames, CandidatesFollowTheCounter) {
    // A free name comes back unchanged, parentheses and all.
    EXPECT_EQ(MakeUniqueFileName(dir_ / "(notes).txt"), dir_ / "(notes).txt");
    Touch("report.doc");
    Touch("report(1).doc");
    // With report.doc and report(1).doc taken, the counter moves on to 2.
    EXPECT_EQ(MakeUniqueFileName(dir_ / "report.doc"), dir_ / "report(2).doc");
    // An existing (1) is not read as a counter; a new one is appended after it.
    EXPECT_EQ(MakeUniqueFileName(dir_ / "report(1).doc"), dir_ / "report(1)(1).doc");
    Touch("README");
    EXPECT_EQ(MakeUniqueFileName(dir_ / "README"), dir_ / "README(1)");
    Touch("a.b.c");
    // Only the last extension is split off, so the counter goes before .c.
    EXPECT_EQ(MakeUniqueFileName(dir_ / "a.b.c"), dir_ / "a.b(1).c");
    fs::create_directory(dir_ / "folder.txt");  // a folder does not count as taken
    EXPECT_EQ(MakeUniqueFileName(dir_ / "folder.txt"), dir_ / "folder.txt");
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.txt");  // a dangling link does
    EXPECT_EQ(MakeUniqueFileName(dir_ / "link.txt"), dir_ / "link(1).txt");
}

TEST_F(UniqueNames, CreateNewNeverReplacesOrFollowsLinks) {
    Touch("taken.txt");
    std::string err;
    // An existing file makes CreateNew fail with a nonempty message.
    EXPECT_FALSE(HostFile::CreateNew(dir_ / "taken.txt", &err).Valid());
    EXPECT_FALSE(err.empty());
    fs::create_symlink(dir_ / "target.txt", dir_ / "trap.txt");
    // A dangling link is refused, and its target is not created through it.
    EXPECT_FALSE(HostFile::CreateNew(dir_ / "trap.txt").Valid());
    EXPECT_FALSE(fs::exists(dir_ / "target.txt"));
    auto f = HostFile::CreateNew(dir_ / "new.bin");
    ASSERT_TRUE(f.Valid());
    EXPECT_TRUE(f.Write("abc", 3));
    // Truncate extends the 3 written bytes to 10.
    EXPECT_TRUE(f.Truncate(10));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(fs::file_size(dir_ / "new.bin"), 10u);
}

std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(UniqueNames, PartFilesGetTheirNameOnlyWhenComplete) {
    std::string err;
    auto f = PartFile::Create(dir_, "photo.jpg", &err);
    ASSERT_TRUE(f.Valid()) << err;
    // Bytes go to the name plus .part until Commit.
    EXPECT_EQ(f.PartPath(), dir_ / "photo.jpg.part");
    ASSERT_TRUE(f.Write("abcd", 4, &err)) << err;
    EXPECT_FALSE(fs::exists(dir_ / "photo.jpg"));  // nothing under the final name yet
    // Commit renames the part file to the final name and returns that path.
    EXPECT_EQ(f.Commit(&err), dir_ / "photo.jpg") << err;
    EXPECT_FALSE(fs::exists(dir_ / "photo.jpg.part"));
    EXPECT_EQ(Read(dir_ / "photo.jpg"), "abcd");

    // Taken names are never replaced, a folder of the name included; a .part file an earlier
    // attempt left is never reused.
    fs::create_directory(dir_ / "notes.txt");
    Touch("notes(1).txt");
    Touch("notes.txt.part");
    auto g = PartFile::Create(dir_, "notes.txt", &err);
    ASSERT_TRUE(g.Valid()) << err;
    // notes.txt.part is taken, so the part name gets its own counter before .part.
    EXPECT_EQ(g.PartPath(), dir_ / "notes.txt(1).part");
    ASSERT_TRUE(g.Write("new", 3, &err));
    // notes.txt is a folder and notes(1).txt a file, so the final name takes the next free
    // counter, 2.
    EXPECT_EQ(g.Commit(&err), dir_ / "notes(2).txt") << err;
    EXPECT_EQ(Read(dir_ / "notes(1).txt"), "x");
    EXPECT_EQ(Read(dir_ / "notes.txt.part"), "x");
    EXPECT_EQ(Read(dir_ / "notes(2).txt"), "new");

    // A name at the host's limit still has room for the suffix.
    const std::string longest(255, 'n');
    auto h = PartFile::Create(dir_, longest, &err);
    ASSERT_TRUE(h.Valid()) << err;
    // 255 bytes plus .part would pass the limit, so the part name is shortened while Commit still
    // gives the full name.
    EXPECT_LE(h.PartPath().filename().string().size(), 255u);
    EXPECT_EQ(h.Commit(&err), dir_ / longest) << err;
}

TEST_F(UniqueNames, AnAbandonedPartFileKeepsItsBytes) {
    std::string err;
    auto some = PartFile::Create(dir_, "big.bin", &err);
    ASSERT_TRUE(some.Write("partial", 7, &err));
    EXPECT_EQ(some.Written(), 7u);
    // Abandon leaves the bytes under the .part name and returns that path.
    EXPECT_EQ(some.Abandon(), dir_ / "big.bin.part");
    EXPECT_EQ(Read(dir_ / "big.bin.part"), "partial");
    EXPECT_FALSE(fs::exists(dir_ / "big.bin"));
    // An empty one holds nothing worth keeping.
    auto none = PartFile::Create(dir_, "empty.bin", &err);
    EXPECT_EQ(none.Abandon(), fs::path());
    EXPECT_FALSE(fs::exists(dir_ / "empty.bin.part"));
    // A file that could not be made says why and names what it tried.
    auto missing = PartFile::Create(dir_ / "no-such-folder", "a.txt", &err);
    EXPECT_FALSE(missing.Valid());
    // The message is the system's text for the failed create.
    EXPECT_EQ(err, "No such file or directory");
    // PartPath names the attempted path even though creation failed.
    EXPECT_EQ(missing.PartPath(), dir_ / "no-such-folder" / "a.txt.part");
}

struct NameCase {
    std::u16string in;
    std::string out;
};

TEST(SafeHostName, OneHarmlessComponent) {
    const NameCase cases[] = {
        {u"report.doc", "report.doc"},
        {u"..", "_"},
        {u".", "_"},
        {u"", "_"},
        {u"Unknown Folder (37_1) ", "Unknown Folder (37_1)"},
        {u"notes. . .", "notes"},
        {u"  . ", "_"},
        {u"..hidden", "..hidden"},
        {u"../../etc/passwd", ".._.._etc_passwd"},
        {u"a\\b", "a_b"},
        {std::u16string(u"a\0b", 3), "a_b"},
        {u"tab\there\x1f", "tab_here_"},
        {u"Übersicht.txt", "Übersicht.txt"},
        {u"name:stream", "name:stream"},
    };
    // Dot names and the empty name become _, trailing blanks and dots are dropped, and slash,
    // backslash, NUL and control characters become _; colons and non-ASCII letters pass through as
    // UTF-8.
    for (const auto& c : cases) EXPECT_EQ(SafeHostName(c.in), c.out);

    // 300 ä take 600 bytes in UTF-8, so the name must be cut to 255 bytes while keeping .jpeg at
    // the end.
    const std::u16string longname = std::u16string(300, u'ä') + u".jpeg";
    const std::string s = SafeHostName(longname);
    EXPECT_LE(s.size(), 255u);
    EXPECT_EQ(s.substr(s.size() - 5), ".jpeg");
    EXPECT_EQ(s.find('/'), std::string::npos);

    // A cut that lands after a blank leaves none behind.
    const std::string cut = SafeHostName(std::u16string(254, u'a') + u" bcdef");
    // 254 a, a blank and bcdef make 260 bytes; cutting at 255 leaves a trailing blank, which is
    // trimmed, giving 254 a.
    EXPECT_EQ(cut, std::string(254, 'a'));
}

TEST_F(UniqueNames, ChildFolderStaysInside) {
    std::string err;
    // A name of .. is renamed and created directly inside dir_, never above it.
    const fs::path a = MakeChildFolder(dir_, u"..", &err);
    ASSERT_FALSE(a.empty()) << err;
    EXPECT_EQ(a.parent_path(), dir_);
    EXPECT_EQ(MakeChildFolder(dir_, u".."), a);  // an existing folder is reused
    Touch("plain");
    const fs::path b = MakeChildFolder(dir_, u"plain");
    // A file already named plain pushes the new folder to plain(1).
    EXPECT_EQ(b, dir_ / "plain(1)");
    EXPECT_TRUE(fs::is_directory(b));
}

}  // namespace
