// The library's diagnostic channel: silent by default, stderr when UNDELIX_DEBUG is set,
// or a callback the host installs.  The library never shows anything itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace undelix {

using LogSink = void (*)(const char* line, void* user);

void SetLogSink(LogSink sink, void* user);
bool LogEnabled();
void Log(std::string_view line);

// While it lives, what this thread logs goes into `lines` instead: work split over threads is
// then logged (LogLines) in the order one thread would have logged it.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string>& lines);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    std::vector<std::string>* previous_;
};

void LogLines(const std::vector<std::string>& lines);

}  // namespace undelix
