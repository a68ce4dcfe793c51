// Command line of undelix-cli: subcommands, the selection options shared by list and
// recover, and their translation into the library's _EnumOptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "undelfs.h"

namespace undelix::cli {

enum class ParentKind { Root, Path, AllDeleted, Lost, Carved };

struct Selection {
    ParentKind parent = ParentKind::Root;
    std::string path;  // --path, as typed (\ or /)
    bool recursive = false;
    bool deleted = false;   // --deleted
    bool existing = false;  // --existing
    std::string mask;       // empty: everything
    int32_t min_quality = 0;
    TDateType date_type = dt_lastmodified;
    int64_t date_from = -1;  // local FILETIME; -1 no bound
    int64_t date_to = -1;
    int64_t size_from = -1;
    int64_t size_to = -1;
    uint8_t check_flags = 0;
    uint8_t file_flags = 0;
    bool streams = false;
};

// An entry by its identity, as --json prints it: "id" and "idx"; no idx matches any.
struct EntryId {
    int64_t id = 0;
    std::optional<int64_t> idx;
};

struct CliOptions {
    std::string command;  // info, partitions, list, recover, cat
    std::string source;
    int32_t partition = -1;
    Selection sel;
    bool json = false;
    bool deep = false;
    bool smart = false;  // FAT: the smart placement of deleted files
    bool carve = false;  // search free space for files by content; list / recover what it found
    bool recycle_bin = false;  // list / recover the items of the volume's recycle bins
    bool help = false;
    bool version = false;
    bool progress = false;
    bool quiet = false;
    bool human = false;  // -h: sizes as 1.5 MiB
    int32_t codepage = 0;  // OEM code page of FAT short names; 0: the library's default (437)
    // recover
    std::string to;  // -o / --output / --to
    std::vector<std::string> entries;
    std::vector<EntryId> ids;
    bool all_files = false;
    bool preserve_times = false;
    bool include_zero_quality = false;
    bool skip_existing = false;
    // cat
    std::string entry;
    std::string stream;
    bool force = false;
};

// Parses argv (without the program name).  false with `error` set to one line on a usage
// error; `out.command` is set when the command was recognised.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& out, std::string& error);

// The closest of `candidates` to a mistyped word (few edits away), or "".
std::string ClosestWord(const std::string& typed, const std::vector<std::string>& candidates);

// "ID" or "ID:IDX" (whole numbers, IDX may be negative).
std::optional<EntryId> ParseEntryId(const std::string& text);

// "SOURCE@N": splits off a partition number unless the whole text names an existing file.
void SplitSourcePartition(std::string& source, int32_t& partition);

// "12", "4K", "1.5M", "2G" (binary units) -> bytes.
std::optional<int64_t> ParseSize(const std::string& text);
// "YYYY-MM-DD[ HH:MM[:SS]]" (or with T) as local wall-clock time -> FILETIME; `end_of_day`
// makes a bare date mean its last tick.
std::optional<int64_t> ParseDate(const std::string& text, bool end_of_day);
// "hidden,!system,dir" -> check and value bits; false with `error` for an unknown name.
bool ParseAttributes(const std::string& text, uint8_t& check, uint8_t& value, std::string& error);

// A path inside the volume: "/" becomes "\", a leading drive is replaced by `root`
// ("X:\"), and a folder path ends with "\" when `folder`.
std::u16string VolumePath(const std::string& typed, const std::u16string& root, bool folder);

// The options record for one enumeration.  `mask16` and `path16` must outlive the record.
_EnumOptions BuildEnumOptions(const Selection& sel, const std::u16string& mask16, const std::u16string& path16,
                              int64_t parent_id, int64_t parent_idx);

const char* UsageText(const std::string& command);
// The hint after a usage error: "Try 'undelix-cli list --help'".
std::string TryHelp(const std::string& command);

}  // namespace undelix::cli
