#pragma once

// Takes single stills from the session's camera as JPEG (TurboJPEG) with the
// still's EXIF dictionary both embedded in the file and attached to the
// sample buffer. A request completes exactly once, always on the main
// thread and never inside the call that made it.

#include "platform/camera/CaptureDevice.h"
#include "platform/camera/CaptureOutput.h"
#include "platform/foundation/Error.h"
#include "platform/media/SampleBuffer.h"

#include <functional>
#include <list>
#include <optional>

namespace camera {

class StillImageOutput : public CaptureOutput, public std::enable_shared_from_this<StillImageOutput> {
public:
    static constexpr int kDefaultJpegQuality = 92;
    // A still that the camera has not produced by then fails. A still at a
    // size of its own starts a second stream, which on a desktop busy with
    // other work can take several seconds to bring its first frame; a
    // camera that went silent still lifts the cover well within a minute.
    static constexpr double kTimeoutSeconds = 15.0;

    // Exactly one of the two is set.
    using Completion = std::function<void(media::SampleBufferRef sampleBuffer, std::optional<foundation::Error> error)>;

    static std::shared_ptr<StillImageOutput> create()
    {
        return std::shared_ptr<StillImageOutput>(new StillImageOutput);
    }

    // Main thread. One still from the session's camera with the flash mode
    // the device has now. A null connection asks the session's current one.
    void captureStillAsync(CaptureConnectionRef connection, Completion completion);
    bool isCapturingStillImage() const;

    // 1…100; anything else makes every still fail to encode.
    void setJpegQuality(int quality) { m_quality = quality; }
    int jpegQuality() const { return m_quality.load(); }

    // The still's JPEG bytes with their metadata; empty for a sample buffer
    // that holds no encoded still.
    static const plist::Data& jpegData(const media::SampleBuffer& sampleBuffer);

private:
    friend class CaptureSession;
    friend class LivePipeline;
    StillImageOutput() = default;

    struct Request {
        std::uint64_t id;
        Completion completion;
        CaptureDeviceRef device;
        bool flashFired = false;
        int framesToSkip = 0;
    };

    // Session side, any thread.
    bool hasPendingFromLive() const;
    // Hands a live frame to the oldest live request once its skip count is
    // used up; the frame is copied, so the caller keeps its buffer.
    void offerLiveFrame(const media::PixelBuffer& frame);
    void failAll(const foundation::Error& error);
    static foundation::Error stoppedError();
    void fail(std::uint64_t id, const foundation::Error& error);
    std::optional<Request> take(std::uint64_t id);

    // Encodes on a worker and completes on the main thread.
    void finish(Request request, std::shared_ptr<media::PixelBuffer> pixels);
    static void complete(Completion completion, media::SampleBufferRef sampleBuffer,
                         std::optional<foundation::Error> error);

    std::atomic<CaptureSession*> m_session{nullptr};
    std::atomic<int> m_quality{kDefaultJpegQuality};
    mutable std::mutex m_mutex;
    std::list<Request> m_liveRequests;
    std::list<Request> m_ownRequests;
    std::uint64_t m_nextId = 1;
};

using StillImageOutputRef = std::shared_ptr<StillImageOutput>;

} // namespace camera
