/*
 * Hands out pixel buffers as shared pointers whose deleter brings them back. The free list and the
 * count live in a State that the pool owns and the deleters only watch, so a buffer can outlive
 * its pool.
 */
#include "platform/media/PixelBufferPool.h"

namespace media {

struct PixelBufferPool::State {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    std::size_t allocated = 0;
};

// Returns the buffer to its pool, or frees it once the pool is gone.
struct PixelBufferPool::Recycler {
    // Weak, so buffers still in use don't keep the State and its free buffers alive after the pool
    // is gone.
    std::weak_ptr<State> weakState;

    void operator()(PixelBuffer* buffer) const;
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height, std::size_t maximumBuffers)
{
    if (width <= 0 || height <= 0 || maximumBuffers == 0)
        return nullptr;
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, maximumBuffers));
}

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t maximumBuffers)
    : m_width(width), m_height(height), m_maximumBuffers(maximumBuffers), m_state(std::make_shared<State>())
{
}

PixelBufferPool::~PixelBufferPool() = default;

std::size_t PixelBufferPool::allocatedCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->allocated;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer()
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->free.empty()) {
            buffer = std::move(m_state->free.back());
            m_state->free.pop_back();
        } else if (m_state->allocated < m_maximumBuffers) {
            // Claims the slot under the lock, so concurrent callers can't pass the limit while the
            // allocation itself runs unlocked.
            ++m_state->allocated;
        } else {
            return nullptr;
        }
    }
    if (!buffer)
        buffer = std::make_unique<PixelBuffer>(m_width, m_height);
    return std::shared_ptr<PixelBuffer>(buffer.release(), Recycler{m_state});
}

void PixelBufferPool::Recycler::operator()(PixelBuffer* buffer) const
{
    // Takes ownership first, so the early return frees the buffer.
    std::unique_ptr<PixelBuffer> owned(buffer);
    auto state = weakState.lock();
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    state->free.push_back(std::move(owned));
}

} // namespace media
