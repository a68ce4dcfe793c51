// The MFT scan gives the same volume however it reads the MFT: one thread or two, mapped or
// read into buffers.  Every listing mode, every record handed out, the statistics and the log
// are compared on every NTFS fixture.
#include <gtest/gtest.h>

#ifdef UNDELIX_HAVE_TEST_SUPPORT

#include <cstdlib>
#include <sstream>

#include "fixtures.h"
#include "log.h"
#include "ntfs/ntfs_volume.h"
#include "opened_volume.h"
#include "platform/source.h"
#include "text.h"
#include "volume_walk.h"

using namespace undelix;
namespace fs = std::filesystem;

namespace {

// A source that can only be read, never mapped, as a block device.
class ReadOnlySource final : public VolumeSource {
public:
    explicit ReadOnlySource(std::shared_ptr<VolumeSource> base) : base_(std::move(base)) {}
    uint64_t Size() const override { return base_->Size(); }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override { return base_->ReadAt(offset, buf, len); }
    std::string Describe() const override { return base_->Describe(); }

private:
    std::shared_ptr<VolumeSource> base_;
};

// Sets the scan environment variables for one scope and removes both when it ends, so a later
// block starts with UNDELIX_SCAN_MAP unset even if an earlier block set it.
class ScanThreads {
public:
    explicit ScanThreads(const char* n, bool mapped = false) {
        ::setenv("UNDELIX_SCAN_THREADS", n, 1);
        // Without the flag the variable is left alone and stays unset, since the previous
        // ScanThreads destructor already removed it.
        if (mapped) ::setenv("UNDELIX_SCAN_MAP", "1", 1);
    }
    ~ScanThreads() {
        ::unsetenv("UNDELIX_SCAN_THREADS");
        ::unsetenv("UNDELIX_SCAN_MAP");
    }
};

// user must point to a std::vector<std::string>, and each log line is copied into it.
void KeepLine(const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(line); }

// A null string prints as "-", so every item line keeps the same number of fields.
std::string U8(const char16_t* s) { return s ? ToUtf8(std::u16string_view(s)) : std::string("-"); }

// Everything a caller can see of the opened volume, as text.
std::string Describe(std::shared_ptr<VolumeSource> source, TOnProgressCallback progress = nullptr,
                     void* user = nullptr) {
    std::vector<std::string> log;
    // The sink is installed before the volume is opened, so log lines from the open and the scan
    // are compared as well.
    SetLogSink(&KeepLine, &log);
    std::ostringstream out;
    {
        // The lambda sets the progress callback and its user data on the reader, so scan progress
        // reaches the caller's callback.
        test::OpenedVolume<NtfsVolume> o(std::move(source), false, [&](NtfsVolume& reader) {
            reader.SetOnProgressCallBack(progress);
            reader.SetCallBackUserData(user);
        });
        NtfsVolume& v = *o.volume;
        const int32_t code = o.openResult;
        // Progress is cleared before the walk, so the listing makes no calls into the test
        // callback and Steps counts only the scan.
        v.SetOnProgressCallBack(nullptr);
        const _EnumResult& s = v.Stats();
        out << "open " << code << " files " << s.itotalfiles << " folders " << s.itotalfolders << " deleted "
            << s.ideletedfiles << "/" << s.ideletedfolders << " records " << v.MFTRecordCount() << "\n";
        hostile::VolumeWalker walk(v);
        walk.EnumerateAllModes();
        // Each item becomes one line with its id pair, parent pair, directory and deleted flags as
        // 0/1, sizes, quality, flags, creation time, path and stream name.
        for (PItemData it : walk.Result().items)
            out << it->lEntryID << ":" << it->lEntryIDEx << " in " << it->lParentFolderID << ":"
                << it->lParentFolderIDEx << " " << int(it->bisDirectory) << int(it->bisDeleted) << " "
                << it->lStreamDataSize << " " << it->lFolderTotalSize << " q" << it->wQuality << " "
                << it->dwFileFlags << " " << it->lCreateTime << " " << U8(it->strFullPath) << " "
                << U8(it->strDataStreamName) << "\n";
        // The result codes of the enumeration calls are appended too, so a different status also
        // breaks equality.
        for (int32_t c : walk.Result().codes) out << c << " ";
    }
    // The sink is removed before the log is read, so no more lines are appended while iterating
    // and the sink does not outlive the vector.
    SetLogSink(nullptr, nullptr);
    for (const auto& line : log) out << "\nlog " << line;
    return out.str();
}

// Each .json fixture whose name contains "ntfs" names an image with the same stem; for example,
// ntfs-hugemft.json gives ntfs-hugemft.img. Sorting keeps the traces in a stable order.
std::vector<std::string> NtfsFixtures() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(test::FixtureDir())) {
        const std::string n = e.path().filename().string();
        if (e.path().extension() == ".json" && n.find("ntfs") != std::string::npos)
            names.push_back(e.path().stem().string() + ".img");
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(NtfsScanThreads, OneThreadTwoThreadsAndUnmappedReadsGiveTheSameVolume) {
    const auto images = NtfsFixtures();
    // Requiring at least ten images means an empty or misplaced fixture directory cannot pass
    // without any comparisons.
    ASSERT_GE(images.size(), 10u);
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        std::string one, two, mapped, unmappable;
        {
            ScanThreads t("1");
            one = Describe(OpenFileSource(test::FixtureImage(image)));
        }
        {
            ScanThreads t("2");
            two = Describe(OpenFileSource(test::FixtureImage(image)));
        }
        {
            ScanThreads t("2", true);
            mapped = Describe(OpenFileSource(test::FixtureImage(image)));
            // The same image, with mapping requested but reached only through ReadOnlySource, so
            // the scan has to read into buffers.
            unmappable = Describe(std::make_shared<ReadOnlySource>(OpenFileSource(test::FixtureImage(image))));
        }
        // This guards against the four descriptions matching only because each is almost empty.
        EXPECT_GT(one.size(), 40u);
        EXPECT_EQ(one, two);
        EXPECT_EQ(one, mapped);
        EXPECT_EQ(one, unmappable);
    }
}

namespace {
struct Steps {
    int calls = 0;
    // This large default means the callback never asks for a stop unless a test lowers it.
    int stopAt = 1 << 30;
    int64_t last = -1;
    bool backwards = false;
};
// Only status 1 is counted. The final (1, 1) report is exempt from the backwards check because it
// falls below earlier values. For example, with stopAt 30 the 30th call returns 1 and asks the
// scan to stop.
uint8_t CountSteps(int32_t status, const char16_t*, int64_t current, int64_t total, void* user) {
    auto* s = static_cast<Steps*>(user);
    if (status != 1) return 0;
    const bool final = current == 1 && total == 1;
    s->backwards = s->backwards || (!final && current < s->last);
    s->last = current;
    return ++s->calls >= s->stopAt;
}
}  // namespace

TEST(NtfsScanThreads, TwoThreadsReportEachPercentOnceAndStopOnCancel) {
    ScanThreads t("2");
    Steps all;
    Describe(OpenFileSource(test::FixtureImage("ntfs-hugemft.img")), &CountSteps, &all);
    EXPECT_FALSE(all.backwards);
    EXPECT_GE(all.calls, 2);
    EXPECT_LE(all.calls, 101);  // one per percent, and the final (1, 1)

    Steps cancel;
    cancel.stopAt = 30;
    const std::string d = Describe(OpenFileSource(test::FixtureImage("ntfs.img")), &CountSteps, &cancel);
    EXPECT_EQ(cancel.calls, 30) << "no call after the cancel";
    // A cancelled open still produces a description, and this checks that its printed open code is
    // 10.
    EXPECT_EQ(d.rfind("open 10 ", 0), 0u) << d.substr(0, 80);
}

#endif  // UNDELIX_HAVE_TEST_SUPPORT
