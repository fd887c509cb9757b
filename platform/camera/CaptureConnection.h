#pragma once

// The link between a session's input and one of its outputs. Connections are
// made by the session when an input and an output meet and are replaced when
// the input changes, so callers compare them by identity and ask the output
// again after a change. Immutable; shared across threads.

#include "platform/camera/CaptureTypes.h"

#include <memory>
#include <vector>

namespace camera {

struct InputPort {
    MediaType mediaType = MediaType::Video;
};

class CaptureConnection {
public:
    CaptureConnection(std::vector<InputPort> inputPorts, VideoOrientation videoOrientation)
        : m_inputPorts(std::move(inputPorts)), m_videoOrientation(videoOrientation) {}

    const std::vector<InputPort>& inputPorts() const { return m_inputPorts; }
    VideoOrientation videoOrientation() const { return m_videoOrientation; }

private:
    std::vector<InputPort> m_inputPorts;
    VideoOrientation m_videoOrientation;
};

using CaptureConnectionRef = std::shared_ptr<const CaptureConnection>;

} // namespace camera
