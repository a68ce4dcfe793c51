/*
 * Byte-count text for the app, taken from the shared file-size formatter.
 */
#include "size_text.h"

#include "common_funcs.h"

namespace undelix::app {

QString FormatSize(int64_t bytes) { return undelix::FormatFileSize(bytes); }

}  // namespace undelix::app
