/*
 * Implements the shared base of every volume reader: resolving an entry's data stream,
 * case-insensitive name masks, the date and flag filters, throttling, the host callbacks and raw
 * reads. OpenVolume drops any previous carved tree and device, then opens the drive and keeps its
 * source, which ReadBytes, MapBytes and the read-ahead helpers use until CloseVolume. During a
 * save, BeginRecycling turns ReportProgress into a running byte count over the whole entry, and
 * any "stop" answer stays latched in saveStopped_ until the next BeginRecycling. While a shared
 * deep-scan pass is reading, ReadBytes goes through that pass's blocks instead of the source.
 */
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

// Picks the first set source in the order FAT entry, NTFS attribute, carved file, and caches its
// stream; a null result is not cached, so the next call asks again.
ByteStream* EntryStream::Stream() {
    if (stream_) return stream_;
    if (fatEntry_) {
        stream_ = fatEntry_->DataStream();
    } else if (ntfsAttribute_) {
        stream_ = ntfsAttribute_->DataStream();
    } else if (carvedFile_) {
        stream_ = carvedFile_->DataStream();
    }
    return stream_;
}

namespace {

// Whole-name glob match; iterative with one backtrack point so no mask can blow the stack
// or take exponential time.
bool MatchOne(std::u16string_view name, std::u16string_view mask) {
    // n walks the name and m walks the mask; star_m/star_n remember the last '*' and the name
    // position it currently swallows up to. Example "abc" against "a*c": 'a' matches, '*' is
    // recorded, 'c' fails against 'b', the star then takes 'b', and 'c' matches.
    size_t n = 0, m = 0;
    size_t star_m = std::u16string_view::npos, star_n = 0;
    // Reads a bracket class starting at `at` and sets `next` just past its ']'. A ']' right after
    // '[' or '[!' is a member, not the end, and "a-]" keeps '-' literal. Example: "[!x]" with 'y'
    // gives hit=false, negate=true, so 1.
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
                // Ranges compare raw UTF-16 values; both the name and the mask are lower-cased
                // first, so bounds behave as lower case.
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
                // An unclosed '[' matches only a literal '['; any other failure falls through to
                // backtracking.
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
        // On a mismatch with no earlier '*' the name fails; otherwise that star absorbs one more
        // name character and matching resumes just after it.
        if (star_m == std::u16string_view::npos) return false;
        m = star_m + 1;
        n = ++star_n;
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    return m == mask.size();
}

// Process-wide, so one hook serves every CommonVolume.
MessagePumpHook g_pump = nullptr;
void* g_pump_user = nullptr;

// Milliseconds truncated to 32 bits, so the value wraps back to zero about every 49.7 days.
uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

MaskMatcher::MaskMatcher(std::u16string_view mask) {
    // Without ';' the whole mask is one part, even when empty; an empty part matches only an empty
    // name. With ';' the pieces are trimmed and empty ones dropped.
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
    // A part made only of '*' (e.g. "*" or "**") makes Matches accept every name without scanning.
    for (const auto& p : parts_)
        if (p.find_first_not_of(u'*') == std::u16string::npos && !p.empty()) all_ = true;
}

bool MaskMatcher::Matches(std::u16string_view name) const {
    if (all_) return true;
    // When no part survives, nothing matches.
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

// The names live in member strings so the record's c_str pointers stay valid for the object's
// lifetime.
CommonVolume::CommonVolume() {
    rootEntry_ = new _ItemData{};
    unknownFilesAndFolder_ = new _ItemData{};
    unknownName1_ = u"Unknown Files and Folders";
    unknownName2_ = u"Unknown Files and Folders";
    unknownFilesAndFolder_->strFileName = unknownName1_.c_str();
    unknownFilesAndFolder_->strFullPath = unknownName2_.c_str();
    unknownFilesAndFolder_->lEntryID = -1;
    unknownFilesAndFolder_->lEntryIDEx = 0;
}

CommonVolume::~CommonVolume() {
    // Only strTypeName is freed; strFileName and strFullPath point into member strings.
    FreeRecordText(unknownFilesAndFolder_);
    FreeRecordText(rootEntry_);
    delete unknownFilesAndFolder_;
    delete rootEntry_;
    CloseVolume();
}

int32_t CommonVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    extendedScan_ = extendedscan;
    undeleteSupport_ = undeletesupport;
    // The previous carved tree is dropped before the device closes. The first call closes handle
    // 0, which just returns 3.
    carved_.reset();
    CloseVolume();
    OpenVolumeHandle(volume_, drive);
    if (volume_ == kInvalidHandle) return 1;
    source_ = SourceForHandle(volume_);
    drive_ = drive;
    // E.g. drive u'E' gives "E:\".
    rootString_ = std::u16string(1, drive) + u":\\";
    return 0;
}

int32_t CommonVolume::CloseVolume() {
    const int32_t r = CloseVolumeHandle(volume_);
    source_.reset();
    // '\' marks "no drive open".
    drive_ = u'\\';
    return r;
}

std::string CommonVolume::ErrorToString(int32_t id) {
    switch (id) {
        case 0: return "No Error";
        case 1: return "Error opening volume.";
        case 2: return "Error opening MFT";
        case 3: return "Invalid Handle";
        case 8: return "MFT corrupt (sector fixup error)";
        case 9: return "Sector corrupt";
        // Any unlisted code gives an empty text.
        default: return {};
    }
}

void CommonVolume::DoSlowDown() {
    if (!doSlowDown_) return;
    uint32_t tick = TickCount();
    // The pump hook only runs when the tick happens to be a multiple of 10, so it is called on a
    // sample of calls, not all of them.
    if (tick % 10 == 0 && g_pump) g_pump(g_pump_user);
    tick = TickCount();
    // The difference is taken in both directions, so after a wrap the large gap still counts as
    // elapsed and triggers a sleep; with slowDownTick_ starting at 0, the first call normally
    // sleeps.
    const uint32_t diff = tick > slowDownTick_ ? tick - slowDownTick_ : slowDownTick_ - tick;
    // After more than 200 ms of work it sleeps 200 ms, so frequent callers run roughly half the
    // time.
    if (diff > 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        slowDownTick_ = TickCount();
    }
}

bool CommonVolume::ReportProgress(int32_t status, int64_t current, int64_t total) {
    // During a save, `current` is an increment. Example: BeginRecycling with 1000 bytes, then
    // calls with 300 and 200 report 300/1000 and 500/1000. The count grows even when no callback
    // is set.
    if (isRecycling_) {
        currentRecyclingRead_ += current;
        current = currentRecyclingRead_;
        total = totalRecyclingSize_;
    }
    if (!onProgressCallBack_) return false;
    const bool stop = onProgressCallBack_(status, currentData_.c_str(), current, total, callBackUserData_) != 0;
    if (stop && isRecycling_) saveStopped_ = true;
    return stop;
}

bool CommonVolume::ReportItem(PItemData item, int64_t current, int64_t total) {
    if (!onEnumerateCallback_) return false;
    return onEnumerateCallback_(item, current, total, callBackUserData_) != 0;
}

// Parses the mask anew on every call.
bool CommonVolume::MatchesMaskMulti(std::u16string_view AFileName, std::u16string_view AWildMask) {
    return MaskMatcher(AWildMask).Matches(AFileName);
}

bool CommonVolume::MatchesDate(int64_t createTime, int64_t alteredTime, int64_t readTime, const _EnumOptions& o) {
    int64_t t;
    switch (o.eDateType) {
        case dt_created: t = createTime; break;
        case dt_lastmodified: t = alteredTime; break;
        case dt_lastread: t = readTime; break;
        default: return false;
    }
    // Example: from 100 to 200 accepts 100 and 200, rejects 201.
    return o.lDateFrom <= t && t <= o.lDateTo;
}

bool CommonVolume::MatchesFlags(bool isdir, uint32_t fileflags, const _EnumOptions& o) {
    static constexpr struct {
        uint8_t flag;
        uint32_t bit;
    } kBits[] = {{ff_hidden, 0x2},       {ff_system, 0x4},       {ff_archiv, 0x20},  {ff_compressed, 0x800},
                 {ff_encrypted, 0x4000}, {ff_sparse, 0x200},     {ff_readonly, 0x1}};
    // Only the flags set in eCheckFlags are tested; each must agree with the file: e.g. checking
    // ff_hidden with it also set in eFileFlags accepts attributes 0x2 and rejects 0x0.
    if (o.eCheckFlags & ff_directory) {
        if (((o.eFileFlags & ff_directory) != 0) != isdir) return false;
    }
    for (const auto& b : kBits) {
        if (!(o.eCheckFlags & b.flag)) continue;
        if (((o.eFileFlags & b.flag) != 0) != ((fileflags & b.bit) != 0)) return false;
    }
    return true;
}

bool CommonVolume::ReadBytes(uint64_t offset, void* buf, size_t len) {
    // While the shared pass reads, the source is not used at all.
    if (FSharedPassReading) return FSharedPass->Blocks().ReadExact(offset, buf, len);
    return source_ && source_->ReadAt(offset, buf, len);
}

MappedBytes CommonVolume::MapBytes(uint64_t offset, size_t len) {
    return source_ ? source_->MapRange(offset, len) : MappedBytes();
}

void CommonVolume::AdviseSequential(uint64_t offset, uint64_t len) {
    if (source_) source_->AdviseSequential(offset, len);
}

uint64_t CommonVolume::ReadAheadWindow() const { return source_ ? source_->ReadAheadWindow() : 0; }

void CommonVolume::ReadAhead(uint64_t offset, uint64_t len) {
    if (source_) source_->ReadAhead(offset, len);
}

uint64_t CommonVolume::SourceSize() const { return source_ ? source_->Size() : 0; }

void CommonVolume::BeginRecycling(std::u16string_view fullPath, int64_t totalBytes) {
    currentData_ = std::u16string(fullPath);
    isRecycling_ = true;
    saveStopped_ = false;
    currentRecyclingRead_ = 0;
    totalRecyclingSize_ = totalBytes;
}

void CommonVolume::EndRecycling() { isRecycling_ = false; }

bool CommonVolume::ReportFileSaved(const std::filesystem::path& target, int64_t bytes, int64_t size) {
    if (ReportSaveOutcome(onProgressCallBack_, callBackUserData_, UNDELFS_PROGRESS_FILE_SAVED, target, currentData_, "",
                          bytes, size))
        saveStopped_ = true;
    // Returns the latched flag, so an earlier stop since BeginRecycling still reads as true.
    return saveStopped_;
}

bool CommonVolume::ReportFileFailed(const std::filesystem::path& target, std::string_view reason, int64_t bytes,
                                     int64_t size) {
    // Logged before the host is told, whatever the host answers.
    Log("save: " + ToUtf8(currentData_) + " -> " + target.string() + ": " + std::string(reason));
    if (ReportSaveOutcome(onProgressCallBack_, callBackUserData_, UNDELFS_PROGRESS_FILE_FAILED, target, currentData_,
                          reason, bytes, size))
        saveStopped_ = true;
    return saveStopped_;
}

}  // namespace undelix
