#pragma once

// A bounded first-in-first-out queue of sample buffers: the hand-off of
// processed frames from the capture queue to the main thread. Enqueue and
// dequeue are safe against each other from any threads. The queue holds a
// reference to each buffer while it waits; dequeue passes that reference on.

#include "platform/media/SampleBuffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace media {

// 0 is success; any other value is a failure.
using Status = std::int32_t;
inline constexpr Status kStatusOK = 0;
inline constexpr Status kBufferQueueErrorInvalidCapacity = -12760;
inline constexpr Status kBufferQueueErrorFull = -12761;
inline constexpr Status kBufferQueueErrorNoBuffer = -12762;

class BufferQueue {
public:
    // Unsorted keeps plain arrival order.
    enum class Order { Unsorted };

    struct Created {
        Status status = kStatusOK;
        std::unique_ptr<BufferQueue> queue;  // null unless status is kStatusOK
    };

    // Fails with kBufferQueueErrorInvalidCapacity for a capacity of 0.
    static Created create(std::size_t capacity, Order order = Order::Unsorted);

    // kStatusOK when accepted; kBufferQueueErrorFull when every slot is
    // taken (the buffer is then not kept); kBufferQueueErrorNoBuffer for null.
    Status enqueue(SampleBufferRef buffer);
    // The oldest buffer, or nullptr when empty.
    SampleBufferRef dequeue();
    // Drops every waiting buffer.
    void reset();

    std::size_t capacity() const { return m_capacity; }
    std::size_t count() const;
    bool isEmpty() const { return count() == 0; }

    explicit BufferQueue(std::size_t capacity) : m_capacity(capacity) {}

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<SampleBufferRef> m_buffers;
};

} // namespace media
