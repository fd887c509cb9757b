#pragma once

// The histogram of a processed picture: how many of its pixels have each
// level of luma and of red, green and blue, with the shares clipped at 0 and
// at 255 that the clipping marks show. Large pictures are sampled on an even
// grid of at most a given number of pixels, so a live frame costs a bounded
// time; a picture within the bound is counted whole. A Histogram is an
// immutable value once made; any thread makes one, and it is shared across
// threads as std::shared_ptr<const Histogram>.

#include <array>
#include <cstddef>
#include <cstdint>

namespace effects {

struct Histogram {
    enum Channel { Luma = 0, Red = 1, Green = 2, Blue = 3 };
    static constexpr int kChannelCount = 4;
    static constexpr int kLevels = 256;

    std::array<std::array<std::uint32_t, kLevels>, kChannelCount> counts{};
    // The pixels counted.
    std::uint32_t samples = 0;

    // The share of the counted pixels at one level of a channel, 0 to 1.
    double share(Channel channel, int level) const
    {
        return samples ? double(counts[std::size_t(channel)][std::size_t(level)]) / samples : 0.0;
    }
    double shadowsClipped(Channel channel) const { return share(channel, 0); }
    double highlightsClipped(Channel channel) const { return share(channel, kLevels - 1); }
};

// How a picture's four bytes per pixel are ordered.
enum class PixelOrder { BGRA, RGBA };

// Live frames are sampled down to about this many pixels: the count takes
// well under a third of a millisecond for a 1080p frame on one core.
inline constexpr std::size_t kLiveHistogramSamples = 1u << 16;

// Luma from encoded levels with the Rec. 709 weights, rounded.
constexpr int lumaLevel(int red, int green, int blue) { return (54 * red + 183 * green + 19 * blue + 128) >> 8; }

// Counts the picture's pixels; with more than `maxSamples` of them, every
// n-th pixel of every 3n-th row, n the smallest step that keeps within it.
Histogram histogramOf(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow, PixelOrder order,
                      std::size_t maxSamples = kLiveHistogramSamples);

} // namespace effects
