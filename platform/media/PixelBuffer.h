#pragma once

// A camera frame's pixels: 32-bit BGRA, rows top to bottom, each row aligned
// for SIMD loads. Shared across threads as std::shared_ptr<PixelBuffer>; the
// bytes are reached only between lockBaseAddress and unlockBaseAddress.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace media {

// The four-character code 'BGRA'.
inline constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;

enum LockFlags : std::uint32_t { kLockReadWrite = 0, kLockReadOnly = 1 };

class PixelBuffer {
public:
    // Rows are padded to this many bytes.
    static constexpr std::size_t kRowAlignment = 64;

    // Allocates a buffer of the size; nullptr for a non-positive size.
    static std::shared_ptr<PixelBuffer> create(int width, int height);

    PixelBuffer(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    std::uint32_t pixelFormat() const { return kPixelFormatBGRA; }

    // Locks nest; the base address is valid while at least one lock is held.
    void lockBaseAddress(std::uint32_t flags = kLockReadWrite);
    void unlockBaseAddress(std::uint32_t flags = kLockReadWrite);
    bool isLocked() const { return m_locks.load() > 0; }

    std::uint8_t* baseAddress() { return m_data; }
    const std::uint8_t* baseAddress() const { return m_data; }
    std::uint8_t* row(int y) { return m_data + std::size_t(y) * m_bytesPerRow; }
    const std::uint8_t* row(int y) const { return m_data + std::size_t(y) * m_bytesPerRow; }

private:
    int m_width;
    int m_height;
    std::size_t m_bytesPerRow;
    std::uint8_t* m_data;
    std::atomic<int> m_locks{0};
};

} // namespace media
