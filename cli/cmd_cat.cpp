// undelix-cli cat: one entry's data (or one of its streams) to standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text.h"
#include "cli_format.h"
#include "cli_shared.h"
#include "commands.h"
#include "host_checks.h"
#include "session.h"
#include "source_checks.h"
#include "text.h"

namespace fs = std::filesystem;

namespace undelix::cli {
namespace {

// Whether a chunk of data would garble a terminal: NUL or ESC bytes, or many control bytes.
bool LooksBinary(const char* data, size_t n) {
    // Data counts as binary on any NUL or ESC byte, or when control bytes exceed 5% of the chunk.
    // With 1000 bytes, 51 control bytes give 1020 > 1000 (binary), while 50 give exactly 1000
    // (text). Tab, LF, CR and FF are not counted.
    size_t control = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(data[k]);
        if (c == 0 || c == 0x1B) return true;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) ++control;
    }
    return control * 20 > n;
}

// Gives comma-separated names, with the main stream shown as "(unnamed)".
std::string StreamNames(const std::vector<PItemData>& candidates) {
    std::string names;
    for (PItemData c : candidates) {
        const std::string n = Utf8(c->strDataStreamName);
        names += (names.empty() ? "" : ", ") + (n.empty() ? std::string("(unnamed)") : Printable(n));
    }
    return names;
}

}  // namespace

int CmdCat(const CliOptions& o) {
    Session s(o);
    // A failed open returns the Session's own exit code unchanged.
    if (const int rc = s.Open(); rc != kOk) return rc;
    std::string wanted_stream = o.stream;
    std::string shown = o.entry;
    // Only the first --id is used, and messages name it as typed, for example "--id 12:3".
    if (!o.ids.empty()) {
        shown = "--id ";
        shown += std::to_string(o.ids[0].id);
        if (o.ids[0].idx) shown += ':' + std::to_string(*o.ids[0].idx);
    }
    // One entry can give several items, one for each stream, and one name can match several
    // entries, deleted ones included.
    std::vector<PItemData> candidates = o.ids.empty() ? s.Resolve(o.entry, true) : s.FindById(o.ids[0], true);
    // "name:stream" names an alternate stream.
    if (candidates.empty() && o.ids.empty() && wanted_stream.empty()) {
        const size_t colon = o.entry.rfind(':');
        const size_t slash = o.entry.find_last_of("/\\");
        // The colon must come after the last separator and must not be the last character. It must
        // also sit past index 1, so a drive colon is never split. "docs/a.txt:zone" opens stream
        // "zone" of "docs/a.txt"; "C:file" stays whole.
        if (colon != std::string::npos && colon + 1 < o.entry.size() && (slash == std::string::npos || colon > slash) &&
            colon > 1) {
            wanted_stream = o.entry.substr(colon + 1);
            shown = o.entry.substr(0, colon);
            candidates = s.Resolve(shown, true);
        }
    }
    if (g_interrupted) return kInterrupted;
    // --deleted keeps only deleted items and --existing only existing ones. Giving both removes
    // every candidate.
    std::erase_if(candidates, [&](PItemData c) {
        return (o.sel.deleted && !c->bisDeleted) || (o.sel.existing && c->bisDeleted);
    });
    if (candidates.empty()) {
        Error("no file " + shown + (wanted_stream.empty() ? "" : ":" + wanted_stream) + " in the volume");
        return kUsage;
    }
    std::vector<PItemData> files;
    for (PItemData c : candidates)
        if (!s.IsFolder(c)) files.push_back(c);
    if (files.empty()) {
        // The folder hint uses the path of the first candidate.
        Error(shown + " is a folder; 'undelix-cli list " + o.source + " --path " + Printable(ItemPath(*candidates[0])) +
              "' lists it");
        return kUsage;
    }
    // An empty stream name picks the unnamed main stream, because a null stream name is compared
    // as "".
    const std::u16string stream16 = ToUpper16(ToUtf16(wanted_stream));
    PItemData pick = nullptr;
    // The first file whose stream name matches, ignoring case, is chosen.
    for (PItemData c : files) {
        const std::u16string name = c->strDataStreamName ? ToUpper16(c->strDataStreamName) : u"";
        if (name == stream16) {
            pick = c;
            break;
        }
    }
    if (!pick) {
        // The streams of the first entry that carries the name.
        std::vector<PItemData> of_one;
        // Only the streams of files[0]'s entry are listed, so same-named entries do not mix their
        // stream names.
        for (PItemData c : files)
            if (SameIdentity(*c, *files[0])) of_one.push_back(c);
        Error(shown + " has no stream '" + Printable(wanted_stream.empty() ? "(unnamed)" : wanted_stream) +
              "'; its streams: " + StreamNames(of_one));
        return kUsage;
    }
    // --force, or output that is not a terminal, turns the binary check off.
    const bool to_terminal = ::isatty(1) == 1 && !o.force;
    // Data is copied in chunks of 1 MiB.
    std::vector<char> buf(1 << 20);
    int64_t offset = 0;
    const int64_t size = pick->lStreamDataSize;
    while (!g_interrupted) {
        // Reading goes on until the library returns 0, not until lStreamDataSize is reached. The
        // size is compared only after the loop.
        const int64_t got = g_api->ReadEntryData(s.Handle(), pick, offset, buf.data(), static_cast<int64_t>(buf.size()));
        if (got < 0) {
            const std::string why = g_api->LastError();
            Error("read error at byte " + std::to_string(offset) + " of " + Printable(ItemPath(*pick)) +
                  (why.empty() ? "" : ": " + why));
            return kFailed;
        }
        if (got == 0) break;
        // Only the first chunk is inspected. Nothing has been written yet, so refusing leaves the
        // terminal untouched.
        if (to_terminal && offset == 0 && LooksBinary(buf.data(), static_cast<size_t>(got))) {
            Error(Printable(ItemPath(*pick)) + " holds binary data; not written to the terminal (redirect it to a file, or "
                  "add --force)");
            return kUsage;
        }
        if (std::fwrite(buf.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) {
            Error("cannot write to standard output: " + std::string(std::strerror(errno)));
            return kFailed;
        }
        offset += got;
    }
    // An interrupted copy reports the interruption, even though part of the data may already be on
    // stdout.
    if (g_interrupted) return kInterrupted;
    // Write errors held in stdout's buffer, such as a full disk behind a redirect, only surface at
    // this flush.
    if (std::fflush(stdout) != 0) {
        Error("cannot write to standard output: " + std::string(std::strerror(errno)));
        return kFailed;
    }
    // A read that ended early without an error still fails. For example, 4096 of 8192 bytes gives
    // "only 4096 of 8192 bytes".
    if (offset < size) {
        Error("only " + std::to_string(offset) + " of " + std::to_string(size) + " bytes of " +
              Printable(ItemPath(*pick)) + " could be read");
        return kFailed;
    }
    return kOk;
}

}  // namespace undelix::cli
