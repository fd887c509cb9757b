#pragma once

// Where the cameras a machine offers stand. Cameras that know their side
// keep it; those that do not fill the back, then the front. A side left
// empty is served by the first camera as well, so a machine whose only
// camera reports itself as front still has a back camera to start on.
// Any thread.

#include "platform/camera/CaptureTypes.h"
#include "platform/camera/SystemCaptureDevice.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace camera {

struct CameraPlacement {
    std::size_t camera;  // index into the cameras given
    Position position;
    bool operator==(const CameraPlacement&) const = default;
};

// One placement per camera, in their order, then any for a side left empty.
std::vector<CameraPlacement> placeCameras(const std::vector<Position>& reported);

class CaptureDevice;

// What the device selection gave, with what the user should be told about
// it. A selection never gives nothing: a named camera that cannot be used
// leaves the other cameras found, else the built-in test camera.
struct DeviceChoice {
    std::vector<std::shared_ptr<CaptureDevice>> devices;
    // The system's cameras as a person would name them, "Name (/dev/video0)",
    // whether or not they were chosen.
    std::vector<std::string> camerasFound;
    // The built-in test camera stands in for the system's cameras.
    bool testCameraInstead = false;
    // With `auto` and no camera at all: why, in a few words for each way a
    // camera could have come ("PipeWire is not running; no /dev/video
    // devices; libcamera is not installed").
    std::string whyNone;
    // Why a named camera cannot be used, in plain words that name it and the
    // cameras found; empty when nothing went wrong. Then what is shown
    // instead.
    std::string problem;
    std::string instead;
};

// Probes the system's cameras once for the current selection. A fallback to
// the test camera under "auto" is logged here, once per call. The first call
// after the launch started the camera (LaunchCamera.h) gets the choice the
// launch made, for the same selection, rather than probing again.
DeviceChoice chooseVideoDevices();
// The same, always probing now.
DeviceChoice probeVideoDevices();

// The built-in pair showing its drawn scene: what a camera that fails while
// running gives way to.
std::vector<std::shared_ptr<CaptureDevice>> testCameraDevices();

// The system's cameras as the selection sees them, in their order.
std::vector<SystemCaptureDevice::Description> systemCameras();
// What GStreamer's device monitor tells about one of its devices.
SystemCaptureDevice::Description describeDevice(GstDevice* device);
// "pipewire", "v4l2", "libcamera".
std::string backendName(Backend backend);
// Whether `wanted` (what --camera was given) names the camera: its node,
// its name, its PipeWire node name or its id.
bool matchesSelection(const SystemCaptureDevice::Description& description, const std::string& wanted);

// "A, B and C", or "none".
std::string listOfNames(const std::vector<std::string>& names);

} // namespace camera
