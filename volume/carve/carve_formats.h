// Recovery by content: the validators that take a file from free space by its own structure.
// Each validator reads a candidate from its first byte, derives the size from what the format
// records (markers, chunks, boxes, a size field, a directory), and says how far the structure
// held together.  A candidate it cannot size is rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace undelix::carve {

// The bytes of one candidate from its first byte on.  Reads may come up short: the candidate's
// region ends at an allocated cluster, at the start of another file or at the end of the volume.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to `len` bytes at `offset`; the bytes delivered.
    virtual size_t Read(uint64_t offset, void* buf, size_t len) = 0;
    // Where the bytes end, looking no further than `limit`.  They run from 0 without a gap, so a
    // source that knows its length says so without reading them again; this one reads its way.
    virtual uint64_t EndWithin(uint64_t limit);
};

// A candidate held in memory (tests, fuzzing).
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    size_t Read(uint64_t offset, void* buf, size_t len) override;
    uint64_t EndWithin(uint64_t limit) override { return limit < size_ ? limit : size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// What a validator found.
struct Verdict {
    uint64_t size = 0;      // bytes to carve; 0 rejects the candidate
    bool complete = false;  // the whole structure was walked and agrees (sizes, CRCs, directory)
    uint64_t declared = 0;  // the size the structure itself states, when it states one
    bool damaged = false;   // the walk met bytes that break the structure (not just an early end)
    std::string ext;        // the extension of what was found: "jpg", "docx", "wav" ...
    std::u16string title;   // a name the content carries (OOXML title, ID3 title), or empty
    int64_t time = 0;       // a date the content carries, FILETIME UTC; 0 none
    std::string why;        // why it was rejected or stopped early, for the log
};

// 100 only for a complete walk; otherwise the share the walk covered of the declared size, or a
// fixed low rating when the format states no size.  Never 0 for a file that was carved.
int32_t QualityOf(const Verdict& v);

enum class Format { Jpeg, Png, Gif, Bmp, Tiff, Pdf, Zip, Ole2, Mp3, Riff, IsoBmff, Sqlite };

struct FormatInfo {
    Format format;
    const char* name;  // as in the signature table
    const char* ext;   // the extension before the validator refines it
    uint64_t bound;    // the largest file the validator looks at
};
const std::vector<FormatInfo>& Formats();
const FormatInfo* FindFormat(std::string_view name);

// Runs the validator of `format`; `bound` caps the bytes it reads.
Verdict Validate(Format format, ByteSource& bytes, uint64_t bound);

// One line of the signature table.
struct Signature {
    const FormatInfo* format;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    bool cuts;  // a cluster starting with it ends the file in front of it
};

// The signature table shipped in data/ (built into the library).  Lines that do not parse are
// skipped with a log line.
const std::vector<Signature>& Signatures();
std::vector<Signature> ParseSignatureTable(std::string_view text);

// The signatures that match `head` (the first bytes of a cluster), in table order.
void MatchSignatures(const uint8_t* head, size_t len, std::vector<const Signature*>& out);
bool StartsAnotherFile(const uint8_t* head, size_t len);
// Bytes of a cluster the matching needs.
constexpr size_t kSignatureSpan = 32;

// The format-specific walks, one family per source file.
Verdict ValidateJpeg(ByteSource& s, uint64_t bound);
Verdict ValidatePng(ByteSource& s, uint64_t bound);
Verdict ValidateGif(ByteSource& s, uint64_t bound);
Verdict ValidateBmp(ByteSource& s, uint64_t bound);
Verdict ValidateTiff(ByteSource& s, uint64_t bound);
Verdict ValidatePdf(ByteSource& s, uint64_t bound);
Verdict ValidateZip(ByteSource& s, uint64_t bound);
Verdict ValidateOle2(ByteSource& s, uint64_t bound);
Verdict ValidateSqlite(ByteSource& s, uint64_t bound);
Verdict ValidateMp3(ByteSource& s, uint64_t bound);
Verdict ValidateRiff(ByteSource& s, uint64_t bound);
Verdict ValidateIsoBmff(ByteSource& s, uint64_t bound);

}  // namespace undelix::carve
