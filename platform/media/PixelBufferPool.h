#pragma once

// Recycles pixel buffers of one size so a stream of frames allocates its
// pixel memory once. A buffer handed out returns to the pool only when its
// last reference is released, so a frame still held by the preview queue,
// a delivery task or a texture is never overwritten. Thread-safe; the pool
// may be destroyed while buffers are out (they are then freed normally).

#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace media {

class PixelBufferPool {
public:
    // nullptr for a non-positive size or a zero limit.
    static std::shared_ptr<PixelBufferPool> create(int width, int height, std::size_t maximumBuffers);

    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A free buffer, or a new one while fewer than maximumBuffers exist;
    // nullptr when every buffer is still referenced. The contents are
    // whatever the buffer last held.
    std::shared_ptr<PixelBuffer> createPixelBuffer();

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t maximumBuffers() const { return m_maximumBuffers; }
    // Buffers allocated so far, in use or free.
    std::size_t allocatedCount() const;

private:
    struct State;
    struct Recycler;
    PixelBufferPool(int width, int height, std::size_t maximumBuffers);

    int m_width;
    int m_height;
    std::size_t m_maximumBuffers;
    std::shared_ptr<State> m_state;
};

} // namespace media
