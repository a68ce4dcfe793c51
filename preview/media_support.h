// Whether this machine can play media in the preview.  Qt's player is built on GStreamer and
// crashes while wiring its pipeline when one of the elements it expects is missing, so the
// preview asks here before it creates a player.
#pragma once

#include <QString>
#include <QStringList>

namespace undelix::preview {

struct MediaSupport {
    bool available = false;
    bool gstreamerLoaded = false;  // false: the GStreamer library itself is missing or would not start
    QStringList missingElements;   // GStreamer elements the player needs and the machine lacks
    QStringList missingPackages;   // the Debian packages that bring them
};

// Probes once (the first call may scan GStreamer's plugins, so it belongs on a worker thread);
// later calls return the same answer.  Thread-safe.
const MediaSupport& CurrentMediaSupport();

// The probe itself, for tests: GStreamer loaded by `library` (a file name or path).
MediaSupport ProbeMediaSupport(const QString& library);

}  // namespace undelix::preview
