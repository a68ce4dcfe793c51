/*
 * Reads /proc/self/mountinfo lines and returns the mount point of the first mount whose
 * major:minor is in `devices` and whose first mount option is "rw". Octal escapes in that mount
 * point are decoded, and lines that cannot be parsed are skipped.
 */
#include "source_checks.h"

#include <sys/sysmacros.h>

#include <sstream>

namespace undelix::cli {

std::string MountedReadWrite(const std::set<dev_t>& devices, std::istream& mountinfo) {
    std::string line;
    while (std::getline(mountinfo, line)) {
        // id parent major:minor root mount-point options ...
        std::istringstream in(line);
        std::string id, parent, majmin, root, point, options;
        if (!(in >> id >> parent >> majmin >> root >> point >> options)) continue;
        unsigned maj = 0, min = 0;
        char colon = 0;
        std::istringstream mm(majmin);
        if (!(mm >> maj >> colon >> min) || colon != ':') continue;
        if (!devices.count(makedev(maj, min))) continue;
        // Only the first per-mount option is compared, so a read-only mount, which starts with
        // "ro", is passed over.
        const std::string first = options.substr(0, options.find(','));
        if (first != "rw") continue;
        // Octal escapes of blanks and the like in the mount point.
        std::string shown;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size() && std::isdigit(static_cast<unsigned char>(point[i + 1]))) {
                // The three digits after the backslash are read as octal, so "\040" becomes a
                // space.
                shown += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                shown += point[i];
            }
        }
        return shown;
    }
    return "";
}

}  // namespace undelix::cli
