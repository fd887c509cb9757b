#pragma once

// A picture as the screen and the review use it: stored pixels plus a point
// scale and an orientation that says how the stored pixels are turned for
// display. The pixels are never turned themselves.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace graphics {

// How stored pixels are turned for display.
enum class Orientation : int {
    Up = 0,
    Down = 1,          // turned 180 degrees
    Left = 2,          // turned 90 degrees anticlockwise
    Right = 3,         // turned 90 degrees clockwise
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

class Image {
public:
    Image() = default;
    Image(std::shared_ptr<const Bitmap> pixels, float scale = 1, Orientation orientation = Orientation::Up)
        : m_pixels(std::move(pixels)), m_scale(scale), m_orientation(orientation) {}

    // A new image over the same pixel data.
    static Image fromPixels(std::shared_ptr<const Bitmap> pixels, float scale, Orientation orientation)
    {
        return Image(std::move(pixels), scale, orientation);
    }

    // The same picture, knowing the Exif block of the file it was read from.
    Image withFileExif(std::shared_ptr<const std::vector<std::uint8_t>> exif) const
    {
        Image image = *this;
        image.m_fileExif = std::move(exif);
        return image;
    }
    // The Exif block of the picture's file (TIFF header on), if it had one.
    const std::shared_ptr<const std::vector<std::uint8_t>>& fileExif() const { return m_fileExif; }

    bool isNull() const { return !m_pixels || m_pixels->isEmpty(); }
    const std::shared_ptr<const Bitmap>& pixels() const { return m_pixels; }
    float scale() const { return m_scale; }
    Orientation orientation() const { return m_orientation; }
    int pixelWidth() const { return m_pixels ? m_pixels->width() : 0; }
    int pixelHeight() const { return m_pixels ? m_pixels->height() : 0; }

    // Size in points: pixel size over scale, width and height swapped for
    // the quarter-turned orientations (2, 3, 6, 7).
    Size size() const
    {
        float w = pixelWidth() / m_scale, h = pixelHeight() / m_scale;
        return isQuarterTurn(m_orientation) ? Size{h, w} : Size{w, h};
    }

    static constexpr bool isQuarterTurn(Orientation o)
    {
        return o == Orientation::Left || o == Orientation::Right || o == Orientation::LeftMirrored
            || o == Orientation::RightMirrored;
    }

private:
    std::shared_ptr<const Bitmap> m_pixels;
    float m_scale = 1;
    Orientation m_orientation = Orientation::Up;
    std::shared_ptr<const std::vector<std::uint8_t>> m_fileExif;
};

} // namespace graphics
