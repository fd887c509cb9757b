#pragma once

// Where the cameras a machine offers stand. Cameras that know their side
// keep it; those that do not fill the back, then the front. A side left
// empty is served by the first camera as well, so a machine whose only
// camera reports itself as front still has a back camera to start on.
// Any thread.

#include "platform/camera/CaptureTypes.h"

#include <cstddef>
#include <vector>

namespace camera {

struct CameraPlacement {
    std::size_t camera;  // index into the cameras given
    Position position;
    bool operator==(const CameraPlacement&) const = default;
};

// One placement per camera, in their order, then any for a side left empty.
std::vector<CameraPlacement> placeCameras(const std::vector<Position>& reported);

} // namespace camera
