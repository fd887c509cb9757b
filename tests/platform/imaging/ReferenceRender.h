#pragma once

// The plain double-precision rendering every fast path is held to: each
// pixel converted from 8 bits, every step applied by the reference
// arithmetic, then clamped and rounded to 8 bits.

#include "platform/graphics/Bitmap.h"
#include "platform/imaging/Reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace imaging::testing {

inline std::shared_ptr<graphics::Bitmap> noiseBitmap(int width, int height, unsigned seed)
{
    auto bitmap = graphics::Bitmap::make(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = bitmap->pixel(x, y);
            std::uint32_t bits = random();
            p[0] = bits & 0xFF;
            p[1] = (bits >> 8) & 0xFF;
            p[2] = (bits >> 16) & 0xFF;
            // Opaque on even rows (as camera frames and photos are), mixed
            // on odd rows.
            p[3] = y % 2 == 0 || (x + y) % 3 == 0 ? 255 : (bits >> 24) & 0xFF;
        }
    return bitmap;
}

inline std::uint8_t quantize(double v)
{
    return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Rows a comparison checks: all of a small image; of a large one every
// eighth row and the last, which keeps the double-precision reference quick
// while every column, tail and band edge is still covered.
inline bool checkedRow(int y, int height)
{
    return height <= 64 || y % 8 == 0 || y == height - 1;
}

// The reference result of the steps over an RGBA8 bitmap, as RGBA8 (rows
// that checkedRow() skips stay zero).
inline std::vector<std::uint8_t> referenceRender(const graphics::Bitmap& source, const std::vector<PixelStep>& steps)
{
    std::vector<std::uint8_t> out(std::size_t(source.width()) * source.height() * 4);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width() && checkedRow(y, source.height()); ++x) {
            const auto* p = source.pixel(x, y);
            reference::Rgba px = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
            for (const auto& step : steps)
                px = reference::apply(step, px, x + 0.5, y + 0.5);
            auto* o = &out[(std::size_t(y) * source.width() + x) * 4];
            for (int c = 0; c < 4; ++c)
                o[c] = quantize(px[c]);
        }
    return out;
}

} // namespace imaging::testing
