// What the commands of undelix-cli share: the loaded library, exit codes, error lines, the
// progress line, the library's callbacks, volume paths and partitions.
#pragma once

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_format.h"
#include "cli_options.h"
#include "undelfs_loader.h"

namespace undelix::cli {

enum Exit { kOk = 0, kUsage = 1, kSource = 2, kFailed = 3, kInterrupted = 130 };

// Set by Ctrl-C; the callbacks answer "stop" once it is set.
extern volatile std::sig_atomic_t g_interrupted;
void OnSigint(int);

// The process's exit code for a command's result: an interrupted command that did not finish
// reports the interruption.
int ExitCode(int rc);
// Ends the process with ExitCode(rc) once everything written is flushed, leaving the open
// volume to the end of the process: freeing a tree of millions of records costs more than
// listing them.  Returns only in sanitizer builds, where the teardown is checked.
void ExitWithoutTeardown(int rc);

// The library's exports, loaded by main before any command runs.
extern const UndelfsApi* g_api;

// "undelix-cli: text" on stderr.
void Error(const std::string& text);
// The words of a library result code.
std::string CodeText(int32_t code);

// Progress on stderr: redrawn in place on a terminal, one line a second otherwise.
class Progress {
public:
    Progress(bool enabled) : enabled_(enabled), tty_(::isatty(2) == 1) {}
    ~Progress() { Finish(); }
    void Start(std::string label) {
        Finish();
        label_ = std::move(label);
        records_seen_ = 0;
        start_ = std::chrono::steady_clock::now();
        last_ = {};
    }
    void Update(int32_t status, int64_t current, int64_t total) {
        if (!enabled_) return;
        if (status == UNDELFS_PROGRESS_CARVE && label_ != kCarveLabel) {
            // The search by content follows the scan: a phase of its own, timed from its start.
            label_ = kCarveLabel;
            start_ = std::chrono::steady_clock::now();
        }
        RealScanCount(status, current, total, records_seen_);
        if (!Due(current >= total)) return;
        Show(label_ + "  " + ProgressLine(status, current, total, Elapsed()));
    }
    // Bulk recovery: one line for the whole job.
    void UpdateBulk(int64_t files_done, int64_t files_total, int64_t bytes_done, int64_t bytes_total, bool final) {
        if (!enabled_ || !Due(final)) return;
        Show(BulkProgressLine(files_done, files_total, bytes_done, bytes_total, Elapsed()));
    }
    // Clears the line on a terminal so that other output starts on a clean line.
    void Finish() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    static constexpr const char* kCarveLabel = "Searching free space";
    bool Due(bool final) {
        const auto now = std::chrono::steady_clock::now();
        const auto gap = tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < gap && !final) return false;
        last_ = now;
        return true;
    }
    double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    void Show(const std::string& line) {
        if (tty_) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    bool enabled_;
    bool tty_;
    bool drawn_ = false;
    int64_t records_seen_ = 0;
    std::string label_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point last_{};
};

// How one file of a save ended, as the library reports it.
struct FileOutcome {
    bool ok = false;
    std::string target;  // host path: the final name, or the .part file left behind
    std::string source;  // path in the volume
    std::string reason;  // the system's words; empty when saved
    int64_t bytes = 0;   // written to `target`
    int64_t size = 0;    // the entry's size
};

// Hears a save as it runs: each file's outcome, and the bytes of the running SaveEntry.
class SaveListener {
public:
    virtual ~SaveListener() = default;
    virtual void File(FileOutcome f) = 0;
    virtual void Bytes(int64_t current) = 0;
};

// The volume keeps one user value for both callbacks and calls the progress callback from
// later operations too (reads included), so both share this context for the volume's life.
struct CallbackContext {
    Progress* progress = nullptr;
    std::vector<PItemData>* items = nullptr;
    SaveListener* save = nullptr;
};

uint8_t UNDELFS_CALL OnProgress(int32_t status, const undelfs_char16* data, int64_t current, int64_t total, void* user);
uint8_t UNDELFS_CALL CollectItem(PItemData item, int64_t, int64_t, void* user);

bool SameName(const undelfs_char16* a, const std::u16string& b);
bool SameIdentity(const _ItemData& a, const _ItemData& b);
std::vector<std::u16string> SplitVolumePath(std::u16string_view path);
// The names of `path` below the folder `base` (case ignored); nullopt when it is not below.
std::optional<std::vector<std::u16string>> PartsBelow(const std::u16string& path, const std::u16string& base);

struct PartitionList {
    std::vector<_PartitionInfo> parts;
};
uint8_t UNDELFS_CALL CountPartition(const _PartitionInfo*, void* user);
uint8_t UNDELFS_CALL CollectPartition(const _PartitionInfo* p, void* user);
bool IsExtendedType(uint8_t t);
// When the chosen partition is an MBR extended container: the logical partitions it holds
// (possibly none).  nullopt for anything else.
std::optional<std::vector<int>> ContainerContents(const CliOptions& o);
std::string JoinNumbers(const std::vector<int>& v);
std::string ContainerText(const CliOptions& o, const std::vector<int>& inside);
// The library's reason, with how to pick a partition when the source is a whole disk.
std::string WhyNotOpened(const CliOptions& o, std::string why);
// A source cut short (a partial image copy) opens as a volume of the size its boot sector
// claims; say so before anything is listed as if it were whole.
void WarnIfCutShort(const _VolumeFacts& f);
void CheckSourceLength(const CliOptions& o);

}  // namespace undelix::cli
