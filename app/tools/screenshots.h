// Renders the program's main states to PNG files (make screenshots).
#pragma once

#include <QString>

#include "undelfs_loader.h"

class QApplication;
class Settings;

namespace undelix::app {

// Scans `image` and writes the pictures into `folder`, each name ending in "-<language>.png".
// With `previewImage`, the preview pane and the search are shown on that volume's files.
// Returns 0, or 1 when a state could not be reached (the reason on stderr).
int RunScreenshots(QApplication& app, const undelix::cli::UndelfsApi* api, Settings* config,
                   const QString& folder, const QString& image, const QString& language,
                   const QString& previewImage = {});

}  // namespace undelix::app
