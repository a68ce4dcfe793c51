/*
 * Builds an in-memory tree of a FAT12, FAT16 or FAT32 volume's live and deleted directory entries,
 * and serves enumeration, data reads and saving from that tree. OpenVolume takes the geometry from
 * the drive info, limits it to what the source holds, reads the first FAT copy and builds a rank
 * table of used clusters. ScanDirectory then walks from the root, first along the directory chains
 * and then, if asked, as a deep scan of the data area; TakeEntry turns each record into a
 * TFatDirEntry that FNodes owns and FIndex keys by sector and offset. ComputeFolderFacts runs
 * last, and every later call finds an entry again through its lEntryID/lEntryIDEx pair.
 */
#include "fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

namespace {

// GetFatEntry maps every FAT12 and FAT16 end mark to this one value, so callers need a single
// compare for each width.
constexpr uint32_t kEndOfChain = 0x0FFFFFF8;
// IsValidCluster rejects any value at or above this, so free, reserved, bad and end values all end
// a chain walk.
constexpr uint32_t kReserved = 0x0FFFFFF0;  // 0x0FFFFFF0 and above: reserved, bad or end of chain
// Deep-scan reads: 2000 clusters, but never more than this in one buffer.
constexpr int64_t kDeepChunkMaxBytes = 4 << 20;
// Stream reads are cut into pieces of this size so progress (and cancel) stays responsive.
constexpr int64_t kReadPiece = 1 << 20;

// Both readers assemble the bytes one at a time, so `p` needs no alignment and the result does not
// depend on the host's byte order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The bytes are widened to uint32_t before shifting, so the top byte moves into bit 31 without any
// signed overflow.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Windows-1252, the code page short names are decoded with.
char16_t Cp1252(uint8_t b) {
    // Only bytes 0x80 to 0x9F go through this table; every other byte becomes the code point with
    // the same number.
    static constexpr char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Example: 0x80 reads k80[0]; 0x9F reads k80[31]; 0xA0 falls through unchanged.
    if (b >= 0x80 && b < 0xA0) return k80[b - 0x80];
    return static_cast<char16_t>(b);
}

// Decodes at most `n` bytes and stops early at a zero byte; the decoded text then passes through
// Trim16.
std::u16string DecodeShort(const uint8_t* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i) s.push_back(Cp1252(p[i]));
    return std::u16string(Trim16(s));
}

// Days from 1601-01-01 to the given civil date.
int64_t DaysSince1601(int y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so a leap day is always the last
    // day of its counting year.
    y -= m <= 2;
    // Floors the division for negative years, so each 400-year era starts at a multiple of 400.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the counting year that starts on March 1. For January (m=1): (153*10+2)/5 = 306, so
    // January 1 is day 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked value: 1980-01-01 gives y=1979, era=4, yoe=379, doy=306, doe=138732, and days1970 =
    // 584388 + 138732 - 719468 = 3652.
    const int64_t days1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return days1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// DOS date and time to a FILETIME without time-zone adjustment; 0 when either is invalid.
int64_t DosToFileTime(uint16_t date, uint16_t time) {
    // DOS date bits: day in 0-4, month in 5-8, years since 1980 in 9-15. DOS time bits: seconds/2
    // in 0-4, minutes in 5-10, hours in 11-15.
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F;
    const int year = 1980 + (date >> 9);
    const unsigned sec = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    // February is allowed 29 days here; the leap-year test below then rejects February 29 of any
    // other year.
    static constexpr unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || sec > 59)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return 0;
    // FILETIME counts 100-nanosecond units. Example: date 0x0021 and time 0 give 1980-01-01 00:00,
    // so 3652 + 134774 = 138426 days, 11960006400 seconds, times 10^7.
    const int64_t secs = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + sec;
    return secs * 10000000;
}

// Returns a prefix that is ready to have a name appended; an empty string becomes a single
// backslash.
std::u16string WithBackslash(const std::u16string& s) {
    if (!s.empty() && s.back() == u'\\') return s;
    return s + u'\\';
}

// Rotates the sum right by one bit and adds each of the 11 raw name bytes. Every long-name part
// stores this value at byte 13, and ReadLongFileName compares it against that byte.
uint8_t ShortNameChecksum(const uint8_t* raw) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
    return sum;
}

// Looks only at the 8-byte base of the name, decoded and trimmed; ScanDirectory skips "." and ".."
// so a folder never becomes its own child.
bool IsDotName(const uint8_t* raw) {
    const std::u16string base = DecodeShort(raw, 8);
    return base == u"." || base == u"..";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TFatDirEntry

TFatDirEntry::TFatDirEntry(TFATVolume* volume) : FVolume(volume) { FCommonStream.SetFatEntry(this); }

// FData's record text goes to FreeRecordText before the unique_ptr releases the record itself.
TFatDirEntry::~TFatDirEntry() {
    if (FData) FreeRecordText(FData.get());
}

// Created on first use and owned by the entry, so each call returns the same stream, and its chain
// count and cursor persist across reads.
TFATDataStream* TFatDirEntry::Stream() {
    if (!FStream) FStream = std::make_unique<TFATDataStream>(this);
    return FStream.get();
}

// Created on first use; FillItemData refills it each time the entry is reported.
_ItemData* TFatDirEntry::Data() {
    if (!FData) FData = std::make_unique<_ItemData>();
    return FData.get();
}

// The parent's full path; the root, which has no parent, gets a function-static empty string, so
// the returned reference outlives the call.
const std::u16string& TFatDirEntry::Folder() const {
    static const std::u16string kNone;
    return FParentDirEntry ? FParentDirEntry->FFullPath : kNone;
}

// A live entry always rates 100. A deleted one rates the percentage of the clusters its size
// needs, counted from its start cluster, that the FAT marks free.
void TFatDirEntry::CalculateQuality() {
    if (!FisDeleted) {
        FQuality = 100;
        return;
    }
    const TFATVolume& v = *FVolume;
    const int64_t bpc = v.FBytesPerCluster;
    // The start cluster is derived from FStartSector. A first cluster of 0 maps below 2, and the
    // check below then rates such a file 0.
    const int64_t c = v.SectorToCluster(FStartSector);
    int64_t n = bpc > 0 ? (FFilesize + bpc - 1) / bpc : 0;
    const int64_t end = v.FClusterCount + 2;  // one past the last data cluster
    if (c < 2 || c >= end) {
        FQuality = 0;
        return;
    }
    // The run is cut at the end of the data area, so a size larger than the volume rates only the
    // clusters that exist.
    if (c + n > end) n = end - c;
    // A zero-size file needs no cluster, so n is 0 and the file rates 0.
    if (n <= 0) {
        FQuality = 0;
        return;
    }
    const int64_t used = v.UsedClusters(c, c + n);
    // Example: 4096-byte clusters and a size of 10000 give n=3; with 1 of the 3 clusters in use,
    // 2/3*100 rounds to 67.
    FQuality = static_cast<int32_t>(std::nearbyint(static_cast<double>(n - used) / static_cast<double>(n) * 100.0));
}

// ---------------------------------------------------------------------------------------------
// TFATDataStream

int64_t TFATDataStream::Size() const { return FEntry->FFilesize; }

// Sets the position without checks; a negative position or one at or past the end makes Read
// return 0.
int64_t TFATDataStream::Seek(int64_t offset, SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::Begin: FPosition = offset; break;
        case SeekOrigin::Current: FPosition += offset; break;
        case SeekOrigin::End: FPosition = FEntry->FFilesize + offset; break;
    }
    return FPosition;
}

// FFailed covers this call only; it is set only when the progress callback asks to stop.
int64_t TFATDataStream::Read(void* buffer, int64_t count) {
    FFailed = false;
    const int64_t p = FPosition;
    if (p < 0 || count <= 0 || !buffer) return 0;
    int64_t b = FEntry->FFilesize - p;
    if (b <= 0) return 0;
    b = std::min(b, count);
    TFATVolume& v = *FEntry->FVolume;
    auto* dst = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    if (FEntry->FisDeleted) {
        // A deleted file's chain is gone: its data is taken as the sectors after its first cluster.
        const int64_t base = FEntry->FStartSector * int64_t{v.FBytesPerSector};
        while (got < b) {
            // Cut into pieces of kReadPiece, so ReportProgress runs at least once per piece even
            // on a large file.
            const int64_t want = std::min(b - got, kReadPiece);
            const int64_t n = static_cast<int64_t>(v.ReadVolume(base + p + got, dst + got, static_cast<size_t>(want)));
            got += n;
            // A true answer from ReportProgress means stop; the read ends and keeps the bytes it
            // already has.
            if (n > 0 && v.ReportProgress(0, n, n)) {
                FFailed = true;
                break;
            }
            // ReadVolume fills unreadable sectors with zeros, so it returns short only at the end
            // of the volume, and the loop stops there.
            if (n < want) break;
        }
    } else {
        // A live file follows its FAT chain instead; ReadChain also limits the read to the
        // clusters that chain really holds.
        got = ReadChain(dst, p, b);
    }
    FPosition += got;
    return got;
}

// Walks at most as many clusters as the size needs. It stops at the first value outside the data
// area (end mark, free, reserved) or at the first cluster seen twice. ReadChain caches the result
// in FChainClusters.
int64_t TFATDataStream::CountChain() const {
    const TFATVolume& v = *FEntry->FVolume;
    const int64_t bpc = v.FBytesPerCluster;
    const int64_t needed = bpc > 0 ? (FEntry->FFilesize + bpc - 1) / bpc : 0;
    std::vector<uint64_t> seen(static_cast<size_t>((v.FClusterCount + 2) / 64 + 1), 0);
    int64_t n = 0;
    // IsValidCluster keeps `c` at or below FClusterCount+1, so `c / 64` is always an index into
    // `seen`.
    for (uint32_t c = FEntry->FFirstCluster; n < needed && v.IsValidCluster(c); c = v.GetFatEntry(c)) {
        uint64_t& word = seen[c / 64];
        const uint64_t bit = uint64_t{1} << (c % 64);
        if (word & bit) {
            Log("FAT: the chain of " + ToUtf8(FEntry->FFullPath) + " loops at cluster " + std::to_string(c));
            break;
        }
        word |= bit;
        ++n;
    }
    return n;
}

// Finds the cluster that holds `pos`, reusing the saved cursor when possible, and then reads runs
// of clusters that are adjacent on disk. Example with 4096-byte clusters and chain 10→11→12→20,
// pos 6000, count 10000: idx=1, off=1904, and c=11. The run grows to 11-12 (12 is followed by 20),
// so 6288 bytes are read from cluster 11 at offset 1904; then c=20, idx=3, off=0.
int64_t TFATDataStream::ReadChain(uint8_t* dst, int64_t pos, int64_t count) {
    TFATVolume& v = *FEntry->FVolume;
    const int64_t bpc = v.FBytesPerCluster;
    if (bpc <= 0) return 0;
    if (FChainClusters < 0) FChainClusters = CountChain();
    // Only the clusters of the chain up to its end or its first repeat are the file's.
    count = std::min(count, FChainClusters * bpc - pos);
    if (count <= 0) return 0;
    int64_t idx = pos / bpc;
    int64_t off = pos % bpc;
    int64_t ci = 0;
    uint32_t c = FEntry->FFirstCluster;
    // The cursor is reused only for reads at or after its index; a backward seek walks again from
    // the first cluster.
    if (FCursorIndex >= 0 && FCursorIndex <= idx) {
        ci = FCursorIndex;
        c = FCursorCluster;
    }
    while (ci < idx) {
        // The chain ends before the asked position, so there is nothing to read.
        if (!v.IsValidCluster(c)) return 0;
        c = v.GetFatEntry(c);
        ++ci;
    }
    int64_t done = 0;
    while (done < count && v.IsValidCluster(c)) {
        const int64_t want = std::min(count - done, kReadPiece);
        // Coalesce clusters that follow each other on disk into one read.
        const uint32_t first = c;
        int64_t len = 1;
        // The run grows while it is still shorter than the bytes wanted and the next FAT entry is
        // the next cluster on disk.
        while (len * bpc - off < want) {
            const uint32_t n = v.GetFatEntry(c);
            if (n != c + 1 || !v.IsValidCluster(n)) break;
            c = n;
            ++len;
        }
        const int64_t bytes = std::min(len * bpc - off, want);
        const int64_t at = v.ClusterToSector(first) * int64_t{v.FBytesPerSector} + off;
        const int64_t n = static_cast<int64_t>(v.ReadVolume(at, dst + done, static_cast<size_t>(bytes)));
        done += n;
        // After this step, `c` is the last cluster of the run and `idx` is its chain index; the
        // cursor saved below relies on that pairing.
        idx += len - 1;
        if (n < bytes) break;
        if (off + bytes == len * bpc) {
            c = v.GetFatEntry(c);
            ++idx;
            off = 0;
        } else {
            // The read ended inside cluster `c`. Example: off 0, want 5000, two clusters of 4096
            // in the run: the new off is 0+5000-4096 = 904 within the second cluster.
            off = off + bytes - (len - 1) * bpc;
        }
        if (v.ReportProgress(0, n, n)) {
            FFailed = true;
            break;
        }
    }
    // The saved pair always names one chain cluster and its index, even when the loop stopped on a
    // short read or at the end of the chain.
    FCursorIndex = idx;
    FCursorCluster = c;
    return done;
}

// ---------------------------------------------------------------------------------------------
// TFATVolume: geometry and low-level services

TFATVolume::TFATVolume() { Clear(); }

// FIndex holds non-owning pointers to nodes that FNodes owns, so it is emptied first.
TFATVolume::~TFATVolume() {
    FIndex.clear();
    FNodes.clear();
}

// After each Clear, FNodes[0] is a fresh root, and FRootDir points to it until the next Clear.
void TFATVolume::Clear() {
    FIndex.clear();
    FNodes.clear();
    FNodes.push_back(std::make_unique<TFatDirEntry>(this));
    FRootDir = FNodes.back().get();
    FRootDir->FisDirectory = true;
    FRootDir->FDirect = true;
    FMainFat.clear();
    FUsedBits.clear();
    FUsedRank.clear();
    FUsedEntries = 0;
    FBitmap.clear();
    FTotalCount = 0;
    FisDeepScanning = false;
    FScanCancelled = false;
    FLastReportSector = 0;
    FSectorCount = 0;
    FClusterCount = 0;
    FBytesPerSector = 0;
    FBytesPerCluster = 0;
    FFatType = dfst_UNKNOWN;
}

// Returns 0x0FFFFFFF for a negative cluster, for an entry beyond the loaded FAT bytes, or for an
// unknown FAT type, so callers treat all of these as the end of a chain.
uint32_t TFATVolume::GetFatEntry(int64_t cluster) const {
    if (cluster < 0) return 0x0FFFFFFF;
    const uint64_t c = static_cast<uint64_t>(cluster);
    const uint8_t* fat = FMainFat.data();
    const size_t size = FMainFat.size();
    switch (FFatType) {
        case dfst_FAT12: {
            // FAT12 entries are 12 bits, so entry c starts at byte c*1.5. Example: cluster 2 reads
            // bytes 3-4 and keeps the low 12 bits; cluster 3 reads bytes 4-5 and keeps the high 12
            // bits.
            const uint64_t off = c + c / 2;
            if (off + 2 > size) return 0x0FFFFFFF;
            uint32_t v = Le16(fat + off);
            v = (c & 1) ? (v >> 4) : (v & 0x0FFF);
            if (v >= 0xFF8) return kEndOfChain;
            // FAT12 and FAT16 reserved and bad values map onto the FAT32 range with their low
            // nibble kept, so later checks against kReserved work for all widths.
            if (v >= 0xFF0) return 0x0FFFFFF0 | (v & 0xF);
            return v;
        }
        case dfst_FAT16: {
            const uint64_t off = c * 2;
            if (off + 2 > size) return 0x0FFFFFFF;
            const uint32_t v = Le16(fat + off);
            if (v >= 0xFFF8) return kEndOfChain;
            if (v >= 0xFFF0) return 0x0FFFFFF0 | (v & 0xF);
            return v;
        }
        case dfst_FAT32: {
            const uint64_t off = c * 4;
            if (off + 4 > size) return 0x0FFFFFFF;
            // The top 4 bits of a FAT32 entry are masked off, so only the 28 low bits count.
            return Le32(fat + off) & 0x0FFFFFFF;
        }
        default: return 0x0FFFFFFF;
    }
}

// The data area starts with cluster 2. Example: 8 sectors per cluster and a first data sector of
// 2048 put cluster 5 at sector 2072.
int64_t TFATVolume::ClusterToSector(int64_t cluster) const {
    return (cluster - 2) * FSectorsperCluster + FFirstDataSector;
}

int64_t TFATVolume::SectorToCluster(int64_t sector) const {
    if (FSectorsperCluster <= 0) return 0;
    const int64_t rel = sector - FFirstDataSector;
    // Floor division, so a sector before the data area gives a cluster below 2.
    const int64_t q = rel / FSectorsperCluster - ((rel % FSectorsperCluster) < 0 ? 1 : 0);
    return q + 2;
}

// Data clusters are numbered 2 through FClusterCount+1; values from kReserved up are never data
// clusters, whatever the count.
bool TFATVolume::IsValidCluster(int64_t cluster) const {
    return cluster >= 2 && cluster <= FClusterCount + 1 && cluster < kReserved;
}

// Counts the used clusters below `k` from the rank of k's word plus the set bits below k within
// that word. `k` may be at most FUsedEntries, which the word count in BuildUsedTable leaves room
// for.
int64_t TFATVolume::UsedBelow(int64_t k) const {
    const uint64_t word = static_cast<uint64_t>(k) / 64;
    const uint64_t below = (uint64_t{1} << (k % 64)) - 1;
    return int64_t{FUsedRank[word]} + std::popcount(FUsedBits[word] & below);
}

// Counts used clusters in [from, to). Any part of the range outside the loaded table counts as
// used. Example: FUsedEntries 100, range 98 to 103: the clusters in [98,100) come from the bits,
// and the 3 clusters past the table are added as used.
int64_t TFATVolume::UsedClusters(int64_t from, int64_t to) const {
    // Clusters outside the table (beyond the FAT copy) count as used.
    const int64_t a = std::clamp<int64_t>(from, 0, FUsedEntries), b = std::clamp<int64_t>(to, 0, FUsedEntries);
    int64_t used = b > a ? UsedBelow(b) - UsedBelow(a) : 0;
    used += (to - from) - std::max<int64_t>(b - a, 0);
    return used;
}

void TFATVolume::BuildUsedTable() {
    // Per cluster: in use when its FAT value is not 0.  An end-of-chain mark is the last cluster
    // of a live file, whichever of the end values the FAT holds.
    size_t entries = 0;
    // FAT12 packs two entries into three bytes, so the byte count gives size*2/3 entries.
    switch (FFatType) {
        case dfst_FAT12: entries = FMainFat.size() * 2 / 3; break;
        case dfst_FAT16: entries = FMainFat.size() / 2; break;
        case dfst_FAT32: entries = FMainFat.size() / 4; break;
        default: break;
    }
    // Entries beyond the clamped cluster count are left out, so the table follows the source and
    // not the FAT's own length.
    entries = std::min<size_t>(entries, static_cast<size_t>(FClusterCount + 2));
    FUsedEntries = static_cast<int64_t>(entries);
    // One spare word, so UsedBelow(FUsedEntries) still indexes inside both arrays.
    const size_t words = entries / 64 + 1;
    FUsedBits.assign(words, 0);
    FUsedRank.assign(words, 0);
    for (size_t k = 0; k < entries; ++k)
        if (GetFatEntry(static_cast<int64_t>(k)) != 0) FUsedBits[k / 64] |= uint64_t{1} << (k % 64);
    // FUsedRank[w] counts the set bits in all words before w, so any count is one rank lookup plus
    // one popcount.
    for (size_t w = 1; w < words; ++w) FUsedRank[w] = FUsedRank[w - 1] + static_cast<uint32_t>(std::popcount(FUsedBits[w - 1]));
}

// A sector outside the bitmap counts as visited, so the walk skips it. OpenVolume frees the bitmap
// after the scan, and from then on every sector counts as visited.
bool TFATVolume::IsSectorVisited(int64_t sector) const {
    if (sector < 0) return true;
    const uint64_t byte = static_cast<uint64_t>(sector) / 8;
    if (byte >= FBitmap.size()) return true;
    return (FBitmap[byte] >> (sector % 8)) & 1;
}

void TFATVolume::MarkSectorVisited(int64_t sector) {
    if (sector < 0) return;
    const uint64_t byte = static_cast<uint64_t>(sector) / 8;
    if (byte < FBitmap.size()) FBitmap[byte] |= static_cast<uint8_t>(1u << (sector % 8));
}

// Clamps the read to FSectorCount. It returns 0 for an offset outside the volume and otherwise the
// clamped length, with zeros in place of sectors that fail; one log line is written per call.
size_t TFATVolume::ReadVolume(int64_t offset, uint8_t* dst, size_t len) {
    const int64_t end = FSectorCount * int64_t{FBytesPerSector};
    if (offset < 0 || offset >= end || len == 0) return 0;
    len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), end - offset));
    if (ReadBytes(static_cast<uint64_t>(offset), dst, len)) return len;
    // Something in the range failed: retry sector by sector, zeros where a sector cannot be read.
    const int64_t bps = FBytesPerSector;
    int64_t pos = offset;
    size_t done = 0;
    bool logged = false;
    while (done < len) {
        // The first piece only reaches the end of its sector. Example: pos 1000 with 512-byte
        // sectors gives a sector end of 1024 and a 24-byte piece; later pieces are whole sectors.
        const int64_t sectorEnd = (pos / bps + 1) * bps;
        const size_t piece = static_cast<size_t>(std::min<int64_t>(sectorEnd - pos, static_cast<int64_t>(len - done)));
        if (!ReadBytes(static_cast<uint64_t>(pos), dst + done, piece)) {
            std::memset(dst + done, 0, piece);
            if (!logged) Log("FAT: unreadable sector at byte " + std::to_string(pos) + ", read as zeros");
            logged = true;
        }
        done += piece;
        pos += static_cast<int64_t>(piece);
    }
    return len;
}

// Offset -1 stands for the root, which OpenVolume registers under its start sector. Only offsets
// from 0 to 0xFFFF are looked up in FIndex.
TFatDirEntry* TFATVolume::GetEntryBySectorOffset(int64_t sector, int32_t offset) const {
    if (offset == -1) return sector == FRootDir->FEntrySector ? FRootDir : nullptr;
    if (offset < 0 || offset > 0xFFFF || sector < 0) return nullptr;
    const auto it = FIndex.find(Key(sector, offset));
    return it == FIndex.end() ? nullptr : it->second;
}

// lEntryIDEx is narrowed to int32_t, so the root's -1 reaches GetEntryBySectorOffset unchanged.
TFatDirEntry* TFATVolume::Locate(PItemData entry) const {
    if (!entry) return nullptr;
    return GetEntryBySectorOffset(entry->lEntryID, static_cast<int32_t>(entry->lEntryIDEx));
}

// ---------------------------------------------------------------------------------------------
// Open and directory walk

int32_t TFATVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    // Returns 1 only when the base open fails. A drive that is not FAT, or that has a zero
    // geometry field, returns 0 with a tree that holds only the root.
    FStats = {};
    Clear();
    FDriveInfo.reset();
    if (TCommonVolume::OpenVolume(drive, extendedscan, undeletesupport) != 0 || FVolume == kInvalidHandle) return 1;
    FDriveInfo = std::make_unique<TDriveInfo>(drive);
    const TFATInfos* fi = FDriveInfo->FATInfos();
    const TDriveFSType kind = FDriveInfo->DriveFSType();
    if (!fi || (kind != dfst_FAT12 && kind != dfst_FAT16 && kind != dfst_FAT32) || fi->BytesPerSector() == 0 ||
        fi->SectorsPerCluster() == 0)
        return 0;

    FFatType = kind;
    FBytesPerSector = fi->BytesPerSector();
    FSectorsperCluster = fi->SectorsPerCluster();
    FBytesPerCluster = fi->BytesPerClusterFull();
    FClusterCount = fi->ClusterCount();
    FFirstDataSector = fi->FirstdataSector();
    FRootDirStartSector = fi->RootDirStartSector();
    FRootDirSectorCount = fi->RootDirSectorCount();
    // Nothing lies beyond the source: a boot sector that claims more sectors gets no more.
    const int64_t sourceSectors = static_cast<int64_t>(SourceSize() / FBytesPerSector);
    FSectorCount = std::min<int64_t>(fi->SectorCount(), sourceSectors);
    // Nor more clusters than those sectors hold: the FAT copy and every table sized from the
    // cluster count follow the source, not the claim.
    const int64_t sourceClusters =
        FSectorCount > FFirstDataSector && FSectorsperCluster > 0 ? (FSectorCount - FFirstDataSector) / FSectorsperCluster : 0;
    // Clamped after FSectorCount, because the FAT size, the used table and CountChain's bitset all
    // size themselves from FClusterCount.
    FClusterCount = std::min<int64_t>(FClusterCount, sourceClusters);

    // First FAT copy, only as much as the clusters need.
    uint64_t needed = 0;
    const uint64_t entries = static_cast<uint64_t>(FClusterCount) + 2;
    switch (kind) {
        // FAT12 needs 1.5 bytes per entry plus 2, so the 16-bit read of the last entry stays
        // inside the buffer. Example: 1000 clusters give 1002 entries and 1505 bytes, which round
        // up to 1536 with 512-byte sectors.
        case dfst_FAT12: needed = entries + entries / 2 + 2; break;
        case dfst_FAT16: needed = entries * 2; break;
        default: needed = entries * 4; break;
    }
    needed = (needed + FBytesPerSector - 1) / FBytesPerSector * FBytesPerSector;
    const uint64_t fatPos = uint64_t{fi->ReservedSectors()} * FBytesPerSector;
    // The smallest of the FAT's stated size, the bytes the clusters need, and what the source
    // holds after the FAT's start.
    const uint64_t fatBytes = std::min({uint64_t{fi->SectorsofFAT()} * FBytesPerSector, needed,
                                        SourceSize() > fatPos ? SourceSize() - fatPos : uint64_t{0}});
    FMainFat.assign(static_cast<size_t>(fatBytes), 0);
    const size_t gotFat = ReadVolume(int64_t{fi->ReservedSectors()} * FBytesPerSector, FMainFat.data(), FMainFat.size());
    // The buffer shrinks to the bytes really read, so the size checks in GetFatEntry only pass for
    // loaded entries.
    FMainFat.resize(gotFat);
    // This must run after FMainFat and FClusterCount are final: the used table copies both.
    BuildUsedTable();

    // One bit per sector, used only to stop the two walks from reading the same sector twice.
    FBitmap.assign(static_cast<size_t>((FSectorCount + 7) / 8), 0);

    // The root's record uses offset -1 as its key, which GetEntryBySectorOffset and Locate
    // recognise.
    FRootEntry->bisDeleted = 0;
    FRootEntry->bisDirectory = 1;
    FRootEntry->lEntryID = FRootDirStartSector;
    FRootEntry->lEntryIDEx = -1;
    FRootEntry->strFullPath = FRootString.c_str();

    FRootDir->FisDeleted = false;
    FRootDir->FisDirectory = true;
    FRootDir->FEntrySector = FRootDirStartSector;
    FRootDir->FStartSector = FRootDirStartSector;
    FRootDir->FEntryOffset = -1;
    FRootDir->FFullPath = FRootString;
    // A FAT32 root is a cluster chain; a FAT12 or FAT16 root is a fixed run of sectors and keeps
    // first cluster 0.
    FRootDir->FFirstCluster = kind == dfst_FAT32 ? fi->RootDirStartCluster() : 0;

    const bool fixedRoot = kind != dfst_FAT32;
    // A FAT32 root cluster outside the data area would have the FAT read as a directory: the
    // walk is left out, and the deep scan starts at the data area.
    const bool rootOk = fixedRoot || IsValidCluster(fi->RootDirStartCluster());
    if (!rootOk) {
        Log("FAT: root cluster " + std::to_string(fi->RootDirStartCluster()) + " is not a data cluster");
        FRootDir->FStartSector = FFirstDataSector;
    }
    // The normal walk comes first, so entries it can place get their real parent. The deep scan
    // sets FisDeepScanning, so TakeEntry marks everything that only it finds as deleted.
    try {
        FisDeepScanning = false;
        if (rootOk) ScanDirectory(FRootDir, fixedRoot, false, 0);
        if (extendedscan && !FScanCancelled) {
            FisDeepScanning = true;
            ScanDirectory(FRootDir, fixedRoot, true, 0);
        }
    } catch (const std::exception& e) {
        // What was found so far stays usable; nothing crosses the library boundary.
        Log(std::string("FAT: scan ended early: ") + e.what());
    }
    // Runs after both walks, so moves done by MoveEntry during the deep scan are already in the
    // sizes and flags.
    ComputeFolderFacts();
    FRootEntry->lFolderBaseSize = FRootDir->FBaseSize;
    FRootEntry->lFolderTotalSize = FRootDir->FTotalSize;
    // The visited marks only matter during the scan, so their memory is returned here.
    FBitmap.clear();
    FBitmap.shrink_to_fit();
    return 0;
}

// Bytes a name may hold: the normal walk refuses control characters and * / : < > ? \ |; the
// deep scan takes only a small set of letters, digits and signs (no space: eight characters).
struct NameBytes {
    // Built at compile time by the constexpr constructor below; kNameBytes is then a constant
    // table.
    bool normal[256]{};
    bool deep[256]{};
    constexpr NameBytes() {
        // The normal table accepts every byte from 0x20 up, so the 0xE5 mark of a deleted entry
        // passes as a first name byte.
        for (int b = 0x20; b < 256; ++b) normal[b] = true;
        for (const char c : {'*', '/', ':', '<', '>', '?', '\\', '|'}) normal[static_cast<uint8_t>(c)] = false;
        for (int b = 0x30; b <= 0x39; ++b) deep[b] = true;
        for (int b = 0x40; b <= 0x5A; ++b) deep[b] = true;
        for (int b = 0x61; b <= 0x7A; ++b) deep[b] = true;
        for (const int b : {0x21, 0x24, 0x2D, 0x2E, 0x5F, 0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC}) deep[b] = true;
    }
};
constexpr NameBytes kNameBytes;

// Accepts a record only when all eight name bytes pass the table, the attribute is not a long-name
// part and has its top two bits clear, the first cluster lies in the data area, and the size fits
// the volume's capacity.
bool TFATVolume::IsPlausibleEntry(const uint8_t* raw, bool deep) const {
    const bool* ok = deep ? kNameBytes.deep : kNameBytes.normal;
    for (int i = 0; i < 8; ++i)
        if (!ok[raw[i]]) return false;
    const uint8_t attr = raw[11];
    // A long-name record is part of a name, never an entry of its own.
    if (attr > 0x3F || attr == 0x0F) return false;
    // The first cluster is put together from its high half at byte 20 and its low half at byte 26.
    const int64_t cluster = (int64_t{Le16(raw + 20)} << 16) | Le16(raw + 26);
    if (!IsValidCluster(cluster)) return false;
    return int64_t{Le32(raw + 28)} <= FClusterCount * int64_t{FBytesPerCluster};
}

// Reports at most once per 1000 sectors. A stop answer sets FScanCancelled, which ends every frame
// of the walk.
bool TFATVolume::ReportScanProgress(int64_t sector) {
    if (sector - FLastReportSector <= 1000) return false;
    FLastReportSector = sector;
    if (ReportProgress(0, sector * int64_t{FBytesPerSector}, FClusterCount * int64_t{FBytesPerCluster})) {
        FScanCancelled = true;
        return true;
    }
    return false;
}

// One directory being walked.  The walk keeps its own stack of these, so nesting costs heap,
// not call stack.
struct TFATVolume::WalkFrame {
    TFatDirEntry* D = nullptr;
    bool fixedRoot = false;
    bool deep = false;
    int depth = 0;
    // The next sector to read; while a chunk is being parsed, it still equals chunkStart.
    int64_t S = 0;
    // Ends the frame the next time it reaches the top of the loop; a plausible record found in the
    // chunk clears it again.
    bool done = false;
    std::vector<uint8_t> chunk, previous;
    bool prevFollows = false;  // `previous` holds the directory bytes right before the chunk
    // prevStart and prevSize let a released `previous` buffer be read again after a subfolder.
    int64_t prevStart = 0;
    size_t prevSize = 0;
    std::unordered_set<int64_t> chain;  // clusters this walk has followed: a looping chain ends
    bool inChunk = false;
    bool reload = false;  // buffers were released while a subfolder was walked
    // `count` is the number of sectors asked for, and `sectors` the number actually read; fewer
    // means the end of the volume.
    int64_t chunkStart = 0, count = 0, sectors = 0;
    // Byte offset of the next record in `chunk`; a frame resumes from here after a subfolder is
    // done.
    size_t pos = 0;
};

// Each pass of the loop either goes on parsing the current chunk of the top frame or reads that
// frame's next chunk. A folder record found in a chunk pushes a frame, and that folder is walked
// completely before its parent resumes. Returns false when the walk was cancelled.
bool TFATVolume::ScanDirectory(TFatDirEntry* D, bool fixedRoot, bool deep, int depth) {
    const int64_t spc = FSectorsperCluster;
    const int64_t bps = FBytesPerSector;
    const int64_t rootEnd = FRootDirStartSector + FRootDirSectorCount;
    // Example: 8 sectors per cluster and 512-byte sectors give min(16000, 8192) = 8192 sectors, 4
    // MiB per deep chunk, and never less than one cluster.
    const int64_t deepChunk = std::max<int64_t>(spc, std::min<int64_t>(spc * 2000, kDeepChunkMaxBytes / bps));
    // Folders this deep release their buffers while a subfolder is walked and read them again.
    constexpr int kKeepBuffersDepth = 32;

    std::vector<std::unique_ptr<WalkFrame>> stack;
    auto push = [&](TFatDirEntry* dir, bool fixed, bool dp, int dep) {
        auto f = std::make_unique<WalkFrame>();
        f->D = dir;
        f->fixedRoot = fixed;
        f->deep = dp;
        f->depth = dep;
        f->S = dir->FStartSector;
        stack.push_back(std::move(f));
    };
    // Step after a chunk (read or skipped): where the directory continues.
    auto advance = [&](WalkFrame& f) {
        if (f.deep) return;
        if (f.fixedRoot && !f.D->FisDeleted) {
            if (f.S >= rootEnd) f.done = true;
        } else if (!f.D->FisDeleted) {
            const uint32_t N = GetFatEntry(SectorToCluster(f.chunkStart));
            if (N == 0 || N >= kReserved || !IsValidCluster(N)) {
                f.done = true;
            } else if (!f.chain.insert(N).second) {
                Log("FAT: directory chain of " + ToUtf8(f.D->FFullPath) + " loops at cluster " + std::to_string(N));
                f.done = true;
            } else {
                f.S = ClusterToSector(N);
            }
        }
        // A deleted directory has no chain: it goes on with the next sector.
    };

    push(D, fixedRoot, deep, depth);
    while (!stack.empty()) {
        WalkFrame& f = *stack.back();
        if (f.inChunk) {
            if (f.reload) {
                // Buffers released at depth are read again, with the same sizes, so the parse
                // resumes at f.pos over the same bytes.
                f.chunk.resize(static_cast<size_t>(f.sectors * bps));
                ReadVolume(f.chunkStart * bps, f.chunk.data(), f.chunk.size());
                if (f.prevFollows) {
                    f.previous.resize(f.prevSize);
                    ReadVolume(f.prevStart * bps, f.previous.data(), f.previous.size());
                }
                f.reload = false;
            }
            TFatDirEntry* descend = nullptr;
            // Only the sectors actually read are parsed, so a short read at the end of the volume
            // leaves no stale bytes in play.
            const size_t end = static_cast<size_t>(f.sectors * bps);
            const bool* nameByteOk = f.deep ? kNameBytes.deep : kNameBytes.normal;
            while (f.pos < end && !FScanCancelled) {
                const size_t p = f.pos;
                f.pos += 32;
                const uint8_t* raw = f.chunk.data() + p;
                // All eight name bytes at once, without a branch per byte: most records fail here.
                const bool nameOk = nameByteOk[raw[0]] & nameByteOk[raw[1]] & nameByteOk[raw[2]] & nameByteOk[raw[3]] &
                                    nameByteOk[raw[4]] & nameByteOk[raw[5]] & nameByteOk[raw[6]] & nameByteOk[raw[7]];
                if (!nameOk || !IsPlausibleEntry(raw, f.deep)) continue;
                // A deleted folder with a plausible record in this chunk goes on to its next
                // chunk.
                f.done = false;
                if (IsDotName(raw)) continue;
                // Long-name parts may sit before this record, even in the previous chunk, but only
                // when that chunk directly precedes this one on disk.
                const Preceding before{f.chunk.data(), p, f.prevFollows ? &f.previous : nullptr};
                // The record's sector is f.S plus whole sectors into the chunk, because f.S still
                // equals chunkStart while the chunk is parsed.
                TFatDirEntry* N = TakeEntry(f.D, f.S + static_cast<int64_t>(p) / bps,
                                            static_cast<int32_t>(static_cast<int64_t>(p) % bps), before, f.deep);
                // TakeEntry returns null for a record it already knows, so a folder is never
                // walked twice.
                if (!N || !N->FisDirectory) continue;
                if (f.depth + 1 >= kMaxDepth || N->FFullPath.size() > kMaxPath) {
                    Log("FAT: " + ToUtf8(N->FFullPath).substr(0, 200) + "... nests too deep; its contents are not read");
                    continue;
                }
                descend = N;
                break;
            }
            // The parent frame keeps f.pos, so it resumes right after the subfolder's record.
            if (descend) {
                if (f.depth >= kKeepBuffersDepth) {
                    f.reload = true;
                    std::vector<uint8_t>().swap(f.chunk);
                    f.prevSize = f.previous.size();
                    std::vector<uint8_t>().swap(f.previous);
                }
                push(descend, false, false, f.depth + 1);  // `f` stays valid: frames are owned by pointer
                continue;
            }
            // The parsed chunk becomes `previous`, so a name whose parts end at this chunk's end
            // can still be read.
            f.inChunk = false;
            f.previous.swap(f.chunk);
            f.prevStart = f.chunkStart;
            f.prevFollows = true;
            f.S += f.sectors;
            // Fewer sectors than asked means the volume ends here, and so does this frame.
            if (f.sectors < f.count) {  // end of the volume
                stack.pop_back();
                continue;
            }
            advance(f);
            continue;
        }

        // A frame ends when it is done, when S is outside the volume, or when the scan is
        // cancelled; a deep frame also ends when its progress report asks to stop.
        if (f.done || f.S < 0 || f.S >= FSectorCount || FScanCancelled || (f.deep && ReportScanProgress(f.S))) {
            stack.pop_back();
            continue;
        }
        DoSlowDown();
        // A deleted directory ends where its clusters belong to something else again.
        if (!f.deep && f.D->FisDeleted && !f.fixedRoot && GetFatEntry(SectorToCluster(f.S)) != 0) {
            stack.pop_back();
            continue;
        }
        f.chunkStart = f.S;
        // Only a chunk's first sector is checked and marked. Records met again inside a larger
        // deep chunk are caught by FIndex in TakeEntry.
        bool skip = IsSectorVisited(f.S);
        MarkSectorVisited(f.S);
        // Outside a fixed root, the deep scan skips clusters the FAT marks in use and reads only
        // free ones.
        if (!skip && f.deep && !f.fixedRoot && GetFatEntry(SectorToCluster(f.S)) != 0) skip = true;
        if (skip) {
            // Skips one cluster; the gap means the next chunk no longer follows `previous`.
            f.S += spc;
            f.prevFollows = false;
            advance(f);
            continue;
        }
        f.count = f.deep ? deepChunk : spc;
        // The fixed root region ends where the data area begins: no data cluster is read as root.
        if (f.fixedRoot && !f.deep && f.D == FRootDir && f.S < rootEnd) f.count = std::min(f.count, rootEnd - f.S);
        f.chunk.resize(static_cast<size_t>(f.count * bps));
        // The read may return fewer sectors than asked only at the end of the volume.
        f.sectors = static_cast<int64_t>(ReadVolume(f.S * bps, f.chunk.data(), f.chunk.size())) / bps;
        // A deleted directory ends with a chunk holding nothing plausible; a live one is read to
        // the end of its chain or region.
        if (!f.deep && f.D->FisDeleted) f.done = true;
        f.inChunk = true;
        f.pos = 0;
    }
    return !FScanCancelled;
}

// An entry is direct when its record lies in a live folder or in the first sector of a deleted
// one. A record that is already known and is now met directly, after being filed under a less
// certain parent, moves under D.
TFatDirEntry* TFATVolume::TakeEntry(TFatDirEntry* D, int64_t S, int32_t O, const Preceding& before, bool deep) {
    const bool direct = D->FStartSector == S || !D->FisDeleted;
    const uint8_t* raw = before.chunk + before.pos;
    if (TFatDirEntry* E = GetEntryBySectorOffset(S, O)) {
        if (direct && !E->FDirect) MoveEntry(E, D);
        return nullptr;
    }
    FNodes.push_back(std::make_unique<TFatDirEntry>(this));
    TFatDirEntry* N = FNodes.back().get();
    N->FShortFilename = DecodeShort(raw, 8);
    const std::u16string ext = DecodeShort(raw + 8, 3);
    if (!ext.empty()) {
        N->FShortFilename += u'.';
        N->FShortFilename += ext;
    }
    N->FisDirectory = (raw[11] & 0x10) != 0;
    N->FFileFlags = raw[11];
    // Everything the deep scan finds counts as deleted, whatever its first byte holds.
    N->FisDeleted = FisDeepScanning || raw[0] == 0xE5;
    N->FEntrySector = S;
    N->FEntryOffset = O;
    N->FFirstCluster = (uint32_t{Le16(raw + 20)} << 16) | Le16(raw + 26);
    // For first cluster 0 this lands before the data area, and CalculateQuality then rates the
    // file 0.
    N->FStartSector = ClusterToSector(N->FFirstCluster);
    N->FParentDirEntry = D;
    N->FDeepScanFound = deep;
    // Created: date at byte 16, time at 14. Modified: date 24, time 22. Last read has only a date,
    // at 18.
    N->FCreateTime = DosToFileTime(Le16(raw + 16), Le16(raw + 14));
    N->FAlteredTime = DosToFileTime(Le16(raw + 24), Le16(raw + 22));
    N->FReadTime = DosToFileTime(Le16(raw + 18), 0);
    N->FDirect = direct;
    ReadLongFileName(N, before);
    N->FFullPath = WithBackslash(D->FFullPath) + N->FLongFilename;
    ++FTotalCount;
    if (N->FisDeleted)
        ++(N->FisDirectory ? FStats.ideletedfolders : FStats.ideletedfiles);
    else
        ++(N->FisDirectory ? FStats.itotalfolders : FStats.itotalfiles);
    // The key is the record's own sector and byte offset, which later become lEntryID and
    // lEntryIDEx.
    FIndex.emplace(Key(S, O), N);
    D->FChildren.push_back(N);
    // A folder is walked by the caller right away, before the next record.
    if (N->FisDirectory) {
        // Folders get size 0 and no quality computation; their sizes come from ComputeFolderFacts.
        N->FFilesize = 0;
    } else {
        N->FFilesize = Le32(raw + 28);
        N->CalculateQuality();
    }
    return N;
}

// Parts are read nearest first, so the nearest one gives the first 13 units of the name. Example:
// a 20-character name has two parts; the second holds characters 14-20, then a zero unit, and the
// cut at the first zero removes the padding.
void TFATVolume::ReadLongFileName(TFatDirEntry* N, const Preceding& before) {
    // Long-name records run backwards from the short entry, also across a sector or cluster
    // boundary as far as the walk has the bytes; a name has at most 20 parts.  All parts of one
    // name carry the same checksum: a record with another one belongs to an older name.  A live
    // entry's checksum must also match its own short name.
    std::u16string name;
    const uint8_t* buf = before.chunk;
    size_t pos = before.pos;
    bool inPrevious = false;
    int checksum = -1;
    for (int parts = 0; parts < 20; ++parts) {
        // At the start of the chunk, the walk goes on backwards into `previous`, at most once and
        // only if that buffer was handed over.
        if (pos == 0) {
            if (inPrevious || !before.previous || before.previous->size() < 32) break;
            buf = before.previous->data();
            // Starts from the last whole 32-byte record of `previous`.
            pos = before.previous->size() / 32 * 32;
            inPrevious = true;
        }
        pos -= 32;
        const uint8_t* rec = buf + pos;
        if (!IsLongNameEntry(rec)) break;
        if (checksum < 0) {
            checksum = rec[13];
            // Only a live entry's first part must match the checksum of its own short name; a
            // deleted entry's first byte has changed, so its short name cannot be compared.
            if (!N->FisDeleted && checksum != ShortNameChecksum(before.chunk + before.pos)) break;
        } else if (rec[13] != checksum) {
            break;
        }
        static constexpr int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int off : kUnits) name.push_back(static_cast<char16_t>(Le16(rec + off)));
        // A deleted entry's sequence byte is 0xE5, so its last-part bit cannot be trusted.
        if (!N->FisDeleted && (rec[0] & 0x40)) break;
    }
    if (const size_t z = name.find(u'\0'); z != std::u16string::npos) name.resize(z);
    if (name.empty()) {
        // With no long name, the first character of a deleted entry's short name is replaced by
        // '_', and an empty short name becomes "_".
        if (N->FisDeleted) {
            if (N->FShortFilename.empty())
                N->FShortFilename.push_back(u'_');
            else
                N->FShortFilename[0] = u'_';
        }
        name = N->FShortFilename;
    }
    N->FLongFilename = std::move(name);
}

// Does nothing when D is E or lies inside E's subtree, or when E's subtree under D would go deeper
// than kMaxDepth. Example: if D is the third folder from the root (depthD=3) and E's subtree is 2
// levels high, the check is 3+1+2 against kMaxDepth.
void TFATVolume::MoveEntry(TFatDirEntry* E, TFatDirEntry* D) {
    // Never under itself or its own subtree, and never deeper than the walk would go.
    int depthD = 0;
    for (TFatDirEntry* p = D; p; p = p->FParentDirEntry, ++depthD)
        if (p == E) return;
    int height = 0;
    std::vector<std::pair<TFatDirEntry*, int>> stack{{E, 0}};
    std::vector<TFatDirEntry*> subtree;
    while (!stack.empty()) {
        auto [n, h] = stack.back();
        stack.pop_back();
        subtree.push_back(n);
        height = std::max(height, h);
        for (TFatDirEntry* c : n->FChildren) stack.push_back({c, h + 1});
    }
    if (depthD + 1 + height > kMaxDepth) return;

    auto& siblings = E->FParentDirEntry->FChildren;
    // E always has a parent here: TakeEntry sets one, and the root is never in FIndex, so it never
    // comes back from a lookup.
    siblings.erase(std::find(siblings.begin(), siblings.end(), E));
    E->FDirect = true;
    E->FParentDirEntry = D;
    D->FChildren.push_back(E);
    // Folder and full paths follow the new parent (parents come before children in `subtree`).
    for (TFatDirEntry* n : subtree) n->FFullPath = WithBackslash(n->FParentDirEntry->FFullPath) + n->FLongFilename;
}

// FHasFiles marks a folder with any file below it, deleted or not; FHasDeleted marks one with any
// deleted entry below it. Sizes count live entries only: FBaseSize sums the folder's own live
// files, FTotalSize adds the totals of its live subfolders.
void TFATVolume::ComputeFolderFacts() {
    // Post-order without recursion: children's facts before their folder's.
    std::vector<std::pair<TFatDirEntry*, bool>> stack{{FRootDir, false}};
    while (!stack.empty()) {
        auto [n, expanded] = stack.back();
        stack.pop_back();
        if (!expanded) {
            stack.push_back({n, true});
            for (TFatDirEntry* c : n->FChildren) stack.push_back({c, false});
            continue;
        }
        n->FHasFiles = n->FHasDeleted = false;
        n->FBaseSize = n->FTotalSize = 0;
        for (const TFatDirEntry* c : n->FChildren) {
            n->FHasFiles = n->FHasFiles || !c->FisDirectory || c->FHasFiles;
            n->FHasDeleted = n->FHasDeleted || c->FisDeleted || c->FHasDeleted;
            if (c->FisDeleted) continue;
            if (c->FisDirectory) {
                n->FTotalSize += c->FTotalSize;
            } else {
                n->FBaseSize += c->FFilesize;
                n->FTotalSize += c->FFilesize;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Folder queries

bool TFATVolume::isFolderEmpty(PItemData entry) {
    // An unknown entry reads as empty.
    const TFatDirEntry* n = Locate(entry);
    return !n || !n->FHasFiles;
}

bool TFATVolume::HasDeletedChilds(PItemData entry) {
    const TFatDirEntry* n = Locate(entry);
    return n && n->FHasDeleted;
}

int32_t TFATVolume::SubFolderCount(PItemData entry) {
    const TFatDirEntry* n = Locate(entry);
    if (!n) return 0;
    return static_cast<int32_t>(
        std::count_if(n->FChildren.begin(), n->FChildren.end(), [](const TFatDirEntry* c) { return c->FisDirectory; }));
}

// The walk starts at the entry's parent, so an entry is never its own ancestor. The root's offset
// is -1.
bool TFATVolume::EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) {
    const TFatDirEntry* e = Locate(entry);
    if (!e) return false;
    // The folder may be anywhere on the entry's parent chain; -1 as the second half matches any.
    for (const TFatDirEntry* p = e->FParentDirEntry; p; p = p->FParentDirEntry) {
        if (p->FEntrySector == parentId && (parentIdEx == -1 || p->FEntryOffset == static_cast<int32_t>(parentIdEx)))
            return true;
    }
    return false;
}

// A linear, case-insensitive search in which the first match wins. A folder whose full path has no
// trailing backslash matches only a path that ends in one, and a file matches only a path of
// exactly its length.
bool TFATVolume::PathToID(std::u16string_view path, int64_t& id, int64_t& idx) {
    id = -1;
    idx = -1;
    const std::u16string want = ToUpper16(path);
    for (const auto& node : FNodes) {
        const TFatDirEntry* n = node.get();
        if (n != FRootDir && n->FParentDirEntry == nullptr) continue;
        // Lengths first, without copying: on a deep tree most paths are long and almost none
        // has the length asked for.
        const std::u16string& full = n->FFullPath;
        const bool slash = n->FisDirectory && (full.empty() || full.back() != u'\\');
        if (full.size() + slash != want.size()) continue;
        // Here `want` is one unit longer than the full path, so only that last unit can be the
        // required backslash.
        if (slash && want.back() != u'\\') continue;
        if (ToUpper16(full) != std::u16string_view(want).substr(0, full.size())) continue;
        id = n->FEntrySector;
        idx = n->FEntryOffset;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Enumeration

void TFATVolume::FillItemData(TFatDirEntry* N) {
    _ItemData* d = N->Data();
    d->lEntryID = N->FEntrySector;
    d->lEntryIDEx = N->FEntryOffset;
    if (const TFatDirEntry* p = N->FParentDirEntry) {
        d->lParentFolderID = p->FEntrySector;
        d->lParentFolderIDEx = p->FEntryOffset;
    } else {
        d->lParentFolderID = -1;
        d->lParentFolderIDEx = -1;
    }
    d->bisDirectory = N->FisDirectory;
    d->bisDeleted = N->FisDeleted;
    d->lCreateTime = N->FCreateTime;
    d->lModifiedTime = N->FAlteredTime;
    d->lLastReadTime = N->FReadTime;
    d->dwFileFlags = N->FFileFlags;
    d->lStreamDataSize = N->FFilesize;
    d->lFolderBaseSize = N->FBaseSize;
    d->lFolderTotalSize = N->FTotalSize;
    d->wQuality = N->FQuality;
    d->strFileName = N->FLongFilename.c_str();
    d->strFolder = N->Folder().c_str();
    d->strFullPath = N->FFullPath.c_str();
    d->strDataStreamName = nullptr;
    // The stream goes to the caller only when undelete support was asked for at open.
    d->Reserved3 = FUndeleteSupport ? N->CommonStream() : nullptr;
}

// ID -1 enumerates from the root; ID -2 also starts at the root but forces deleted entries only
// and recursion, rewriting `options` in place.
void TFATVolume::StartEnumeration(PEnumOptions options, _EnumResult* result) {
    if (!result) return;
    *result = {};
    if (!options) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    if (options->lParentFolderID == -2) {
        options->eEnumType = et_deleted;
        options->bRecurseFolders = 1;
    }
    TFatDirEntry* start = (options->lParentFolderID == -1 || options->lParentFolderID == -2)
                              ? FRootDir
                              : GetEntryBySectorOffset(options->lParentFolderID,
                                                       static_cast<int32_t>(options->lParentFolderIDEx));
    if (!start) {
        result->errorcode = UNDELFS_ERR_INVALID_ARGUMENT;
        return;
    }
    const std::u16string_view maskText =
        options->strWildMask && options->strWildMask[0] ? std::u16string_view(options->strWildMask) : u"*";
    const MaskMatcher mask(maskText);
    const bool finished = EnumerateEntries(start, *options, mask, *result);
    result->errorcode = finished ? UNDELFS_OK : UNDELFS_CANCELLED;
}

// Returns false only when ReportItem answers stop. Each child is checked against the walk filter
// first; when recursion is on, a non-empty folder's subtree is enumerated before the folder itself
// is tested and reported.
bool TFATVolume::EnumerateEntries(TFatDirEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                                  _EnumResult& result) {
    // Depth-first without recursion; a folder's descendants are reported before the folder.
    struct Frame {
        TFatDirEntry* D;
        size_t i;
        bool descended;  // the subtree of child i has been enumerated
    };
    const int64_t parent = options.lParentFolderID;
    std::vector<Frame> stack{{start, 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.i >= f.D->FChildren.size()) {
            stack.pop_back();
            continue;
        }
        TFatDirEntry* C = f.D->FChildren[f.i];
        // With ID -1, only entries from the normal walk pass; with -2, entries from both walks
        // pass.
        if (parent != -2 && C->FDeepScanFound != (parent == -1)) {
            ++f.i;
            continue;
        }
        if (options.bRecurseFolders && !f.descended && C->FisDirectory && !C->FChildren.empty()) {
            f.descended = true;
            stack.push_back({C, 0, false});  // invalidates `f`
            continue;
        }
        // The index and total are positions among the parent's children, taken before f.i moves
        // on.
        const int64_t index = static_cast<int64_t>(f.i);
        const int64_t total = static_cast<int64_t>(f.D->FChildren.size());
        ++f.i;
        f.descended = false;
        bool selected = ((options.eEnumType & et_deleted) && C->FisDeleted) ||
                        ((options.eEnumType & et_nondeleted) && !C->FisDeleted);
        if (selected && !mask.MatchesAll()) selected = mask.Matches(C->FLongFilename);
        if (selected && options.lDateFrom >= 0)
            selected = MatchesDate(C->FCreateTime, C->FAlteredTime, C->FReadTime, options);
        if (selected && options.eCheckFlags != 0) selected = MatchesFlags(C->FisDirectory, C->FFileFlags, options);
        if (selected && options.lSizeFrom >= 0)
            selected = options.lSizeFrom <= C->FFilesize && (options.lSizeTo == -1 || C->FFilesize <= options.lSizeTo);
        if (!selected) continue;
        if (C->FisDeleted)
            ++(C->FisDirectory ? result.ideletedfolders : result.ideletedfiles);
        else
            ++(C->FisDirectory ? result.itotalfolders : result.itotalfiles);
        FillItemData(C);
        // A stop answer ends the enumeration (code 10).
        if (ReportItem(C->Data(), index, total)) return false;
        DoSlowDown();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving

int64_t TFATVolume::RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                                 bool RestoreExistingFiles) {
    // An unknown entry saves nothing and returns 0; an exception ends the recycling and returns
    // kRecycleFailed.
    TFatDirEntry* D = Locate(entry);
    if (!D) return 0;
    try {
        return RecycleNode(D, DestinationFolder, RestoreExistingFiles);
    } catch (const std::exception& e) {
        Log(std::string("FAT: save failed: ") + e.what());
        EndRecycling();
        return kRecycleFailed;
    }
}

// Returns kRecycleFailed when anything failed or was cancelled, and otherwise the number of bytes
// saved.
int64_t TFATVolume::RecycleNode(TFatDirEntry* D, const std::filesystem::path& DestinationFolder,
                                bool RestoreExistingFiles) {
    bool failed = false, cancelled = false;
    BeginRecycling(D->FFullPath, 0);
    // The total is set before any file is written, so progress has its full size from the start.
    FTotalRecylingSize = SizeOfEntryTree(D, RestoreExistingFiles);
    FCurrentRecylingRead = 0;
    std::error_code ec;
    std::filesystem::create_directories(DestinationFolder, ec);
    int64_t result = 0;
    if (!std::filesystem::is_directory(DestinationFolder, ec)) {
        Log("FAT: destination " + DestinationFolder.string() + " is not a folder");
        failed = true;
    } else {
        result = SaveEntryTree(D, DestinationFolder, RestoreExistingFiles, failed, cancelled);
    }
    EndRecycling();
    return (failed || cancelled) ? kRecycleFailed : result;
}

bool TFATVolume::Selected(const TFatDirEntry* c, bool includeAll) {
    // Live files only with includeAll; a live folder whenever it leads to deleted entries.
    return includeAll || c->FisDeleted || c->FHasDeleted;
}

// N itself is counted even when it would not be selected; folders add no size of their own.
int64_t TFATVolume::SizeOfEntryTree(TFatDirEntry* N, bool includeAll) const {
    int64_t total = 0;
    std::vector<TFatDirEntry*> stack{N};
    while (!stack.empty()) {
        TFatDirEntry* n = stack.back();
        stack.pop_back();
        if (!n->FisDirectory) {
            total += n->FFilesize;
            continue;
        }
        for (TFatDirEntry* c : n->FChildren)
            if (Selected(c, includeAll)) stack.push_back(c);
    }
    return total;
}

// Returns the bytes saved below N. A folder that cannot be created marks the save failed and skips
// its branch, while the other branches still run.
int64_t TFATVolume::SaveEntryTree(TFatDirEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                                  bool& cancelled) {
    // Recursion here is bounded by the host's path length: a folder that cannot be created ends
    // its branch.
    if (cancelled) return 0;
    if (!N->FisDirectory) return SaveFile(N, T, failed, cancelled);
    std::string err;
    // The root has no name of its own: its contents go straight into the destination.
    const std::filesystem::path P = N == FRootDir ? T : MakeChildFolder(T, N->FLongFilename, &err);
    if (P.empty()) {
        failed = true;
        return 0;
    }
    int64_t total = 0;
    for (TFatDirEntry* c : N->FChildren) {
        if (cancelled) break;
        if (Selected(c, includeAll)) total += SaveEntryTree(c, P, includeAll, failed, cancelled);
    }
    return total;
}

// Saves under a name not yet taken in T and returns the bytes written. A short read is logged and
// marks the save failed, but the partial file stays on disk.
int64_t TFATVolume::SaveFile(TFatDirEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled) {
    FCurrentData = N->FFullPath;
    const std::filesystem::path target = MakeUniqueFileName(T / SafeHostName(N->FLongFilename));
    std::string err;
    HostFile f = HostFile::CreateNew(target, &err);
    if (!f.Valid()) {
        failed = true;
        return 0;
    }
    TFATDataStream* s = N->Stream();
    s->Seek(0, SeekOrigin::Begin);
    // Example: a size of 0 gives a 1-byte buffer, the loop never runs, and an empty file is
    // written.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(N->FFilesize, 1), kReadPiece)));
    int64_t total = 0;
    while (total < N->FFilesize) {
        const int64_t n = s->Read(buf.data(), static_cast<int64_t>(buf.size()));
        if (n > 0 && !f.Write(buf.data(), static_cast<size_t>(n))) {
            failed = true;
            break;
        }
        total += n;
        // The stream sets this only when the progress callback asked to stop, so it counts here as
        // a cancel.
        if (s->LastReadFailed()) {
            cancelled = true;
            break;
        }
        if (n <= 0) break;
    }
    if (!f.Close()) failed = true;
    // A cancelled save is not logged as short, though it still returns only the bytes it wrote.
    if (total < N->FFilesize && !cancelled) {
        Log("FAT: " + ToUtf8(N->FFullPath) + ": only " + std::to_string(total) + " of " +
            std::to_string(N->FFilesize) + " bytes could be read");
        failed = true;
    }
    return total;
}

}  // namespace undelix
