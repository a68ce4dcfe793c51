// Boundary sweep: every numeric field of every given FAT or NTFS image, set to each of its
// boundary values (and each group of related fields set at once), then the volume opened,
// listed in every mode, read and recovered into a scratch folder, as a user would.  Each case
// runs in a child process with a time limit, so a crash or a hang ends that case only.
//
// A failure is reduced to a signature (the sanitizer's report and the innermost frame of ours,
// or "hang in <phase>"); signatures listed in the known-findings file are reported but do not
// fail the run, any other does.  The first image of each signature is saved as a reproducer.
//
//   undelix_sweep [options] IMAGE|DIR...
//     --jobs N          cases at a time (default 1)
//     --timeout S       seconds a case may take before it counts as a hang (default 10)
//     --known FILE      known findings: "signature | cause" per line
//     --save DIR        reproducers go to DIR/<harness>/ (the fuzz harness that replays them)
//     --only TEXT       only fields whose kind contains TEXT
//     --per-kind K      at most K fields of one kind and place per image (default: all)
//     --replay FILE     run one image as a case (FAT images with the deep scan): a harness
//                       reproducer zero-extended to 4 MiB, or a .patch applied to its fixture
//                       in the folder given after it
//     --recycle DIR     also every recycle-bin index input in DIR (the recycle_index_fuzzer's
//                       form: a format byte + a $I, INFO2 or .trashinfo file), its fields swept
//                       the same way and each case read by the index parsers
//     --list            print the cases, run none
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fat/fat_volume.h"
#include "fields.h"
#include "ntfs/ntfs_volume.h"
#include "exfat/exfat_volume.h"
#include "platform/source.h"
#include "recycle_walk.h"
#include "volume_walk.h"

namespace fs = std::filesystem;
using namespace undelix;
using namespace undelix::fuzzing;

extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return "detect_leaks=0:max_allocation_size_mb=2048"; }
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() { return "print_stacktrace=1"; }

namespace {

struct Options {
    unsigned jobs = 1;
    unsigned timeout = 10;
    std::optional<fs::path> known, save, recycle;
    std::string only;
    size_t perKind = SIZE_MAX;
    bool list = false;
};

struct Image {
    std::string name;
    std::vector<uint8_t> bytes;
    bool ntfs = false;
    bool IsExfat() const { return bytes.size() >= 11 && std::memcmp(&bytes[3], "EXFAT   ", 8) == 0; }
    bool recycle = false;  // a recycle-bin index input, not a volume
};

struct Case {
    std::vector<const Field*> fields;
    uint64_t value = 0;
    std::string label;
};

// ------------------------------------------------------------------------------- the child

int g_logFd = -1;

void Phase(const char* what) {
    if (g_logFd < 0) return;
    const std::string line = std::string("phase: ") + what + "\n";
    (void)!write(g_logFd, line.data(), line.size());
}

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

void OnAlarm(int) {
    static const char head[] = "sweep: time limit reached\n";
    (void)!write(2, head, sizeof head - 1);
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
        _exit(124);
    }
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, 2);
    _exit(124);
}

// A save stops once it has read more than the volume holds: what a reader makes up must not
// fill the disk before the case ends.
int64_t g_saveCap = 0;
uint8_t UNDELFS_CALL StopPastCap(int32_t, const undelfs_char16*, int64_t current, int64_t, void*) {
    return current > g_saveCap;
}

[[noreturn]] void RunChild(std::vector<uint8_t>& bytes, bool ntfs, const fs::path& scratch, unsigned timeout,
                           bool recycle = false) {
    signal(SIGALRM, OnAlarm);
    alarm(timeout);
    if (recycle) {
        Phase("recycle index");
        WalkRecycleIndex(bytes);
        _exit(0);
    }
    g_saveCap = int64_t(bytes.size()) + (1 << 20);
    auto src = MemorySource(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    const char16_t letter = MapDrive(src);
    if (!letter) _exit(3);
    std::unique_ptr<CommonVolume> v;
    if (ntfs)
        v = std::make_unique<NtfsVolume>();
    else if (bytes.size() >= 11 && std::memcmp(&bytes[3], "EXFAT   ", 8) == 0)
        v = std::make_unique<ExfatVolume>();
    else
        v = std::make_unique<FatVolume>();
    Phase("open");
    v->OpenVolume(letter, !ntfs, true);
    hostile::VolumeWalker walk(*v, {.maxItems = 20000, .maxFolders = 16, .maxQuestions = 500,
                                    .streamCap = 256 * 1024, .totalCap = 16 << 20});
    Phase("list");
    walk.EnumerateAllModes();
    Phase("questions");
    walk.AskFolderQuestions();
    Phase("read");
    walk.ReadAllStreams();
    Phase("recover");
    v->SetOnProgressCallBack(&StopPastCap);
    if (PItemData root = v->RootEntry()) v->RecycleEntry(root, scratch / "root", true);
    if (PItemData lost = v->UnknownFilesAndFolders()) v->RecycleEntry(lost, scratch / "lost", true);
    v->SetOnProgressCallBack(nullptr);
    Phase("close");
    v->CloseVolume();
    v.reset();
    UnmapDrive(letter);
    _exit(0);  // the parent removes the scratch folder
}

// ------------------------------------------------------------------------------ the parent

std::string Demangle(const std::string& mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : mangled;
}

// "undelix::TFoo::Bar(long, ...)" -> "TFoo::Bar"
std::string ShortFunction(std::string f) {
    int depth = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '(' && depth == 0 && i > 0) {
            f.resize(i);
            break;
        }
    }
    if (f.rfind("undelix::", 0) == 0) f.erase(0, 9);
    return f;
}

fs::path g_self;

// Our functions are hidden from the dynamic symbol table; a plain backtrace gives module
// offsets, which addr2line turns into names.
std::string Addr2Line(const std::string& log) {
    static const std::regex off(R"(\(\+(0x[0-9a-f]+)\))");
    std::string addrs;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), off); it != std::sregex_iterator(); ++it)
        addrs += " " + std::string((*it)[1]);
    if (addrs.empty() || g_self.empty()) return "?";
    const std::string cmd = "addr2line -f -C -e '" + g_self.string() + "'" + addrs + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "?";
    char line[4096];
    std::string found = "?";
    bool isName = true;
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (isName && found == "?" && l.find("undelix::") != std::string::npos && l.find("hostile::") == std::string::npos &&
            l.find("OnAlarm") == std::string::npos)
            found = ShortFunction(l);
        isName = !isName;
    }
    pclose(p);
    return found;
}

// The innermost frame of our own code in a sanitizer report or a backtrace.
std::string OurFrame(const std::string& log) {
    static const std::regex sanFrame(R"(#\d+ 0x[0-9a-f]+ in (.+?) (\S+:\d+))");
    static const std::regex btFrame(R"(\((_Z[^+)]+)\+0x[0-9a-f]+\))");
    std::istringstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, sanFrame)) {
            const std::string file = m[2];
            if (file.find("volume/") != std::string::npos) return ShortFunction(m[1]);
        } else if (std::regex_search(line, m, btFrame)) {
            const std::string f = Demangle(m[1]);
            if (f.find("undelix::") != std::string::npos && f.find("hostile::") == std::string::npos &&
                f.find("Phase") == std::string::npos)
                return ShortFunction(f);
        }
    }
    return Addr2Line(log);
}

std::string Signature(int status, const std::string& log) {
    std::smatch m;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) {
        std::string phase = "?";
        static const std::regex ph(R"(phase: (\w+))");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), ph); it != std::sregex_iterator(); ++it)
            phase = (*it)[1];
        return "hang in " + phase + ": " + OurFrame(log);
    }
    static const std::regex ubsan(R"(runtime error: ([a-z -]+?)(?: of| at|:|\s\d|$))");
    static const std::regex asan(R"(ERROR: AddressSanitizer: ([\w-]+))");
    if (std::regex_search(log, m, ubsan)) return "ubsan " + std::string(m[1]) + ": " + OurFrame(log);
    if (std::regex_search(log, m, asan)) return "asan " + std::string(m[1]) + ": " + OurFrame(log);
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + ": " + OurFrame(log);
    return "exit " + std::to_string(WEXITSTATUS(status)) + ": " + OurFrame(log);
}

std::string Slug(const std::string& s) {
    std::string out;
    for (char ch : s) out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-') ? ch : '_';
    return out;
}

// "mft 35 file @0x4c00 attr 0x80#2 run 0" -> "mft user file attr 0x80 run": one kind at one
// place, for --per-kind.  User records (24 on) of one state (live or deleted, file or folder)
// are alike, and so are the system records after $MFT's own; the full sweep visits each.
std::string KindKey(const Field& f) {
    // Words of `where`, without addresses ("@0x..") and instance numbers ("#2", "run 3").
    std::vector<std::string> words;
    std::istringstream in(f.where);
    for (std::string w; in >> w;) {
        if (w.rfind("@0x", 0) == 0) continue;
        if (const size_t hash = w.find('#'); hash != std::string::npos) w.resize(hash);
        const bool number = !w.empty() && std::all_of(w.begin(), w.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
        if (number && !words.empty() && (words.back() == "entry" || words.back() == "run")) continue;
        if (number && words.size() >= 2 && words[words.size() - 2] == "fat" && words.back() == "entry") continue;
        words.push_back(w);
    }
    const bool header = f.what.rfind("attr.", 0) == 0 && f.what.rfind("attr.nonres.", 0) != 0;
    std::string key(f.what);
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        if (i == 1 && words[0] == "mft") {
            const unsigned long n = std::stoul(w);
            if (n != 0) {
                w = n < 24 ? "sys" : "user";
                // The state of the record matters to what is done with its data (sizes, runs,
                // names), not to how its attribute headers are parsed.
                if (n < 24 || header)
                    while (i + 1 < words.size() && (words[i + 1] == "deleted" || words[i + 1] == "dir" || words[i + 1] == "file")) ++i;
            }
        }
        key += " " + w;
    }
    return key;
}

std::vector<Case> MakeCases(const Image& img, const FieldMap& map, const Options& o) {
    std::vector<Case> cases;
    std::map<std::string, size_t> perKind;
    std::map<uint32_t, std::vector<const Field*>> groups;
    std::set<uint32_t> chosenGroups;
    for (const Field& f : map.fields) {
        if (f.group) groups[f.group].push_back(&f);
        if (!o.only.empty() && f.what.find(o.only) == std::string::npos) continue;
        if (++perKind[KindKey(f)] > o.perKind) continue;
        const uint64_t now = GetField(img.bytes, f);
        for (uint64_t v : BoundaryValues(f, map.geo))
            if (v != now) cases.push_back({{&f}, v, std::string(f.what) + "=" + ValueName(f, map.geo, v) + " (" + f.where + ")"});
        if (f.group) chosenGroups.insert(f.group);
    }
    // A group whose member was chosen: all its fields at once, to each boundary of the first.
    for (uint32_t g : chosenGroups) {
        const auto& fs = groups[g];
        if (fs.size() < 2) continue;
        for (uint64_t v : BoundaryValues(*fs.front(), map.geo)) {
            std::string label;
            for (const Field* f : fs) {
                if (!label.empty()) label += '+';
                label += f->what;
            }
            cases.push_back({fs, v, label + "=" + ValueName(*fs.front(), map.geo, v) + " (" + fs.front()->where + ")"});
        }
    }
    return cases;
}

struct Finding {
    std::string signature, image, label, log;
    size_t count = 0;
    fs::path reproducer;
};

std::map<std::string, std::string> LoadKnown(const fs::path& p) {
    std::map<std::string, std::string> known;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t bar = line.find(" | ");
        std::string sig = line.substr(0, bar);
        while (!sig.empty() && sig.back() == ' ') sig.pop_back();
        known[sig] = bar == std::string::npos ? "" : line.substr(bar + 3);
    }
    return known;
}

std::string ReadAll(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return {};
    std::string out(size, '\0');
    std::ifstream(p, std::ios::binary).read(out.data(), std::streamsize(size));
    return out;
}

// The image as the volume harness takes it: trailing zeros dropped (it zero-extends to 4 MiB),
// and for FAT a last byte that asks for the deep scan, as the sweep ran it.  An image larger
// than the harness's is kept as its changes to the fixture, replayed with --replay.
fs::path SaveReproducer(const fs::path& dir, const Image& img, const std::vector<uint8_t>& bytes, const std::string& name) {
    if (img.recycle) {  // the harness's input as it stands
        fs::create_directories(dir / "recycle_index_fuzzer");
        const fs::path p = dir / "recycle_index_fuzzer" / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    if (bytes.size() > (size_t{4} << 20)) {
        fs::create_directories(dir / "sweep");
        const fs::path p = dir / "sweep" / (name + ".patch");
        std::ofstream out(p);
        out << "image " << img.name << "\n";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == img.bytes[i]) continue;
            size_t j = i;
            while (j < bytes.size() && j - i < 64 && bytes[j] != img.bytes[j]) ++j;
            char head[32];
            std::snprintf(head, sizeof head, "at 0x%zx ", i);
            out << head;
            for (size_t k = i; k < j; ++k) {
                char hx[4];
                std::snprintf(hx, sizeof hx, "%02x", bytes[k]);
                out << hx;
            }
            out << "\n";
            i = j - 1;
        }
        return p;
    }
    const fs::path sub =
        dir / (img.ntfs ? "ntfs_volume_fuzzer" : img.IsExfat() ? "exfat_volume_fuzzer" : "fat_volume_fuzzer");
    fs::create_directories(sub);
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + n);
    if (!img.ntfs && (out.empty() || !(out.back() & 1))) out.push_back(1);
    const fs::path p = sub / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return p;
}

class Runner {
public:
    Runner(const Options& o, fs::path scratch) : o_(o), scratch_(std::move(scratch)), timeout_(o.timeout) {}

    // Starts one case; returns when a slot is free.
    void Start(const Image& img, const FieldMap* map, const Case* c) {
        while (running_.size() >= o_.jobs) Reap();
        const size_t id = next_++;
        const fs::path dir = scratch_ / std::to_string(id);
        const fs::path log = scratch_ / (std::to_string(id) + ".log");
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            std::exit(2);
        }
        if (pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 2);
                g_logFd = 2;
            }
            std::vector<uint8_t>& bytes = const_cast<Image&>(img).bytes;  // the child's own copy
            if (c)
                for (const Field* f : c->fields) SetField(bytes, *f, c->value);
            RunChild(bytes, img.ntfs, dir, timeout_, img.recycle);
        }
        running_[pid] = {&img, map, c, dir, log, std::chrono::steady_clock::now()};
    }

    void Drain() {
        while (!running_.empty()) Reap();
    }

    void SetTimeout(unsigned seconds) { timeout_ = seconds; }
    double LastSeconds() const { return last_; }

    std::map<std::string, Finding>& Findings() { return findings_; }
    size_t Cases() const { return done_; }
    double SlowestSeconds() const { return slowest_; }
    std::string SlowestLabel() const { return slowestLabel_; }

private:
    struct Running {
        const Image* img;
        const FieldMap* map;
        const Case* c;
        fs::path dir, log;
        std::chrono::steady_clock::time_point start;
    };

    void Reap() {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) return;
        auto it = running_.find(pid);
        if (it == running_.end()) return;
        Running r = it->second;
        running_.erase(it);
        ++done_;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
        last_ = secs;
        if (secs > slowest_) {
            slowest_ = secs;
            slowestLabel_ = r.img->name + ": " + (r.c ? r.c->label : "unchanged");
        }
        std::error_code ec;
        fs::remove_all(r.dir, ec);
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok) {
            const std::string log = ReadAll(r.log);
            const std::string sig = Signature(status, log);
            Finding& f = findings_[sig];
            if (f.count++ == 0) {
                f.signature = sig;
                f.image = r.img->name;
                f.label = r.c ? r.c->label : "unchanged";
                f.log = log;
                if (o_.save && r.c) {
                    std::vector<uint8_t> bytes = r.img->bytes;
                    for (const Field* fld : r.c->fields) SetField(bytes, *fld, r.c->value);
                    Shorten(bytes, *r.img, sig);
                    const Field& first = *r.c->fields.front();
                    const std::string fn = sig.substr(sig.rfind(' ') + 1);
                    const std::string name = "sweep-" + Slug(fn.substr(fn.rfind(':') + 1)) + "-" +
                                             Slug(fs::path(r.img->name).stem().string()) + "-" +
                                             Slug(std::string(first.what)) + "-" +
                                             Slug(ValueName(first, r.map->geo, r.c->value));
                    f.reproducer = SaveReproducer(*o_.save, *r.img, bytes, name);
                }
            }
            std::cout << "  FAIL " << r.img->name << ": " << (r.c ? r.c->label : "unchanged") << "\n       " << sig
                      << "\n";
        }
        fs::remove(r.log, ec);
    }

    // One image in a child, waited for: its signature, or empty when it passed.
    std::string RunOnce(std::vector<uint8_t>& bytes, bool ntfs) {
        const fs::path dir = scratch_ / "once", log = scratch_ / "once.log";
        std::cout.flush();
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 2);
                g_logFd = 2;
            }
            RunChild(bytes, ntfs, dir, timeout_);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return "?";
        std::error_code ec;
        fs::remove_all(dir, ec);
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string sig = ok ? std::string() : Signature(status, ReadAll(log));
        fs::remove(log, ec);
        return sig;
    }

    // A volume harness zero-extends its input: a reproducer is kept without the tail (NTFS
    // keeps its boot sector's copy there, files their data) it does not need to fail the same
    // way.
    void Shorten(std::vector<uint8_t>& bytes, const Image& img, const std::string& sig) {
        if (img.recycle || bytes.size() > (size_t{4} << 20) || bytes.size() < 8192) return;
        // The shortest of a few prefixes (the rest zero) that still fails the same way.
        for (size_t keep : {size_t{256} << 10, size_t{512} << 10, size_t{1} << 20, size_t{2} << 20, bytes.size() - 4096}) {
            if (keep >= bytes.size()) continue;
            std::vector<uint8_t> cut = bytes;
            std::fill(cut.begin() + keep, cut.end(), 0);
            if (RunOnce(cut, img.ntfs) == sig) {
                bytes.swap(cut);
                return;
            }
        }
    }

    const Options& o_;
    fs::path scratch_;
    std::map<pid_t, Running> running_;
    size_t next_ = 0, done_ = 0;
    std::map<std::string, Finding> findings_;
    double slowest_ = 0, last_ = 0;
    std::string slowestLabel_;
    unsigned timeout_;
};

std::optional<Image> LoadImage(const fs::path& p) {
    Image img;
    img.name = p.filename().string();
    const std::string data = ReadAll(p);
    if (data.size() < 512) return std::nullopt;
    img.bytes.assign(data.begin(), data.end());
    img.ntfs = std::memcmp(&img.bytes[3], "NTFS    ", 8) == 0;
    return img;
}

// A fixture with the changes of a .patch reproducer ("image NAME", then "at 0xOFFSET HEXBYTES"
// lines), the fixture taken from `fixtures`.
std::optional<Image> LoadPatched(const fs::path& patch, const fs::path& fixtures) {
    std::ifstream in(patch);
    std::string word, name;
    in >> word >> name;
    if (word != "image" || name.find('/') != std::string::npos) return std::nullopt;
    auto img = LoadImage(fixtures / name);
    if (!img) return std::nullopt;
    std::string at, hex;
    while (in >> word >> at >> hex) {
        size_t off = std::stoull(at, nullptr, 16);
        for (size_t k = 0; k + 1 < hex.size() && off < img->bytes.size(); k += 2, ++off)
            img->bytes[off] = uint8_t(std::stoul(hex.substr(k, 2), nullptr, 16));
    }
    img->name = patch.filename().string();
    return img;
}

// Images of a folder that hold a FAT, exFAT or NTFS volume at their start (partitioned disks
// are left to their own tests).
std::vector<fs::path> ImagesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.path().extension() != ".img" || n.rfind("part-", 0) == 0) continue;
        out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

int Usage() {
    std::cerr << "usage: undelix_sweep [--jobs N] [--timeout S] [--known FILE] [--save DIR] [--only TEXT]\n"
                 "                     [--per-kind K] [--list] IMAGE|DIR...\n"
                 "       undelix_sweep [--timeout S] --replay IMAGE|PATCH [FIXTURE_DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<fs::path> inputs;
    std::optional<fs::path> replay;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(Usage());
            }
            return argv[++i];
        };
        if (a == "--jobs")
            o.jobs = std::max(1, std::stoi(next()));
        else if (a == "--timeout")
            o.timeout = unsigned(std::max(1, std::stoi(next())));
        else if (a == "--known")
            o.known = next();
        else if (a == "--save")
            o.save = next();
        else if (a == "--only")
            o.only = next();
        else if (a == "--per-kind")
            o.perKind = std::stoul(next());
        else if (a == "--recycle")
            o.recycle = next();
        else if (a == "--list")
            o.list = true;
        else if (a == "--replay")
            replay = next();
        else if (a.rfind("--", 0) == 0)
            return Usage();
        else
            inputs.push_back(a);
    }
    if (inputs.empty() && !replay && !o.recycle) return Usage();
    g_self = fs::read_symlink("/proc/self/exe");

    // Recovered files go to memory when it can: thousands of small saves, each deleted at once.
    std::string base = getenv("TMPDIR") ? getenv("TMPDIR") : fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmplText = base + "/undelix-sweep-XXXXXX";
    std::vector<char> tmpl(tmplText.begin(), tmplText.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 2;
    }
    const fs::path scratch = tmpl.data();
    Runner runner(o, scratch);

    if (replay) {
        std::optional<Image> img;
        if (replay->extension() == ".patch") {
            img = LoadPatched(*replay, inputs.empty() ? fs::path() : inputs.front());
        } else {
            // A harness reproducer is a prefix of a 4 MiB image: zero-extended as the harness does.
            img = LoadImage(*replay);
            if (img && img->bytes.size() < (size_t{4} << 20)) img->bytes.resize(size_t{4} << 20, 0);
        }
        if (!img) {
            std::cerr << *replay << ": not an image\n";
            return 2;
        }
        runner.Start(*img, nullptr, nullptr);
        runner.Drain();
        fs::remove_all(scratch);
        for (auto& [sig, f] : runner.Findings()) std::cout << f.log << "\n" << sig << "\n";
        return runner.Findings().empty() ? 0 : 1;
    }

    std::vector<fs::path> images;
    for (const fs::path& in : inputs) {
        if (fs::is_directory(in)) {
            const auto more = ImagesIn(in);
            images.insert(images.end(), more.begin(), more.end());
        } else {
            images.push_back(in);
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    size_t total = 0;
    for (const fs::path& p : images) {
        auto img = LoadImage(p);
        if (!img) {
            std::cout << p.filename().string() << ": skipped, not an image\n";
            continue;
        }
        const FieldMap map = LocateFields(img->bytes, img->bytes.size());
        const std::vector<Case> cases = MakeCases(*img, map, o);
        total += cases.size();
        std::cout << img->name << ": " << (img->ntfs ? "NTFS" : img->IsExfat() ? "exFAT" : "FAT") << ", " << map.fields.size() << " fields, "
                  << cases.size() << " cases\n";
        if (o.list) {
            for (const Case& c : cases) std::cout << "  " << c.label << "\n";
            continue;
        }
        const auto t1 = std::chrono::steady_clock::now();
        // The image as it is must pass first; a case may take a few times as long as it did
        // (deep trees take seconds to recover) before it counts as a hang.
        runner.SetTimeout(std::max(60u, 6 * o.timeout));
        runner.Start(*img, &map, nullptr);
        runner.Drain();
        runner.SetTimeout(std::max(o.timeout, unsigned(4 * runner.LastSeconds()) + 1));
        for (const Case& c : cases) runner.Start(*img, &map, &c);
        runner.Drain();
        std::printf("  %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
        std::fflush(stdout);
    }
    if (o.recycle) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(*o.recycle, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<Image> inputsRead;
        inputsRead.reserve(files.size());
        for (const fs::path& p : files) {
            const std::string data = ReadAll(p);
            if (data.empty()) continue;
            inputsRead.push_back({p.filename().string(), std::vector<uint8_t>(data.begin(), data.end()), false, true});
        }
        // Maps and cases live until the runner has drained: the children's records point at them.
        std::vector<FieldMap> maps;
        std::vector<std::vector<Case>> allCases;
        maps.reserve(inputsRead.size());
        allCases.reserve(inputsRead.size());
        const auto t1 = std::chrono::steady_clock::now();
        for (const Image& img : inputsRead) {
            maps.push_back(LocateRecycleFields(img.bytes));
            allCases.push_back(MakeCases(img, maps.back(), o));
            total += allCases.back().size();
            std::cout << "recycle index " << img.name << ": " << maps.back().fields.size() << " fields, "
                      << allCases.back().size() << " cases\n";
            if (o.list) {
                for (const Case& c : allCases.back()) std::cout << "  " << c.label << "\n";
                continue;
            }
            runner.SetTimeout(o.timeout);
            runner.Start(img, &maps.back(), nullptr);
            for (const Case& c : allCases.back()) runner.Start(img, &maps.back(), &c);
        }
        runner.Drain();
        std::printf("  recycle indexes: %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (o.list) return 0;

    const auto known = o.known ? LoadKnown(*o.known) : std::map<std::string, std::string>{};
    size_t fresh = 0;
    std::cout << "\n" << runner.Cases() << " cases in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s; slowest "
              << runner.SlowestSeconds() << " s (" << runner.SlowestLabel() << ")\n";
    for (auto& [sig, f] : runner.Findings()) {
        const bool isKnown = known.count(sig) > 0;
        fresh += !isKnown;
        std::cout << (isKnown ? "known  " : "NEW    ") << sig << "  (" << f.count << " cases; first: " << f.image << ", "
                  << f.label << ")\n";
        if (isKnown && !known.at(sig).empty()) std::cout << "       " << known.at(sig) << "\n";
        if (!f.reproducer.empty()) std::cout << "       reproducer: " << f.reproducer.string() << "\n";
        if (!isKnown) std::cout << f.log.substr(0, 4000) << "\n";
    }
    for (const auto& [sig, cause] : known)
        if (!runner.Findings().count(sig)) std::cout << "not seen  " << sig << " (mended?)\n";
    std::cout << (fresh ? "sweep: " + std::to_string(fresh) + " new finding(s)\n" : "sweep: no new finding\n");
    return fresh ? 1 : 0;
}
