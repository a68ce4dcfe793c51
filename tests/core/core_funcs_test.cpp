// Raw access, text splitting, time conversion and UTF conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "commonfs_funcs.h"
#include "text.h"

using namespace undelix;
namespace fs = std::filesystem;

namespace {

// Checks low-level helpers, one area per test: splitting UTF-16 text on a delimiter, opening,
// reading and closing volume handles by drive letter, byte windows over a source, FILETIME
// conversion to text and local time, and UTF-8/UTF-16 conversion with case mapping. Volumes are
// reached by mapping a file or memory source to a drive letter with MapDrive. The test closes any
// handle before calling UnmapDrive. Temporary images carry the process id in their name.
struct SplitCase {
    std::u16string text, delim;
    std::vector<std::u16string> pieces;
};

TEST(SplitText, PiecesKeepEmptyParts) {
    const SplitCase cases[] = {
        {u"a;;b", u";", {u"a", u"", u"b"}},
        {u"a;", u";", {u"a", u""}},
        {u"", u";", {}},
        {u"ab", u";;;", {u"ab"}},  // delimiter longer than the text
        {u";a", u";", {u"", u"a"}},
        {u"x--y--z", u"--", {u"x", u"y", u"z"}},
    };
    for (const auto& c : cases) {
        // The output starts with one entry, so the comparison proves SplitText appends after
        // existing content instead of clearing the vector; empty text adds nothing.
        std::vector<std::u16string> out{u"kept"};
        SplitText(c.text, c.delim, out);
        std::vector<std::u16string> expected{u"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << ToUtf8(c.text);
    }
}

TEST(Handles, CloseOfZeroOrInvalidIsInvalidHandle) {
    // Both the zero value and kInvalidHandle give code 3, and the handle, passed by reference, is
    // left as kInvalidHandle.
    for (VolumeHandle h : {VolumeHandle{0}, kInvalidHandle}) {
        EXPECT_EQ(CloseVolumeHandle(h), 3);
        EXPECT_EQ(h, kInvalidHandle);
    }
    // A letter with no mapped source gives code 1 and overwrites the stale value with
    // kInvalidHandle.
    VolumeHandle h = 1234;
    EXPECT_EQ(OpenVolumeHandle(h, u'Q'), 1);  // nothing mapped there
    EXPECT_EQ(h, kInvalidHandle);
    char buf[512];
    EXPECT_FALSE(ReadSectors(kInvalidHandle, 1, 512, 0, buf));
}

// A sparse image larger than 2^32 sectors: the byte position must be computed in 64 bits.
TEST(ReadSectors, PositionsBeyondFourGigaSectors) {
    const fs::path img = fs::temp_directory_path() / ("undelix-huge-" + std::to_string(::getpid()) + ".img");
    // Sector 2^32+5 lies at byte 2^41 + 2560; cutting the sector number to 32 bits would leave 5,
    // whose bytes hold "low" instead of the marker.
    const int64_t sector = (int64_t{1} << 32) + 5;
    const int fd = ::open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char marker[512];
    std::memset(marker, 0, sizeof marker);
    std::strcpy(marker, "sector 2^32+5");
    // Writing far past the end makes a sparse file where the host file system supports holes, so
    // the huge image takes little space.
    ASSERT_EQ(::pwrite(fd, marker, 512, sector * 512), 512);
    ASSERT_EQ(::pwrite(fd, "low", 3, 5 * 512), 3);  // what a 32-bit truncation would read
    ::close(fd);

    auto src = OpenFileSource(img);
    ASSERT_TRUE(src);
    const char16_t d = MapDrive(src);
    ASSERT_NE(d, 0);
    VolumeHandle h;
    ASSERT_EQ(OpenVolumeHandle(h, d), 0);
    char buf[512] = {};
    // The handle path and the by-letter path must both reach the marker.
    EXPECT_TRUE(ReadSectors(h, 1, 512, sector, buf));
    EXPECT_STREQ(buf, "sector 2^32+5");
    EXPECT_TRUE(ReadDriveSectors(d, 1, 512, sector, buf));
    EXPECT_STREQ(buf, "sector 2^32+5");
    // Past the end, and a read that would end past it, fail rather than return short data.
    EXPECT_FALSE(ReadSectors(h, 1, 512, sector + 1, buf));
    // Two sectors starting at the last one would end 512 bytes past the file.
    EXPECT_FALSE(ReadSectors(h, 2, 512, sector, buf));
    EXPECT_FALSE(ReadSectors(h, 1, 512, -1, buf));
    EXPECT_FALSE(ReadSectors(h, 1, 512, INT64_MAX, buf));  // position overflows
    // The handle is closed before UnmapDrive releases the letter.
    EXPECT_EQ(CloseVolumeHandle(h), 0);
    UnmapDrive(d);
    fs::remove(img);
}

TEST(Sources, WindowReadsOnlyItsRange) {
    std::vector<std::byte> bytes(4096);
    // Each 512-byte block holds its own index, 0 to 7, so one byte tells which block a read came
    // from.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i / 512);
    auto base = OwnedMemorySource(bytes);
    auto win = WindowSource(base, 1024, 1024);
    ASSERT_TRUE(win);
    std::byte b[512];
    // The window covers base bytes 1024 to 2047; offset 512 in it is base byte 1536, in block 3.
    ASSERT_TRUE(win->ReadAt(512, b, 512));
    EXPECT_EQ(b[0], std::byte{3});
    // 513 plus 512 ends at 1025, one byte past the window, so the whole read fails.
    EXPECT_FALSE(win->ReadAt(513, b, 512));
    // 4000 plus 200 runs past the 4096-byte base, so no window is made.
    EXPECT_FALSE(WindowSource(base, 4000, 200));
}

TEST(Time, FileTimeTextAndLocalConversion) {
    // 2021-03-04 05:06:07 UTC
    const int64_t ft = kFileTimeUnixEpoch + int64_t{1614834367} * 10000000;
    EXPECT_EQ(FileTimeToText(ft), "2021-03-04 05:06:07");
    // 1614834367 minus 1614816000 is 18367 s, exactly 5 h 6 min 7 s, so this is midnight and the
    // text drops the clock part.
    EXPECT_EQ(FileTimeToText(kFileTimeUnixEpoch + int64_t{1614816000} * 10000000), "2021-03-04");
    EXPECT_EQ(FileTimeToText(-5), "");
    ::setenv("TZ", "UTC-2", 1);
    ::tzset();
    // In POSIX TZ syntax UTC-2 is two hours ahead of UTC, so local time adds 2*3600*10^7 ticks.
    EXPECT_EQ(UtcFileTimeToLocal(ft), ft + int64_t{2} * 3600 * 10000000);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(UtcFileTimeToLocal(ft), ft);
    // A negative time passes through unchanged.
    EXPECT_EQ(UtcFileTimeToLocal(-1), -1);
}

TEST(Text, Utf16RoundTripAndRepair) {
    const std::u16string s = u"Übersicht — 日本 \U0001F600";
    EXPECT_EQ(ToUtf16(ToUtf8(s)), s);
    const std::u16string lone{u'a', char16_t(0xD800), u'b'};
    // A lone high surrogate becomes U+FFFD, three bytes in UTF-8, and the b after it survives.
    EXPECT_EQ(ToUtf8(lone), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    // ß has no single-letter upper case and stays as it is; ÿ maps to U+0178.
    EXPECT_EQ(ToUpper16(u"straße Ärger ÿ"), u"STRAßE ÄRGER \u0178");
    EXPECT_EQ(ToLower16(u"ПРИВЕТ ΑΒΓ"), u"привет αβγ");
}

}  // namespace
