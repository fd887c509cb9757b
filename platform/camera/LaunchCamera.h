#pragma once

// The camera started at launch, while the window is being made: on a
// thread of its own, GStreamer comes up (its plugin registry, the plugins
// the stream needs), the cameras are chosen for the selection, and the back
// camera streams at the preset given, keeping only its newest frame. The
// main thread then takes it over piece by piece: the first
// chooseVideoDevices() gets that choice, and the first session that starts
// that camera at that format adopts the stream, whose newest frame is shown
// at once. A piece that does not fit (another selection, preset or camera,
// a stream that failed) is made afresh as without a launch. From then on
// every camera control and the session live on the main thread, as ever.

#include "platform/camera/CaptureTypes.h"
#include "platform/camera/DeviceDiscovery.h"

#include <optional>

namespace camera {

// Main thread, after the device selection is set; once until
// endLaunchCamera.
void startLaunchCamera(Preset preset);
// Any thread: the launch's choice once, waiting for the launch if it is
// still choosing; nothing without a launch, after it was taken, or when
// the selection has changed since.
std::optional<DeviceChoice> takeLaunchChoice();
// Main thread, before the process ends: stops a stream nobody took, waits
// for the launch's thread, and forgets the launch.
void endLaunchCamera();

} // namespace camera
