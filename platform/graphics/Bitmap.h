#pragma once

// Pixel storage for pictures: 8-bit RGBA, straight (not premultiplied)
// alpha, rows top to bottom with a row stride. Immutable once shared: images
// hold it as std::shared_ptr<const Bitmap>.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace graphics {

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height) : m_width(width), m_height(height), m_bytesPerRow(std::size_t(width) * 4),
        m_pixels(m_bytesPerRow * std::size_t(height)) {}

    static std::shared_ptr<Bitmap> make(int width, int height) { return std::make_shared<Bitmap>(width, height); }

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    bool isEmpty() const { return m_width <= 0 || m_height <= 0; }

    std::uint8_t* data() { return m_pixels.data(); }
    const std::uint8_t* data() const { return m_pixels.data(); }
    std::uint8_t* row(int y) { return m_pixels.data() + std::size_t(y) * m_bytesPerRow; }
    const std::uint8_t* row(int y) const { return m_pixels.data() + std::size_t(y) * m_bytesPerRow; }
    // The pixel (r, g, b, a) at column x of row y.
    std::uint8_t* pixel(int x, int y) { return row(y) + std::size_t(x) * 4; }
    const std::uint8_t* pixel(int x, int y) const { return row(y) + std::size_t(x) * 4; }

private:
    int m_width = 0;
    int m_height = 0;
    std::size_t m_bytesPerRow = 0;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace graphics
