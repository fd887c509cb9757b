#pragma once

// Why no camera is found, one answer for each way a camera could have come:
// PipeWire, the kernel's V4L2 nodes, libcamera. Each says in plain words
// what was found and what to do; `brief` is the same in a few words for
// the screen. Reads the system only (sockets, /dev, /proc, GStreamer's
// registry); any thread.

#include <string>
#include <vector>

namespace camera {

struct BackendFinding {
    std::string backend;  // "pipewire", "v4l2", "libcamera"
    std::string detail;   // what was found and what to do
    std::string brief;    // "PipeWire is not running"
};

std::vector<BackendFinding> diagnoseMissingCameras();
// The findings' briefs joined: "PipeWire is not running; no /dev/video devices".
std::string briefDiagnosis(const std::vector<BackendFinding>& findings);

} // namespace camera
