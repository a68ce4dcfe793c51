// The library's diagnostic channel: silent by default, stderr when UNDELIX_DEBUG is set,
// or a callback the host installs.  The library never shows anything itself.
#pragma once

#include <string_view>

namespace undelix {

using LogSink = void (*)(const char* line, void* user);

void SetLogSink(LogSink sink, void* user);
bool LogEnabled();
void Log(std::string_view line);

}  // namespace undelix
