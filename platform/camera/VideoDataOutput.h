#pragma once

// Delivers every live frame of the session as a BGRA pixel buffer to its
// delegate, one frame at a time, on the delegate's serial queue. Frames that
// arrive while the delegate is still busy are discarded (the newest one
// waits), so a slow consumer skips frames rather than building up latency.
// Configured on the main thread before the session starts.

#include "platform/camera/CaptureOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace camera {

class VideoDataOutput;

class VideoDataOutputDelegate {
public:
    // On the output's queue. The frame's buffer may be written in place.
    virtual void captureOutput(VideoDataOutput& output, const media::SampleBufferRef& sampleBuffer,
                               const CaptureConnection* connection) = 0;

protected:
    ~VideoDataOutputDelegate() = default;
};

class VideoDataOutput : public CaptureOutput {
public:
    struct Statistics {
        std::uint64_t arrived = 0;      // frames that reached the output
        std::uint64_t delivered = 0;    // frames handed to the delegate
        std::uint64_t droppedLate = 0;  // discarded while the delegate was busy
    };

    static std::shared_ptr<VideoDataOutput> create() { return std::shared_ptr<VideoDataOutput>(new VideoDataOutput); }

    // With false, a few frames may wait (bounded), holding up the camera
    // instead of dropping.
    void setAlwaysDiscardsLateVideoFrames(bool discards) { m_discardsLate = discards; }
    bool alwaysDiscardsLateVideoFrames() const { return m_discardsLate.load(); }

    // Only 32-bit BGRA is produced; false for any other format.
    bool setPixelFormat(std::uint32_t pixelFormat);
    std::uint32_t pixelFormat() const { return m_pixelFormat; }

    // The delegate outlives the output's running session; the output keeps
    // the queue.
    void setSampleBufferDelegate(VideoDataOutputDelegate* delegate, std::shared_ptr<foundation::DispatchQueue> queue);
    VideoDataOutputDelegate* sampleBufferDelegate() const { return m_delegate.load(); }
    std::shared_ptr<foundation::DispatchQueue> sampleBufferCallbackQueue() const;

    Statistics statistics() const;
    void resetStatistics();

private:
    friend class CaptureSession;
    friend class LivePipeline;
    VideoDataOutput() = default;

    std::atomic<bool> m_discardsLate{true};
    std::uint32_t m_pixelFormat = media::kPixelFormatBGRA;
    std::atomic<VideoDataOutputDelegate*> m_delegate{nullptr};
    mutable std::mutex m_queueMutex;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
    std::atomic<std::uint64_t> m_arrived{0};
    std::atomic<std::uint64_t> m_delivered{0};
};

using VideoDataOutputRef = std::shared_ptr<VideoDataOutput>;

} // namespace camera
