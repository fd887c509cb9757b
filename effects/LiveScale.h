#pragma once

// The one rule for the size of live frames: on a slow device the back
// camera's frames are processed at half size; the front camera's, and every
// frame on other devices, at full size. The capture engine works it out once
// per frame and the frame carries it to the viewfinder (LiveRendering).

#include "settings/AppServices.h"

namespace effects {

inline constexpr float kSlowDeviceResizeLevel = 0.5f;

// 1.0, or kSlowDeviceResizeLevel on a slow device. Fixed for the run.
constexpr float resizeLevel(const DeviceProfile& device)
{
    return device.isSlowDevice ? kSlowDeviceResizeLevel : 1.0f;
}

// The scale to apply to a live frame: resizeLevel for the back camera, 1
// for the front one.
constexpr float liveScale(float resizeLevel, bool frontCamera)
{
    return resizeLevel < 1.0f && !frontCamera ? resizeLevel : 1.0f;
}

} // namespace effects
