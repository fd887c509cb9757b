/*
 * Checks the clipping marks twice: first the numbers clippingMarks derives from a histogram, then
 * the pixels the view draws for them. The drawn half puts the view in the fixture's window and
 * reads colours back from a snapshot, so the sample points repeat the view's own layout.
 */
#include "panel/HistogramView.h"

#include "tests/overlay/ScreenFixture.h"

#include <vector>

namespace {

using effects::Histogram;

// An 8 by 8 frame at 4 bytes a pixel, so 32 bytes a row and 256 in all; the alpha byte gets the
// level too.
std::shared_ptr<const Histogram> solid(std::uint8_t level)
{
    std::vector<std::uint8_t> pixels(64 * 4, level);
    return std::make_shared<const Histogram>(effects::histogramOf(pixels.data(), 8, 8, 32, effects::PixelOrder::BGRA));
}

using HistogramViewTest = ScreenFixture;

// An all-white frame is clipped in the highlights of every channel and in no
// shadow, an all-black one the other way round; the marks are drawn in the
// channels' colours at the right end and at the left end.
TEST_F(HistogramViewTest, ClippingMarksOfAllWhiteAndAllBlackFrames)
{
    // Shadows come first, then highlights; 1 stands for a frame clipped throughout.
    const HistogramView::Mark white{0, 1}, black{1, 0};
    for (const HistogramView::Mark& mark : HistogramView::clippingMarks(*solid(255)))
        EXPECT_EQ(mark, white);
    for (const HistogramView::Mark& mark : HistogramView::clippingMarks(*solid(0)))
        EXPECT_EQ(mark, black);
    // A little clipping still shows; none shows nothing.
    std::vector<std::uint8_t> pixels(1000 * 4, 128);
    // One white pixel in 1000 is a share of 0.001, and its mark is still expected at kLeastMark.
    pixels[0] = pixels[1] = pixels[2] = 255;
    const auto marks =
        HistogramView::clippingMarks(effects::histogramOf(pixels.data(), 1000, 1, 4000, effects::PixelOrder::BGRA));
    EXPECT_EQ(marks[Histogram::Red].highlights, HistogramView::kLeastMark);
    EXPECT_EQ(marks[Histogram::Red].shadows, 0);

    const ui::Rect frame{20, 40, 130, 64};
    HistogramView* view = show(std::make_unique<HistogramView>(frame));
    const float scale = ui::Screen::main().scale();
    auto markColumns = [&](bool rightEnd) {
        auto shot = window().snapshot();
        const float x0 = rightEnd ? frame.x + frame.width - 3 - HistogramView::kMarkWidth : frame.x + 3;
        const int y = int((frame.y + frame.height - 6) * scale);
        std::vector<std::array<int, 3>> colours;
        for (int i = 0; i < 3; ++i) {
            // Samples the middle of each third of the mark: 1/6, 3/6 and 5/6 of its width.
            const std::uint8_t* p =
                shot->pixel(int((x0 + HistogramView::kMarkWidth / 3 * (float(i) + 0.5f)) * scale), y);
            colours.push_back({p[0], p[1], p[2]});
        }
        return colours;
    };
    // Bright alone is not enough: the channel must also beat the next one, cyclically, by more
    // than 80, so white or grey is no mark.
    auto isMark = [](std::array<int, 3> c, int channel) {
        return c[std::size_t(channel)] > 200 && c[std::size_t(channel)] > c[std::size_t((channel + 1) % 3)] + 80;
    };
    for (std::uint8_t level : {std::uint8_t(255), std::uint8_t(0)}) {
        SCOPED_TRACE(int(level));
        view->setHistogram(solid(level));
        const auto marked = markColumns(level == 255), plain = markColumns(level != 255);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_TRUE(isMark(marked[std::size_t(channel)], channel)) << "no mark for channel " << channel;
            EXPECT_FALSE(isMark(plain[std::size_t(channel)], channel)) << "a mark at the other end, channel " << channel;
        }
    }
}

} // namespace
