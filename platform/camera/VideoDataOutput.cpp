/*
 * Keeps the delegate with its queue, and the frame counters; the queue is guarded by a mutex,
 * while the counters are atomics read without it.
 */
#include "platform/camera/VideoDataOutput.h"

#include "platform/media/PixelBuffer.h"

namespace camera {

bool VideoDataOutput::setPixelFormat(std::uint32_t pixelFormat)
{
    return pixelFormat == media::kPixelFormatBGRA;
}

void VideoDataOutput::setSampleBufferDelegate(VideoDataOutputDelegate* delegate,
                                              std::shared_ptr<foundation::DispatchQueue> queue)
{
    std::lock_guard lock(m_queueMutex);
    m_queue = std::move(queue);
    m_delegate = delegate;
}

std::shared_ptr<foundation::DispatchQueue> VideoDataOutput::sampleBufferCallbackQueue() const
{
    std::lock_guard lock(m_queueMutex);
    return m_queue;
}

VideoDataOutput::Statistics VideoDataOutput::statistics() const
{
    Statistics s;
    s.arrived = m_arrived.load();
    s.delivered = m_delivered.load();
    // The counters are loaded one after the other, so delivered may be ahead: 5 arrived and 6
    // delivered gives 0, not a wrapped unsigned difference.
    s.droppedLate = s.arrived > s.delivered ? s.arrived - s.delivered : 0;
    return s;
}

void VideoDataOutput::resetStatistics()
{
    m_arrived = 0;
    m_delivered = 0;
}

} // namespace camera
