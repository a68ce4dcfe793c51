// Size texts of the lists and the progress window.
#pragma once

#include <cstdint>

#include <QString>

namespace undelix::app {

QString FormatSize(int64_t bytes);

}  // namespace undelix::app
