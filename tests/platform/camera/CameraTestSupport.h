#pragma once

// Helpers for the camera tests: a frame recorder and bounded waits.

#include "platform/camera/VideoDataOutput.h"
#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cameratest {

// Records the frames the output delivers, with the thread they came on.
class FrameRecorder : public camera::VideoDataOutputDelegate {
public:
    struct Frame {
        int width;
        int height;
        double meanLuma;
        std::string threadName;
        const camera::CaptureConnection* connection;
    };

    void captureOutput(camera::VideoDataOutput&, const media::SampleBufferRef& sample,
                       const camera::CaptureConnection* connection) override;

    std::size_t count() const;
    std::vector<Frame> frames() const;
    void clear();
    // Waits (real time) until count() reaches n.
    bool waitForFrames(std::size_t n, double seconds = 5.0) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Frame> m_frames;
};

double meanLuma(const media::PixelBuffer& buffer);

// Turns the main run loop until the condition holds or the time is up.
bool runMainUntil(const std::function<bool()>& condition, double seconds = 10.0);

} // namespace cameratest
