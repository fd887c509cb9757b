/*
 * Takes one still at a time from the running session. takePicture() numbers the request and
 * returns at once; its completion, if still awaited, goes to stillCompleted(), which pauses the
 * session. A good picture goes to the delegate and the session stays paused, while a failure is
 * reported and the live view resumes.
 */
#include "capture/VideoProcessor.h"

#include "platform/foundation/RunLoop.h"
#include "platform/media/ExifKeys.h"

// Returns the first connection that has a port of the type; null entries are skipped, and the
// result is null when none fits.
camera::CaptureConnectionRef VideoProcessor::connectionWithMediaType(
    camera::MediaType mediaType, const std::vector<camera::CaptureConnectionRef>& connections)
{
    for (const auto& connection : connections) {
        if (!connection)
            continue;
        for (const auto& port : connection->inputPorts()) {
            if (port.mediaType == mediaType)
                return connection;
        }
    }
    return nullptr;
}

void VideoProcessor::takePicture()
{
    foundation::assertMainThread();
    if (m_capturing || m_outstandingStill != 0)
        return;
    if (!m_captureSession || !m_captureSession->isRunning())
        return;
    if (!m_state.isActive.load())
        return;
    // Without a connection the request goes to the session's camera as it is.
    camera::CaptureConnectionRef connection =
        connectionWithMediaType(camera::MediaType::Video, m_stillImageOutput->connections());
    if (m_delegate)
        m_delegate->startSaving();
    // Numbers start at 1, leaving 0 to mean none. The number is stored before the request goes
    // out, so its completion finds it; a completion of request 1 arriving while 2 is awaited is
    // dropped.
    const std::uint64_t request = ++m_lastStillRequest;
    m_outstandingStill = request;
    m_stillImageOutput->captureStillAsync(
        connection, [self = foundation::WeakRef(this, m_lifetime), request](media::SampleBufferRef sampleBuffer,
                                                                             std::optional<foundation::Error> error) {
            VideoProcessor* engine = self.lock();
            // Only the request still awaited may complete.
            if (!engine || engine->m_outstandingStill != request)
                return;
            engine->m_outstandingStill = 0;
            engine->stillCompleted(sampleBuffer, error);
        });
}

void VideoProcessor::stillCompleted(const media::SampleBufferRef& sampleBuffer,
                                    const std::optional<foundation::Error>& error)
{
    pauseCaptureSession();
    if (error || !sampleBuffer || !sampleBuffer->imageBuffer()) {
        // The error is neither shown nor logged: the live view just returns.
        m_capturing = false;
        if (m_delegate)
            m_delegate->completeSaving();
        resumeCaptureSession();
        return;
    }
    // True just while the delegate receives the picture, so a takePicture() made from inside that
    // call is refused.
    m_capturing = true;
    std::shared_ptr<const plist::Dictionary> exif = sampleBuffer->attachment(media::exif::kDictionaryKey);
    if (m_delegate)
        m_delegate->captureCompleted(sampleBuffer->imageBuffer(), std::move(exif));
    // The session stays paused; the review resumes it.
    m_capturing = false;
}
