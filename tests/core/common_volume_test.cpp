// The shared filters, result texts, progress accounting and open/close of the base reader.
#include <gtest/gtest.h>

#include "common_volume.h"
#include "text.h"

using namespace undelix;

namespace {

// The smallest concrete reader: only the base behaviour is under test.
class BareVolume : public CommonVolume {
public:
    // Each override returns a fixed neutral value so no file-system logic runs, and
    // StartEnumeration only clears the error code, so every result below comes from the base
    // class.
    bool isFolderEmpty(PItemData) override { return true; }
    bool HasDeletedChilds(PItemData) override { return false; }
    int32_t SubFolderCount(PItemData) override { return 0; }
    bool EntryIsIndirectChildOf(PItemData, int64_t, int64_t) override { return false; }
    void StartEnumeration(PEnumOptions, _EnumResult* r) override { r->errorcode = 0; }
    int64_t RecycleEntry(PItemData, const std::filesystem::path&, bool) override { return 0; }
    bool PathToID(std::u16string_view, int64_t&, int64_t&) override { return false; }
    using CommonVolume::BeginRecycling;
    using CommonVolume::EndRecycling;
};

// One table row: a file name, a mask, and whether MatchesMaskMulti is expected to accept the pair.
struct MaskCase {
    std::u16string name, mask;
    bool match;
};

// The rows expect case-insensitive matching (even for Ä against ä), ';'-separated lists whose
// parts are trimmed of spaces and tabs, '?' for exactly one character, and bracket sets with
// ranges and '!' negation. The long 'a…b' row must fail because the name has no 'c'.
TEST(MatchesMaskMulti, Table) {
    const MaskCase cases[] = {
        {u"Report.DOC", u"*.doc", true},
        {u"Report.DOC", u"*.txt; *.doc", true},
        {u"Report.DOC", u"*.txt;*.xls", false},
        {u"Report.DOC", u";;", false},                 // only empty parts
        {u"a.doc", u" *.doc", false},                 // a single mask is not trimmed
        {u"a.doc", u"x; \t*.doc\t ;y", true},          // list parts are
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"b1", u"[a-c]1", true},
        {u"d1", u"[a-c]1", false},
        {u"d1", u"[!a-c]1", true},
        {u"a1", u"[!a-c]1", false},
        {u"x", u"[xyz]", true},
        {u"[ab", u"[ab", true},                        // unclosed bracket matches itself
        {u"a", u"[ab", false},
        {u"ÄRGER.txt", u"ärger*", true},
        {u"anything", u"*", true},
        {u"", u"*", true},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
        {u"photo.jpeg", u"*.jp*g", true},
        {u"photo.jpeg.bak", u"*.jp*g", false},
    };
    // The streamed text names the failing name and mask, since the loop alone would not show which
    // row broke.
    for (const auto& c : cases)
        EXPECT_EQ(CommonVolume::MatchesMaskMulti(c.name, c.mask), c.match)
            << ToUtf8(c.name) << " vs '" << ToUtf8(c.mask) << "'";
}

// Zero-initialised options with only the size field set; a zero eCheckFlags means no flag is
// checked.
_EnumOptions Options() {
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    return o;
}

// With lDateFrom and lDateTo both 500, only a time of exactly 500 passes. The arguments are
// created, modified and read times, and eDateType picks which one is compared.
TEST(MatchesDate, BoundsInclusiveAndTypeSelectsTime) {
    auto o = Options();
    o.lDateFrom = o.lDateTo = 500;
    o.eDateType = dt_created;
    EXPECT_TRUE(CommonVolume::MatchesDate(500, 1, 2, o));
    // The created time 501 fails although both other times are 500, so only the selected time
    // counts.
    EXPECT_FALSE(CommonVolume::MatchesDate(501, 500, 500, o));
    o.eDateType = dt_lastmodified;
    EXPECT_TRUE(CommonVolume::MatchesDate(1, 500, 2, o));
    o.eDateType = dt_lastread;
    EXPECT_TRUE(CommonVolume::MatchesDate(1, 2, 500, o));
    EXPECT_FALSE(CommonVolume::MatchesDate(500, 500, 499, o));
    // An unknown date type rejects even times that match the bounds.
    o.eDateType = 7;
    EXPECT_FALSE(CommonVolume::MatchesDate(500, 500, 500, o));
}

TEST(MatchesFlags, CheckedFlagsMustAgree) {
    auto o = Options();
    EXPECT_TRUE(CommonVolume::MatchesFlags(true, 0xFFFF, o));  // nothing checked
    o.eCheckFlags = ff_readonly;
    o.eFileFlags = 0;
    // ff_readonly is checked and required clear. 0x21 differs from 0x20 only by 0x1, and only 0x21
    // fails.
    EXPECT_TRUE(CommonVolume::MatchesFlags(false, 0x20, o));
    EXPECT_FALSE(CommonVolume::MatchesFlags(false, 0x21, o));
    o.eCheckFlags = ff_directory | ff_hidden;
    o.eFileFlags = ff_directory;
    EXPECT_TRUE(CommonVolume::MatchesFlags(true, 0x10, o));
    // Directory state comes from the bool argument: the same 0x10 bits fail when it is false.
    EXPECT_FALSE(CommonVolume::MatchesFlags(false, 0x10, o));
    // Hidden is checked but not wanted, so adding 0x2 to 0x10 makes the entry fail.
    EXPECT_FALSE(CommonVolume::MatchesFlags(true, 0x12, o));
    o.eCheckFlags = ff_compressed | ff_sparse | ff_encrypted | ff_system | ff_archiv;
    o.eFileFlags = ff_compressed | ff_sparse | ff_encrypted | ff_system | ff_archiv;
    EXPECT_TRUE(CommonVolume::MatchesFlags(false, 0x800 | 0x200 | 0x4000 | 0x4 | 0x20, o));
    // Dropping 0x20 while ff_archiv is required makes the entry fail.
    EXPECT_FALSE(CommonVolume::MatchesFlags(false, 0x800 | 0x200 | 0x4000 | 0x4, o));
}

// Codes 0–3, 8 and 9 have texts; 10 and 20 give an empty string.
TEST(ErrorToString, KnownCodesOnly) {
    EXPECT_EQ(CommonVolume::ErrorToString(0), "No Error");
    EXPECT_EQ(CommonVolume::ErrorToString(1), "Error opening volume.");
    EXPECT_EQ(CommonVolume::ErrorToString(2), "Error opening MFT");
    EXPECT_EQ(CommonVolume::ErrorToString(3), "Invalid Handle");
    EXPECT_EQ(CommonVolume::ErrorToString(8), "MFT corrupt (sector fixup error)");
    EXPECT_EQ(CommonVolume::ErrorToString(9), "Sector corrupt");
    EXPECT_EQ(CommonVolume::ErrorToString(10), "");
    EXPECT_EQ(CommonVolume::ErrorToString(20), "");
}

TEST(CommonVolume, LifecycleOfHandleAndTopRecords) {
    BareVolume v;
    EXPECT_EQ(v.VolumeHandleValue(), 0);
    ASSERT_NE(v.UnknownFilesAndFolders(), nullptr);
    EXPECT_EQ(std::u16string(v.UnknownFilesAndFolders()->strFileName), u"Unknown Files and Folders");
    EXPECT_EQ(int64_t(v.UnknownFilesAndFolders()->lEntryID), -1);  // packed: read by value
    // Closing with nothing open returns 3, the code that reads "Invalid Handle".
    EXPECT_EQ(v.CloseVolume(), 3);  // nothing open
    EXPECT_EQ(v.Drive(), u'\\');
    // An unmapped letter returns 1 and leaves the handle at kInvalidHandle instead of 0.
    EXPECT_EQ(v.OpenVolume(u'R', false, true), 1);  // unmapped letter
    EXPECT_EQ(v.VolumeHandleValue(), kInvalidHandle);

    // A 1024-byte source: reading 16 bytes at 1000 ends at 1016 and succeeds, while at 1020 it
    // would end at 1036 and fails.
    std::vector<std::byte> bytes(1024, std::byte{0x5A});
    const char16_t d = MapDrive(OwnedMemorySource(bytes));
    ASSERT_NE(d, 0);
    // The two flags passed here come back from ExtendedScan and UndeleteSupport.
    EXPECT_EQ(v.OpenVolume(d, true, false), 0);
    EXPECT_TRUE(v.ExtendedScan());
    EXPECT_FALSE(v.UndeleteSupport());
    std::byte b[16];
    EXPECT_TRUE(v.ReadBytes(1000, b, 16));
    EXPECT_FALSE(v.ReadBytes(1020, b, 16));
    EXPECT_EQ(v.CloseVolume(), 0);
    EXPECT_EQ(v.Drive(), u'\\');
    // After closing, reads fail and the drive falls back to '\\'.
    EXPECT_FALSE(v.ReadBytes(0, b, 1));
    UnmapDrive(d);
}

// Records every callback call; setting stop makes the callback ask to cancel.
struct Seen {
    std::vector<std::tuple<int32_t, std::u16string, int64_t, int64_t>> calls;
    bool stop = false;
};

// A null data pointer is stored as an empty string; returning 1 asks the reader to stop.
uint8_t UNDELFS_CALL OnProgress(int32_t status, const char16_t* data, int64_t cur, int64_t total, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->calls.emplace_back(status, data ? data : u"", cur, total);
    return s->stop ? 1 : 0;
}

TEST(CommonVolume, ProgressAccumulatesWhileSaving) {
    BareVolume v;
    EXPECT_FALSE(v.ReportProgress(0, 1, 2));  // no callback: never stops
    Seen seen;
    v.SetOnProgressCallBack(OnProgress);
    v.SetCallBackUserData(&seen);
    EXPECT_FALSE(v.ReportProgress(1, 10, 100));
    // While recycling, the path replaces data, each current adds to a running sum (300, then 500),
    // and the total becomes the 1000 given here.
    v.BeginRecycling(u"C:\\a\\b.txt", 1000);
    v.ReportProgress(0, 300, 555);
    v.ReportProgress(0, 200, 555);
    v.EndRecycling();
    seen.stop = true;
    // The callback now returns 1, so ReportProgress reports a stop.
    EXPECT_TRUE(v.ReportProgress(0, 7, 8));
    ASSERT_EQ(seen.calls.size(), 4u);
    EXPECT_EQ(seen.calls[0], std::make_tuple(1, std::u16string(), int64_t{10}, int64_t{100}));
    EXPECT_EQ(seen.calls[1], std::make_tuple(0, std::u16string(u"C:\\a\\b.txt"), int64_t{300}, int64_t{1000}));
    EXPECT_EQ(seen.calls[2], std::make_tuple(0, std::u16string(u"C:\\a\\b.txt"), int64_t{500}, int64_t{1000}));
    EXPECT_EQ(std::get<2>(seen.calls[3]), 7);
}

}  // namespace
