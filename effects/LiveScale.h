#pragma once

// The one rule for the size of live frames: on a slow device the back
// camera's frames are processed at half size; the front camera's, and every
// frame on other devices, at full size. The capture engine, the live chain
// and the viewfinder all take it from here.

#include "settings/AppServices.h"

namespace effects {

inline constexpr float kSlowDeviceResizeLevel = 0.5f;

// 1.0, or kSlowDeviceResizeLevel on a slow device. Fixed for the run.
constexpr float resizeLevel(const DeviceProfile& device)
{
    return device.isSlowDevice ? kSlowDeviceResizeLevel : 1.0f;
}

// The scale to apply to the current live frame: resizeLevel for the back
// camera, 1 for the front one. Reads FrontCamera afresh.
float liveScale(float resizeLevel, const SettingsTree& settings);

} // namespace effects
