// A volume reader opened on a mapped source, the way every reader test starts: the source gets a
// drive letter, `setup` runs on the new reader (callbacks, modes), then OpenVolume.  The reader
// goes before its drive is unmapped.  Header only: it needs the volume core the test links.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/source.h"

namespace undelix::test {

template <class Volume>
struct OpenedVolume {
    explicit OpenedVolume(std::shared_ptr<VolumeSource> src, bool deep = false,
                          const std::function<void(Volume&)>& setup = {})
        : source(std::move(src)), drive(MapDrive(source)), volume(std::make_unique<Volume>()) {
        if (setup) setup(*volume);
        openResult = volume->OpenVolume(drive, deep, true);
    }
    ~OpenedVolume() {
        volume.reset();
        if (drive) UnmapDrive(drive);
    }
    OpenedVolume(const OpenedVolume&) = delete;
    OpenedVolume& operator=(const OpenedVolume&) = delete;

    std::shared_ptr<VolumeSource> source;
    char16_t drive = 0;
    std::unique_ptr<Volume> volume;
    int32_t openResult = -1;
};

}  // namespace undelix::test
