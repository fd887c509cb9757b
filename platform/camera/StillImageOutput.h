#pragma once

// Takes single stills from the session's camera: the sample buffer holds the
// picture as the camera gave it (a BGRA pixel buffer, never encoded here)
// and the still's EXIF dictionary as an attachment; whoever keeps the
// picture encodes it once, for its file. A request completes exactly once,
// always on the main thread and never inside the call that made it.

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
    // used up; the frame is copied, so the caller keeps its buffer. The
    // copy is the still: sizes of still and stream are the same.
    void offerLiveFrame(const media::PixelBuffer& frame);
    void failAll(const foundation::Error& error);
    static foundation::Error stoppedError();
    void fail(std::uint64_t id, const foundation::Error& error);
    std::optional<Request> take(std::uint64_t id);

    // Attaches the EXIF and completes on the main thread.
    void finish(Request request, std::shared_ptr<media::PixelBuffer> pixels);
    static void complete(Completion completion, media::SampleBufferRef sampleBuffer,
                         std::optional<foundation::Error> error);

    std::atomic<CaptureSession*> m_session{nullptr};
    mutable std::mutex m_mutex;
    std::list<Request> m_liveRequests;
    std::list<Request> m_ownRequests;
    std::uint64_t m_nextId = 1;
};

using StillImageOutputRef = std::shared_ptr<StillImageOutput>;

} // namespace camera
