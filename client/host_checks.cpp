/*
 * Works out which block devices and image files carry a recovery source, and whether a destination
 * path lies on them, using sysfs, /proc/self/mountinfo and stat. DevicesOfSource gathers the
 * devices: a block device and its partitions, or an image file plus every loop device backed by
 * it, and then everything stacked on those through sysfs holders. MountHoldingDestination matches
 * the parsed mount table against those sets and picks the innermost mount containing the
 * destination, and DestinationOnDevices compares the device of the nearest existing ancestor.
 * SetHostTimes turns local FILETIME values into instants and applies them with utimensat.
 */
#include "host_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <ctime>

#include <fstream>
#include <sstream>

namespace undelix::cli {
namespace fs = std::filesystem;
namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool ReadDev(const fs::path& file, dev_t& dev) {
    std::ifstream f(file);
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(f >> maj >> colon >> min) || colon != ':') return false;
    dev = makedev(maj, min);
    return true;
}

// Returns -1 when the file is missing or does not start with a number; callers take that to mean
// "not a partition".
int ReadInt(const fs::path& file) {
    std::ifstream f(file);
    int v = -1;
    f >> v;
    return f ? v : -1;
}

// The device and its partitions (sysfs), with the partition numbers.
void AddDisk(dev_t dev, int partition, SourceDevices& out) {
    std::error_code ec;
    const fs::path sys = fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    // The sysfs entry is a symlink into the device tree, and resolving it is what makes the parent
    // folder and child folders meaningful. The device itself is recorded before that, so it counts
    // even when sysfs cannot be read.
    const fs::path dir = fs::canonical(sys, ec);
    out.disk.insert(dev);
    // A negative partition means the whole device is the volume. With a partition number, only the
    // matching child partition is added to `volume`.
    if (partition < 0) out.volume.insert(dev);
    if (ec) return;
    // A partition device itself: its disk counts for the warning.
    if (fs::exists(dir / "partition")) {
        dev_t parent{};
        if (ReadDev(dir.parent_path() / "dev", parent)) out.disk.insert(parent);
        return;
    }
    // Children that have a "partition" file are partitions of this disk. Each one joins `disk`,
    // and joins `volume` when the whole device is chosen or when its number matches.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const int number = ReadInt(e.path() / "partition");
        dev_t pdev{};
        if (number < 0 || !ReadDev(e.path() / "dev", pdev)) continue;
        out.disk.insert(pdev);
        if (partition < 0 || partition == number) out.volume.insert(pdev);
    }
}

// Devices stacked on `dev` (its holders in sysfs), and theirs, into `out`.
void AddHolders(dev_t dev, std::set<dev_t>& out, int depth) {
    if (depth > 16) return;  // stacks are a few levels deep; sysfs never loops, but be sure
    std::error_code ec;
    const fs::path sys = fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    for (const auto& h : fs::directory_iterator(sys / "holders", ec)) {
        dev_t holder{};
        if (!ReadDev(h.path() / "dev", holder)) continue;
        // Recursion only follows holders not seen before, so a holder reached by two routes is
        // expanded once.
        if (out.insert(holder).second) AddHolders(holder, out, depth + 1);
    }
}

// Whether a mount's source names the source: the image file itself (FUSE file systems mount
// a file without a loop device) or one of its devices.
bool MountedFrom(const std::string& mountSource, const std::set<dev_t>& devices,
                 const std::set<std::pair<dev_t, ino_t>>& files) {
    // Only absolute paths can name a file or device; anything else is not from the source.
    if (mountSource.empty() || mountSource[0] != '/') return false;  // "tmpfs", "server:/share", ...
    struct stat st {};
    if (::stat(mountSource.c_str(), &st) != 0) return false;
    // Regular files are compared by device and inode, so a different path to the same image still
    // matches.
    if (S_ISREG(st.st_mode)) return files.count({st.st_dev, st.st_ino}) > 0;
    return S_ISBLK(st.st_mode) && devices.count(st.st_rdev) > 0;
}

fs::path NearestExisting(fs::path p) {
    std::error_code ec;
    p = fs::absolute(p, ec);
    // Climbs toward the root until some ancestor exists. The root is its own parent, which ends
    // the loop there.
    while (!p.empty() && !fs::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return fs::weakly_canonical(p, ec);
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::istream& in) {
    std::vector<MountEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source options
        std::istringstream ls(line);
        std::string id, parent, majmin, root, point;
        if (!(ls >> id >> parent >> majmin >> root >> point)) continue;
        unsigned maj = 0, min = 0;
        // Lines without a numeric major:minor are skipped.
        if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2) continue;
        std::string word, type, source;
        // Skips the optional fields up to the "-" separator. When no separator is found, type and
        // source stay empty.
        while (ls >> word && word != "-") {
        }
        if (word == "-") ls >> type >> source;
        out.push_back({makedev(maj, min), Unescape(point), Unescape(source)});
    }
    return out;
}

SourceDevices DevicesOfSource(const fs::path& source, int partition) {
    SourceDevices out;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return out;
    if (S_ISBLK(st.st_mode)) {
        AddDisk(st.st_rdev, partition, out);
    } else if (S_ISREG(st.st_mode)) {
        out.files.insert({st.st_dev, st.st_ino});
        // A loop device backed by the image shows its bytes, whatever offset it starts at.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
            if (e.path().filename().string().rfind("loop", 0) != 0) continue;
            std::ifstream f(e.path() / "loop" / "backing_file");
            std::string backing;
            if (!std::getline(f, backing)) continue;
            // The backing file may have been renamed or linked since: compare the file itself.
            if (backing.size() > 10 && backing.compare(backing.size() - 10, 10, " (deleted)") == 0) continue;
            struct stat bst {};
            if (::stat(backing.c_str(), &bst) != 0 || bst.st_dev != st.st_dev || bst.st_ino != st.st_ino) continue;
            dev_t dev{};
            if (ReadDev(e.path() / "dev", dev)) AddDisk(dev, -1, out);
        }
    } else {
        return out;
    }
    // Device-mapper, md and the like built on any of them write through to the source too.
    for (const dev_t d : std::set<dev_t>(out.volume)) AddHolders(d, out.volume, 0);
    for (const dev_t d : std::set<dev_t>(out.disk)) AddHolders(d, out.disk, 0);
    return out;
}

std::string MountHoldingDestination(const fs::path& dest, const std::set<dev_t>& devices,
                                    const std::vector<MountEntry>& mounts,
                                    const std::set<std::pair<dev_t, ino_t>>& files) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(dest, ec), ec);
    std::string best;
    for (const auto& m : mounts) {
        if (!devices.count(m.device) && !MountedFrom(m.source, devices, files)) continue;
        const fs::path point = fs::weakly_canonical(m.mount_point, ec);
        // A mount contains the target when every component of its canonical point is a prefix of
        // the target's components, so "/" contains everything. The longest mount-point string
        // wins, which is the innermost mount; for "/mnt/usb/x" under both "/" and "/mnt/usb",
        // "/mnt/usb" is returned.
        auto [pi, ti] = std::mismatch(point.begin(), point.end(), target.begin(), target.end());
        if (pi == point.end() && m.mount_point.size() > best.size()) best = m.mount_point;
    }
    return best;
}

std::string MountOfSourceHolding(const fs::path& dest, const fs::path& source, int partition) {
    const SourceDevices devs = DevicesOfSource(source, partition);
    std::ifstream mi("/proc/self/mountinfo");
    // Only the volume's devices are checked here; the disk set serves the same-device warning.
    return MountHoldingDestination(dest, devs.volume, ParseMountInfo(mi), devs.files);
}

bool DestinationOnDevices(const fs::path& dest, const std::set<dev_t>& devices) {
    struct stat st {};
    const fs::path target = NearestExisting(dest);
    return ::stat(target.c_str(), &st) == 0 && devices.count(st.st_dev) > 0;
}

namespace {

// Local FILETIME to the instant it names.
bool LocalFileTimeToTimespec(int64_t ft, timespec& ts) {
    constexpr int64_t kEpoch = 116444736000000000LL;
    if (ft <= 0) return false;
    // FILETIME counts 100-ns ticks since 1601. Subtracting kEpoch moves the count to 1970, and
    // dividing by 10^7 gives seconds.
    const int64_t wall = (ft - kEpoch) / 10000000;
    const time_t t = static_cast<time_t>(wall);
    std::tm tm{};
    // The seconds hold local wall time. gmtime_r splits them into fields unchanged, and mktime
    // then reads those fields as local time, with DST left for it to decide, which yields the real
    // instant; in UTC+1, a wall value of 3600 becomes 0.
    if (!::gmtime_r(&t, &tm)) return false;
    tm.tm_isdst = -1;
    const time_t utc = ::mktime(&tm);
    if (utc == static_cast<time_t>(-1)) return false;
    ts.tv_sec = utc;
    // The double modulo keeps the sub-second remainder between 0 and 9999999 even before 1970, for
    // example -5 ticks gives 9999995, or 999999500 ns.
    ts.tv_nsec = static_cast<long>(((ft - kEpoch) % 10000000 + 10000000) % 10000000 * 100);
    return true;
}

}  // namespace

bool SetHostTimes(const fs::path& target, int64_t lastAccess, int64_t lastModified) {
    timespec t[2];
    const bool has_a = LocalFileTimeToTimespec(lastAccess, t[0]);
    const bool has_m = LocalFileTimeToTimespec(lastModified, t[1]);
    // Nothing usable to set counts as success, and no system call is made.
    if (!has_a && !has_m) return true;
    // UTIME_OMIT leaves that one time of the file as it is while the other is set.
    if (!has_a) t[0].tv_nsec = UTIME_OMIT;
    if (!has_m) t[1].tv_nsec = UTIME_OMIT;
    return ::utimensat(AT_FDCWD, target.c_str(), t, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace undelix::cli
