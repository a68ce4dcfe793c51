#include "common_volume.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "carve/carved_tree.h"
#include "carve/free_space_scan.h"
#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

TByteStream* TCommonStream::Stream() {
    if (FStream) return FStream;
    if (FFatEntry) {
        FStream = FFatEntry->DataStream();
    } else if (FNTFSAtribute) {
        FStream = FNTFSAtribute->DataStream();
    } else if (FCarvedFile) {
        FStream = FCarvedFile->DataStream();
    }
    return FStream;
}

namespace {

// Whole-name glob match; iterative with one backtrack point so no mask can blow the stack
// or take exponential time.
bool MatchOne(std::u16string_view name, std::u16string_view mask) {
    size_t n = 0, m = 0;
    size_t star_m = std::u16string_view::npos, star_n = 0;
    auto class_match = [&](size_t at, char16_t c, size_t& next) -> int {
        // Returns 1 match, 0 no match, -1 not a class (unclosed bracket).
        size_t i = at + 1;
        bool negate = false;
        if (i < mask.size() && mask[i] == u'!') {
            negate = true;
            ++i;
        }
        const size_t first = i;
        bool hit = false;
        while (i < mask.size() && (mask[i] != u']' || i == first)) {
            if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
                if (c >= mask[i] && c <= mask[i + 2]) hit = true;
                i += 3;
            } else {
                if (c == mask[i]) hit = true;
                ++i;
            }
        }
        if (i >= mask.size()) return -1;
        next = i + 1;
        return hit != negate ? 1 : 0;
    };
    while (n < name.size()) {
        if (m < mask.size()) {
            const char16_t mc = mask[m];
            if (mc == u'*') {
                star_m = m++;
                star_n = n;
                continue;
            }
            if (mc == u'?') {
                ++m;
                ++n;
                continue;
            }
            if (mc == u'[') {
                size_t next = 0;
                const int r = class_match(m, name[n], next);
                if (r == 1) {
                    m = next;
                    ++n;
                    continue;
                }
                if (r == -1 && name[n] == u'[') {
                    ++m;
                    ++n;
                    continue;
                }
            } else if (mc == name[n]) {
                ++m;
                ++n;
                continue;
            }
        }
        if (star_m == std::u16string_view::npos) return false;
        m = star_m + 1;
        n = ++star_n;
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    return m == mask.size();
}

MessagePumpHook g_pump = nullptr;
void* g_pump_user = nullptr;

uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

MaskMatcher::MaskMatcher(std::u16string_view mask) {
    if (mask.find(u';') == std::u16string_view::npos) {
        parts_.push_back(ToLower16(mask));
    } else {
        std::vector<std::u16string> pieces;
        SplitText(mask, u";", pieces);
        for (const auto& p : pieces) {
            const auto t = Trim16(p);
            if (!t.empty()) parts_.push_back(ToLower16(t));
        }
    }
    for (const auto& p : parts_)
        if (p.find_first_not_of(u'*') == std::u16string::npos && !p.empty()) all_ = true;
}

bool MaskMatcher::Matches(std::u16string_view name) const {
    if (all_) return true;
    if (parts_.empty()) return false;
    const std::u16string lower = ToLower16(name);
    for (const auto& p : parts_)
        if (MatchOne(lower, p)) return true;
    return false;
}

void SetMessagePumpHook(MessagePumpHook hook, void* user) {
    g_pump = hook;
    g_pump_user = user;
}

void FreeRecordText(_ItemData* item) {
    if (item && item->strTypeName) {
        std::free(item->strTypeName);
        item->strTypeName = nullptr;
    }
}

TCommonVolume::TCommonVolume() {
    FRootEntry = new _ItemData{};
    FUnknownFilesAndFolder = new _ItemData{};
    FUnknownName1 = u"Unknown Files and Folders";
    FUnknownName2 = u"Unknown Files and Folders";
    FUnknownFilesAndFolder->strFileName = FUnknownName1.c_str();
    FUnknownFilesAndFolder->strFullPath = FUnknownName2.c_str();
    FUnknownFilesAndFolder->lEntryID = -1;
    FUnknownFilesAndFolder->lEntryIDEx = 0;
}

TCommonVolume::~TCommonVolume() {
    FreeRecordText(FUnknownFilesAndFolder);
    FreeRecordText(FRootEntry);
    delete FUnknownFilesAndFolder;
    delete FRootEntry;
    CloseVolume();
}

int32_t TCommonVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    FExtendedScan = extendedscan;
    FUndeleteSupport = undeletesupport;
    FCarved.reset();
    CloseVolume();
    OpenVolumeHandle(FVolume, drive);
    if (FVolume == kInvalidHandle) return 1;
    FSource = SourceForHandle(FVolume);
    FDrive = drive;
    FRootString = std::u16string(1, drive) + u":\\";
    return 0;
}

int32_t TCommonVolume::CloseVolume() {
    const int32_t r = CloseVolumeHandle(FVolume);
    FSource.reset();
    FDrive = u'\\';
    return r;
}

std::string TCommonVolume::ErrorToString(int32_t id) {
    switch (id) {
        case 0: return "No Error";
        case 1: return "Error opening volume.";
        case 2: return "Error opening MFT";
        case 3: return "Invalid Handle";
        case 8: return "MFT corrupt (sector fixup error)";
        case 9: return "Sector corrupt";
        default: return {};
    }
}

void TCommonVolume::DoSlowDown() {
    if (!FDoSlowDown) return;
    uint32_t tick = TickCount();
    if (tick % 10 == 0 && g_pump) g_pump(g_pump_user);
    tick = TickCount();
    const uint32_t diff = tick > FSlowDownTick ? tick - FSlowDownTick : FSlowDownTick - tick;
    if (diff > 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FSlowDownTick = TickCount();
    }
}

bool TCommonVolume::ReportProgress(int32_t status, int64_t current, int64_t total) {
    if (FIsRecycling) {
        FCurrentRecylingRead += current;
        current = FCurrentRecylingRead;
        total = FTotalRecylingSize;
    }
    if (!FOnProgressCallBack) return false;
    const bool stop = FOnProgressCallBack(status, FCurrentData.c_str(), current, total, FCallBackUserData) != 0;
    if (stop && FIsRecycling) FSaveStopped = true;
    return stop;
}

bool TCommonVolume::ReportItem(PItemData item, int64_t current, int64_t total) {
    if (!FOnEnumerateCallback) return false;
    return FOnEnumerateCallback(item, current, total, FCallBackUserData) != 0;
}

bool TCommonVolume::MatchesMaskMulti(std::u16string_view AFileName, std::u16string_view AWildMask) {
    return MaskMatcher(AWildMask).Matches(AFileName);
}

bool TCommonVolume::MatchesDate(int64_t createTime, int64_t alteredTime, int64_t readTime, const _EnumOptions& o) {
    int64_t t;
    switch (o.eDateType) {
        case dt_created: t = createTime; break;
        case dt_lastmodified: t = alteredTime; break;
        case dt_lastread: t = readTime; break;
        default: return false;
    }
    return o.lDateFrom <= t && t <= o.lDateTo;
}

bool TCommonVolume::MatchesFlags(bool isdir, uint32_t fileflags, const _EnumOptions& o) {
    static constexpr struct {
        uint8_t flag;
        uint32_t bit;
    } kBits[] = {{ff_hidden, 0x2},       {ff_system, 0x4},       {ff_archiv, 0x20},  {ff_compressed, 0x800},
                 {ff_encrypted, 0x4000}, {ff_sparse, 0x200},     {ff_readonly, 0x1}};
    if (o.eCheckFlags & ff_directory) {
        if (((o.eFileFlags & ff_directory) != 0) != isdir) return false;
    }
    for (const auto& b : kBits) {
        if (!(o.eCheckFlags & b.flag)) continue;
        if (((o.eFileFlags & b.flag) != 0) != ((fileflags & b.bit) != 0)) return false;
    }
    return true;
}

bool TCommonVolume::ReadBytes(uint64_t offset, void* buf, size_t len) {
    if (FSharedPassReading) return FSharedPass->Blocks().ReadExact(offset, buf, len);
    return FSource && FSource->ReadAt(offset, buf, len);
}

MappedBytes TCommonVolume::MapBytes(uint64_t offset, size_t len) {
    return FSource ? FSource->MapRange(offset, len) : MappedBytes();
}

void TCommonVolume::AdviseSequential(uint64_t offset, uint64_t len) {
    if (FSource) FSource->AdviseSequential(offset, len);
}

uint64_t TCommonVolume::SourceSize() const { return FSource ? FSource->Size() : 0; }

void TCommonVolume::BeginRecycling(std::u16string_view fullPath, int64_t totalBytes) {
    FCurrentData = std::u16string(fullPath);
    FIsRecycling = true;
    FSaveStopped = false;
    FCurrentRecylingRead = 0;
    FTotalRecylingSize = totalBytes;
}

void TCommonVolume::EndRecycling() { FIsRecycling = false; }

bool TCommonVolume::ReportFileSaved(const std::filesystem::path& target, int64_t bytes, int64_t size) {
    if (ReportSaveOutcome(FOnProgressCallBack, FCallBackUserData, UNDELFS_PROGRESS_FILE_SAVED, target, FCurrentData, "",
                          bytes, size))
        FSaveStopped = true;
    return FSaveStopped;
}

bool TCommonVolume::ReportFileFailed(const std::filesystem::path& target, std::string_view reason, int64_t bytes,
                                     int64_t size) {
    Log("save: " + ToUtf8(FCurrentData) + " -> " + target.string() + ": " + std::string(reason));
    if (ReportSaveOutcome(FOnProgressCallBack, FCallBackUserData, UNDELFS_PROGRESS_FILE_FAILED, target, FCurrentData,
                          reason, bytes, size))
        FSaveStopped = true;
    return FSaveStopped;
}

}  // namespace undelix
