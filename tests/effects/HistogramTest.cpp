/*
 * Checks histogramOf on frames whose level counts can be worked out by hand. The bands helper
 * paints rows of known colours in BGRA or RGBA and reports the height, and the tests pass the
 * pixels on with a row stride of width times four. A small frame is compared exactly, level by
 * level, against counts built from the band list. A 1080p frame is compared by shares within a
 * tolerance, because it is sampled, and the last test covers empty and single-pixel input.
 */
#include "effects/Histogram.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace effects {
namespace {

struct Block {
    int r, g, b;
    int rows;
};

// A frame of horizontal bands of known colours, in either byte order.
std::vector<std::uint8_t> bands(const std::vector<Block>& blocks, int width, PixelOrder order, int& height)
{
    height = 0;
    for (const Block& block : blocks)
        height += block.rows;
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    int y = 0;
    for (const Block& block : blocks)
        for (int row = 0; row < block.rows; ++row, ++y)
            for (int x = 0; x < width; ++x) {
                // Rows are packed without padding, so callers must pass width * 4 as the stride.
                // The casts come before the multiplication so that the offset is computed in
                // std::size_t.
                std::uint8_t* p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
                p[0] = std::uint8_t(order == PixelOrder::BGRA ? block.b : block.r);
                p[1] = std::uint8_t(block.g);
                p[2] = std::uint8_t(order == PixelOrder::BGRA ? block.r : block.b);
                p[3] = 255;
            }
    return pixels;
}

// Seventeen rows in total. Two bands share red 10 and blue 30, so their counts have to add up in
// one level.
const std::vector<Block> kBlocks = {
    {255, 0, 0, 3}, {0, 0, 0, 5}, {10, 200, 30, 2}, {128, 128, 128, 4}, {255, 255, 255, 1}, {10, 90, 30, 2},
};

// A frame within the sampling bound is counted whole: each level's count is
// the pixels of the bands of that level, whichever byte order.
TEST(Histogram, AFrameWithinTheBoundIsCountedWhole)
{
    for (PixelOrder order : {PixelOrder::BGRA, PixelOrder::RGBA}) {
        const int width = 7;
        int height = 0;
        auto pixels = bands(kBlocks, width, order, height);
        const Histogram h = histogramOf(pixels.data(), width, height, std::size_t(width) * 4, order);
        ASSERT_EQ(h.samples, std::uint32_t(width * height));

        std::array<std::map<int, std::uint32_t>, 4> expected;
        for (const Block& block : kBlocks) {
            const std::uint32_t n = std::uint32_t(block.rows * width);
            expected[Histogram::Red][block.r] += n;
            expected[Histogram::Green][block.g] += n;
            expected[Histogram::Blue][block.b] += n;
            // The weights add up to exactly 1, so white stays at 255, and the 0.5 rounds to
            // nearest: (10, 200, 30) gives 147.30, which becomes level 147.
            const int luma = int(0.2109375 * block.r + 0.71484375 * block.g + 0.07421875 * block.b + 0.5);
            expected[Histogram::Luma][luma] += n;
        }
        for (int c = 0; c < Histogram::kChannelCount; ++c)
            for (int level = 0; level < Histogram::kLevels; ++level) {
                // find leaves the map unchanged for levels no band has; those must count 0.
                auto it = expected[std::size_t(c)].find(level);
                EXPECT_EQ(h.counts[std::size_t(c)][std::size_t(level)], it == expected[std::size_t(c)].end() ? 0u : it->second)
                    << "channel " << c << " level " << level;
            }
        // Red is 255 in the red band (3 rows) and the white one (1 row), hence 4 of 17. Green is 0
        // in the red band and the black one, 3 + 5 = 8.
        EXPECT_DOUBLE_EQ(h.highlightsClipped(Histogram::Red), 4.0 / 17);
        EXPECT_DOUBLE_EQ(h.shadowsClipped(Histogram::Green), 8.0 / 17);
    }
}

// A 1080p frame is sampled within the bound, evenly: the shares of its bands
// come out as the bands' shares of the frame.
TEST(Histogram, ALargeFrameIsSampledEvenly)
{
    const int width = 1920;
    int height = 0;
    auto pixels = bands({{255, 255, 255, 270}, {0, 0, 0, 540}, {100, 100, 100, 270}}, width, PixelOrder::BGRA, height);
    ASSERT_EQ(height, 1080);
    const Histogram h = histogramOf(pixels.data(), width, height, std::size_t(width) * 4, PixelOrder::BGRA);
    EXPECT_LE(h.samples, kLiveHistogramSamples);
    // The lower limit catches a sampler that keeps within the bound by skipping far more pixels
    // than it needs to.
    EXPECT_GT(h.samples, kLiveHistogramSamples / 2);
    EXPECT_NEAR(h.highlightsClipped(Histogram::Luma), 0.25, 0.01);
    EXPECT_NEAR(h.shadowsClipped(Histogram::Blue), 0.5, 0.01);
    EXPECT_NEAR(h.share(Histogram::Green, 100), 0.25, 0.01);
}

TEST(Histogram, NoPixelsCountNothing)
{
    EXPECT_EQ(histogramOf(nullptr, 10, 10, 40, PixelOrder::BGRA).samples, 0u);
    std::uint8_t one[4] = {1, 2, 3, 255};
    EXPECT_EQ(histogramOf(one, 0, 1, 4, PixelOrder::BGRA).samples, 0u);
    // In BGRA order the third byte is red, so the single pixel puts its whole share at red level
    // 3.
    EXPECT_EQ(histogramOf(one, 1, 1, 4, PixelOrder::BGRA).share(Histogram::Red, 3), 1.0);
}

} // namespace
} // namespace effects
