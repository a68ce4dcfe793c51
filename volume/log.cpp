/*
 * Each log line goes to the calling thread's capture list when one is active. Otherwise it goes to
 * the host's sink, or to stderr if UNDELIX_DEBUG was set when the library was loaded. Sink calls
 * and sink changes share one mutex, so a line never reaches a sink that is being replaced.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace undelix {
namespace {
std::mutex g_mutex;
LogSink g_sink = nullptr;
void* g_user = nullptr;
const bool g_env = std::getenv("UNDELIX_DEBUG") != nullptr;
// Per thread and nesting: each LogCapture saves the list that was active and restores it when it
// ends, so an inner capture hides nothing from an outer one.
thread_local std::vector<std::string>* g_capture = nullptr;

void Emit(std::string_view line) {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        const std::string copy(line);
        g_sink(copy.c_str(), g_user);
    } else if (g_env) {
        std::fprintf(stderr, "undelfs: %.*s\n", static_cast<int>(line.size()), line.data());
    }
}
}  // namespace

void SetLogSink(LogSink sink, void* user) {
    std::lock_guard lock(g_mutex);
    g_sink = sink;
    g_user = user;
}

bool LogEnabled() {
    std::lock_guard lock(g_mutex);
    return g_sink != nullptr || g_env;
}

void Log(std::string_view line) {
    if (g_capture) {
        g_capture->emplace_back(line);
        return;
    }
    Emit(line);
}

LogCapture::LogCapture(std::vector<std::string>& lines) : previous_(g_capture) { g_capture = &lines; }

LogCapture::~LogCapture() { g_capture = previous_; }

void LogLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Log(line);
}

}  // namespace undelix
