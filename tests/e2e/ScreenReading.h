#pragma once

// Reading the app's screen from its window's pixels, for the end-to-end
// tests and the benchmarks that drive the real binary: region colours in
// the app's points, and the marks that tell its states apart.

#include "platform/graphics/Bitmap.h"
#include "tests/e2e/XDriver.h"

#include <algorithm>
#include <optional>

namespace e2e {

// What the pixels of a region of the screen hold on average.
struct RegionColour {
    double red = 0, green = 0, blue = 0;
    // The mean of max - min over the channels of each pixel: 0 for greys.
    double chroma = 0;
    double brightness() const { return (red + green + blue) / 3; }
};

// The average colour of a rectangle of the screen, in points.
inline RegionColour regionColour(const graphics::Bitmap& screen, float x, float y, float w, float h)
{
    const float scale = float(screen.width()) / XDriver::kScreenWidth;
    const int x0 = std::clamp(int(x * scale), 0, screen.width() - 1);
    const int y0 = std::clamp(int(y * scale), 0, screen.height() - 1);
    const int x1 = std::clamp(int((x + w) * scale), x0 + 1, screen.width());
    const int y1 = std::clamp(int((y + h) * scale), y0 + 1, screen.height());
    RegionColour sum;
    double count = 0;
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
            const std::uint8_t* p = screen.pixel(px, py);
            sum.red += p[0];
            sum.green += p[1];
            sum.blue += p[2];
            sum.chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            ++count;
        }
    return {sum.red / count, sum.green / count, sum.blue / count, sum.chroma / count};
}

// The app's accent colour (its buttons and marks).
inline bool isOrange(const RegionColour& c)
{
    return c.red > 170 && c.red - c.blue > 110 && c.green > 110 && c.green < 200;
}

// The review: the top of its orange Save button (230, Y, 60, 40), the first
// point row down the button's middle that is orange; nothing when no review
// is on screen.
inline std::optional<float> saveButtonY(const graphics::Bitmap& s)
{
    for (float y = 300; y < 427; y += 1)
        if (isOrange(regionColour(s, 250, y, 20, 1)) && isOrange(regionColour(s, 250, y + 8, 20, 1)))
            return y;
    return std::nullopt;
}

// Whether two screens hold the same pixels (within a level, for the
// compositor's dithering), over the whole window.
inline bool sameScreen(const graphics::Bitmap& a, const graphics::Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c])) > 1)
                    return false;
    return true;
}

// Whether a rectangle of two screens, in points, holds the same pixels
// (within a level).
inline bool sameRegion(const graphics::Bitmap& a, const graphics::Bitmap& b, float x, float y, float w, float h)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    const float scale = float(a.width()) / XDriver::kScreenWidth;
    const int x0 = std::clamp(int(x * scale), 0, a.width()), x1 = std::clamp(int((x + w) * scale), x0, a.width());
    const int y0 = std::clamp(int(y * scale), 0, a.height()), y1 = std::clamp(int((y + h) * scale), y0, a.height());
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.pixel(px, py)[c]) - int(b.pixel(px, py)[c])) > 1)
                    return false;
    return true;
}

} // namespace e2e
