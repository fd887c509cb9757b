/*
 * Allocates the aligned memory of one frame and counts the locks held on it; locking never blocks.
 */
#include "platform/media/PixelBuffer.h"

#include <cassert>
#include <cstdlib>
#include <new>

namespace media {

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    return std::make_shared<PixelBuffer>(width, height);
}

// Rounds each row up to the alignment: 100 pixels need 400 bytes and get 448.
PixelBuffer::PixelBuffer(int width, int height)
    : m_width(width), m_height(height),
      m_bytesPerRow((std::size_t(width) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment)
{
    std::size_t size = m_bytesPerRow * std::size_t(height > 0 ? height : 0);
    // The size is a multiple of the alignment, as std::aligned_alloc expects.
    m_data = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, size > 0 ? size : kRowAlignment));
    if (!m_data)
        throw std::bad_alloc();
}

PixelBuffer::~PixelBuffer()
{
    std::free(m_data);
}

void PixelBuffer::lockBaseAddress(std::uint32_t)
{
    ++m_locks;
}

void PixelBuffer::unlockBaseAddress(std::uint32_t)
{
    [[maybe_unused]] int before = m_locks--;
    assert(before > 0 && "unlock without a lock");
}

} // namespace media
