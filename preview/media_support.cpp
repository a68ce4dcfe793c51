/*
 * Loads the GStreamer core library by name at run time, starts it with gst_init_check, and asks
 * its element-factory registry for each element the player needs. Each element not found is
 * recorded together with its package, each package is listed once, and media counts as available
 * only when no element is missing. CurrentMediaSupport runs this probe a single time behind a
 * std::once_flag and hands every caller the same stored result.
 */
#include "media_support.h"

#include <QLibrary>
#include <mutex>

namespace undelix::preview {
namespace {

// The elements Qt's GStreamer player, audio output and video sink create, and where they come
// from.  Elements of GStreamer's core library come with the library itself.
struct NeededElement {
    const char* name;
    const char* package;
};
constexpr NeededElement kNeededElements[] = {
    {"queue", "libgstreamer1.0-0"},
    {"tee", "libgstreamer1.0-0"},
    {"identity", "libgstreamer1.0-0"},
    {"fakesink", "libgstreamer1.0-0"},
    {"input-selector", "libgstreamer1.0-0"},
    {"capsfilter", "libgstreamer1.0-0"},
    {"decodebin", "gstreamer1.0-plugins-base"},
    {"uridecodebin", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"},
    {"videoscale", "gstreamer1.0-plugins-base"},
    {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"},
    {"volume", "gstreamer1.0-plugins-base"},
    {"appsrc", "gstreamer1.0-plugins-base"},
    {"appsink", "gstreamer1.0-plugins-base"},
    {"autoaudiosink", "gstreamer1.0-plugins-good"},
};

using GstInitCheck = int (*)(int*, char***, void**);
using GstElementFactoryFind = void* (*)(const char*);
using GstObjectUnref = void (*)(void*);

}  // namespace

MediaSupport ProbeMediaSupport(const QString& library) {
    MediaSupport s;
    // The library stays loaded: Qt's player uses the same one, and GStreamer cannot be unloaded.
    QLibrary lib(library);
    // The hint must be set before load() so that it applies when lib goes out of scope at the end
    // of the function.
    lib.setLoadHints(QLibrary::PreventUnloadHint);
    // A failed load returns the defaults, so gstreamerLoaded and available are both false.
    if (!lib.load()) return s;
    auto init = reinterpret_cast<GstInitCheck>(lib.resolve("gst_init_check"));
    auto find = reinterpret_cast<GstElementFactoryFind>(lib.resolve("gst_element_factory_find"));
    auto unref = reinterpret_cast<GstObjectUnref>(lib.resolve("gst_object_unref"));
    // All three symbols must resolve and gst_init_check must return non-zero; otherwise
    // gstreamerLoaded stays false and no element is checked.
    if (!init || !find || !unref || !init(nullptr, nullptr, nullptr)) return s;
    s.gstreamerLoaded = true;
    for (const NeededElement& e : kNeededElements) {
        // A found factory comes back as a reference the probe holds, so it is released at once;
        // only whether it exists matters here.
        if (void* factory = find(e.name)) {
            unref(factory);
            continue;
        }
        s.missingElements << QString::fromLatin1(e.name);
        const QString package = QString::fromLatin1(e.package);
        // Several elements share a package, so contains() keeps the list free of duplicates: three
        // missing base elements add gstreamer1.0-plugins-base once.
        if (!s.missingPackages.contains(package)) s.missingPackages << package;
    }
    s.available = s.missingElements.isEmpty();
    return s;
}

const MediaSupport& CurrentMediaSupport() {
    static std::once_flag once;
    static MediaSupport support;
    // call_once also makes concurrent first callers wait until the probe finishes, so no caller
    // sees a half-filled result.
    std::call_once(once, [] { support = ProbeMediaSupport(QStringLiteral("libgstreamer-1.0.so.0")); });
    return support;
}

}  // namespace undelix::preview
