#include "effects/Histogram.h"

#include <cmath>

namespace effects {

namespace {

constexpr int kRowsPerColumnStep = 3;

} // namespace

Histogram histogramOf(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow, PixelOrder order,
                      std::size_t maxSamples)
{
    Histogram histogram;
    if (!pixels || width <= 0 || height <= 0 || maxSamples == 0)
        return histogram;
    // Rows cost more than pixels: a row sampled at all is read from memory
    // whole, so the grid takes rows kRowsPerColumnStep times further apart
    // than the pixels within them.
    int step = 1, rowStep = 1;
    auto count = [&](int s, int r) {
        return std::size_t((width + s - 1) / s) * std::size_t((height + r - 1) / r);
    };
    while (count(step, rowStep) > maxSamples) {
        ++step;
        rowStep = step * kRowsPerColumnStep;
    }
    const int redAt = order == PixelOrder::BGRA ? 2 : 0, blueAt = 2 - redAt;
    auto& luma = histogram.counts[Histogram::Luma];
    auto& red = histogram.counts[Histogram::Red];
    auto& green = histogram.counts[Histogram::Green];
    auto& blue = histogram.counts[Histogram::Blue];
    // Start half a step in, so that the grid sits evenly over the picture.
    for (int y = rowStep / 2; y < height; y += rowStep) {
        const std::uint8_t* row = pixels + std::size_t(y) * bytesPerRow;
        for (int x = step / 2; x < width; x += step) {
            const std::uint8_t* p = row + std::size_t(x) * 4;
            const int r = p[redAt], g = p[1], b = p[blueAt];
            ++red[std::size_t(r)];
            ++green[std::size_t(g)];
            ++blue[std::size_t(b)];
            ++luma[std::size_t(lumaLevel(r, g, b))];
            ++histogram.samples;
        }
    }
    return histogram;
}

} // namespace effects
