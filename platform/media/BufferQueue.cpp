/*
 * A mutex guards the deque, and each method takes it for its own short step, so a count may be out
 * of date by the time the caller acts on it.
 */
#include "platform/media/BufferQueue.h"

namespace media {

BufferQueue::Created BufferQueue::create(std::size_t capacity, Order)
{
    if (capacity == 0)
        return {kBufferQueueErrorInvalidCapacity, nullptr};
    return {kStatusOK, std::make_unique<BufferQueue>(capacity)};
}

Status BufferQueue::enqueue(SampleBufferRef buffer)
{
    if (!buffer)
        return kBufferQueueErrorNoBuffer;
    std::lock_guard lock(m_mutex);
    if (m_buffers.size() >= m_capacity)
        return kBufferQueueErrorFull;
    m_buffers.push_back(std::move(buffer));
    return kStatusOK;
}

SampleBufferRef BufferQueue::dequeue()
{
    SampleBufferRef buffer;
    std::lock_guard lock(m_mutex);
    if (m_buffers.empty())
        return nullptr;
    buffer = std::move(m_buffers.front());
    m_buffers.pop_front();
    return buffer;
}

void BufferQueue::reset()
{
    // Declared outside the locked scope so the dropped references are released after the mutex is
    // free; releasing one may destroy a whole sample.
    std::deque<SampleBufferRef> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_buffers);
    }
}

std::size_t BufferQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers.size();
}

} // namespace media
