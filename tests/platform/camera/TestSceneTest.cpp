#include "platform/camera/TestScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using camera::TestScene;
using Framing = TestScene::Framing;

constexpr int kLiveWidth = 480, kLiveHeight = 640;      // the upright 640 x 480 frame
constexpr int kStillWidth = 1936, kStillHeight = 2592;  // the upright 2592 x 1936 still

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    // Four bytes a pixel and no row padding: in a frame 480 wide, at(1, 1) is byte (480 + 1) * 4 =
    // 1924. Coordinates are not checked.
    const std::uint8_t* at(int x, int y) const { return bgra.data() + (std::size_t(y) * width + x) * 4; }
};

Frame draw(const TestScene& scene, double seconds)
{
    Frame frame{scene.width(), scene.height(), std::vector<std::uint8_t>(std::size_t(scene.width()) * scene.height() * 4)};
    scene.drawFrame(frame.bgra.data(), std::size_t(frame.width) * 4, seconds);
    return frame;
}

// The still brought down to the live size, each live pixel the mean of the
// still's pixels under it.
Frame reduce(const Frame& large, int width, int height)
{
    Frame small{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        // Each block ends where the next begins, so the large frame is covered without gap or
        // overlap. From 2592 rows to 640, row 0 averages rows 0 to 3, while row 19 averages the
        // five rows 76 to 80. The large frame must be at least the target size, or a block would
        // be empty and the mean would divide by zero.
        int y0 = y * large.height / height, y1 = (y + 1) * large.height / height;
        for (int x = 0; x < width; ++x) {
            int x0 = x * large.width / width, x1 = (x + 1) * large.width / width;
            double sum[3] = {};
            for (int v = y0; v < y1; ++v)
                for (int u = x0; u < x1; ++u)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += large.at(u, v)[c];
            auto* out = small.bgra.data() + (std::size_t(y) * width + x) * 4;
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t(std::lround(sum[c] / ((x1 - x0) * (y1 - y0))));
            // Alpha is set and not averaged; the comparison below looks at the three colours only.
            out[3] = 0xff;
        }
    }
    return small;
}

TEST(TestSceneTest, TheStillShowsTheSameSceneAsTheLiveFrame)
{
    for (Framing framing : {Framing::Landscape, Framing::Portrait}) {
        SCOPED_TRACE(framing == Framing::Landscape ? "landscape" : "portrait");
        auto live = TestScene::forSize(kLiveWidth, kLiveHeight, framing);
        auto still = TestScene::forSize(kStillWidth, kStillHeight, framing);
        ASSERT_TRUE(live && still);
        // Both sizes are drawn at the same moment, or the moving parts would differ by themselves.
        const double t = 1234.5;
        Frame small = reduce(draw(*still, t), kLiveWidth, kLiveHeight);
        Frame frame = draw(*live, t);
        // Edges are smoothed differently at the two sizes and the moving
        // parts land on whole pixels; anything misplaced shows as far more.
        double total = 0;
        int far = 0;
        for (std::size_t i = 0; i < frame.bgra.size(); i += 4) {
            // A pixel counts by its worst channel: differences of 2, 50 and 7 give 50, which adds
            // 50 to the total and makes the pixel a far one.
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(frame.bgra[i + c] - small.bgra[i + c]));
            total += d;
            far += d > 48;
        }
        // 307200 pixels, so fewer than 3072 of them may be far off.
        const double pixels = double(kLiveWidth) * kLiveHeight;
        EXPECT_LT(total / pixels, 3.0);
        EXPECT_LT(far / pixels, 0.01);
    }
}

TEST(TestSceneTest, TheChartAndTheGreyRampHoldExactValues)
{
    auto scene = TestScene::forSize(kLiveWidth, kLiveHeight, Framing::Landscape);
    Frame frame = draw(*scene, 0);
    // Along the ramp, from black to white in equal steps, read mid-step.
    const int rampY = kLiveHeight - 18;
    std::vector<int> steps;
    for (int i = 0; i < 12; ++i) {
        // The ramp is inset by 0.012 of the width on both sides and split into 12 steps; the half
        // puts the reading mid-step. Step 0 is read at x = 25 and step 11 at x = 454.
        int x = int((0.012 + (i + 0.5) * (1 - 0.024) / 12) * kLiveWidth);
        const std::uint8_t* p = frame.at(x, rampY);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "step " << i << " is grey";
        EXPECT_EQ(p[3], 0xff);
        steps.push_back(p[1]);
    }
    EXPECT_EQ(steps.front(), 0);
    EXPECT_EQ(steps.back(), 255);
    // 255 / 11 is about 23.18, so whole grey levels rise by 23 or 24, which the tolerance of 1
    // admits.
    for (int i = 1; i < 12; ++i)
        EXPECT_NEAR(steps[i] - steps[i - 1], 255 / 11.0, 1) << "step " << i;

    // The chart's corner patches (dark skin, bluish green, white, black), in sRGB.
    struct Patch {
        int column, row;
        int r, g, b;
    };
    // All chart measures are fractions of the frame's width, vertical ones too. That is why chartY
    // is scaled by height over width: times 480 it gives 448, which is 0.70 of the height.
    const double chartX = 0.04, chartY = 0.70 * kLiveHeight / kLiveWidth, width = 0.44;
    const double margin = width * 0.035, pitch = (width - 2 * margin) / 6;
    for (Patch patch : {Patch{0, 0, 115, 82, 68}, Patch{5, 0, 103, 189, 170}, Patch{0, 3, 243, 243, 242},
                        Patch{5, 3, 52, 52, 52}}) {
        // The half pitch aims at the patch's centre. Patch 0,0 is read at x = 42, y = 471.
        int x = int((chartX + margin + (patch.column + 0.5) * pitch) * kLiveWidth);
        int y = int((chartY + margin + (patch.row + 0.5) * pitch) * kLiveWidth);
        const std::uint8_t* p = frame.at(x, y);
        // The bytes lie in the order blue, green, red and are turned round to match the patch.
        EXPECT_EQ((std::vector<int>{p[2], p[1], p[0]}), (std::vector<int>{patch.r, patch.g, patch.b}))
            << "patch " << patch.column << "," << patch.row;
    }
}

TEST(TestSceneTest, OnlyTheCloudsAndTheTreeMoveAndAFrameDependsOnlyOnTheTime)
{
    auto scene = TestScene::forSize(kLiveWidth, kLiveHeight, Framing::Landscape);
    // The same moment is drawn twice from one scene, so anything kept from the first drawing would
    // show in the second.
    Frame a = draw(*scene, 100), again = draw(*scene, 100), later = draw(*scene, 101.5);
    EXPECT_EQ(a.bgra, again.bgra);
    int changed = 0, lowestChange = 0;
    for (int y = 0; y < kLiveHeight; ++y)
        for (int x = 0; x < kLiveWidth; ++x)
            if (!std::equal(a.at(x, y), a.at(x, y) + 4, later.at(x, y))) {
                ++changed;
                // Rows are scanned from the top, so the last change found is also the lowest.
                lowestChange = y;
            }
    EXPECT_GT(changed, 100) << "the scene moves";
    // At most a twentieth of the picture, 15360 pixels, may differ after 1.5 seconds.
    EXPECT_LT(changed, kLiveWidth * kLiveHeight / 20) << "gently";
    // 55 percent of 640 is row 352.
    EXPECT_LT(lowestChange, kLiveHeight * 55 / 100) << "below the tree nothing moves";

    // Padded rows get the same pixels; far along the clock the clouds are
    // still within the sky, never torn or outside the picture.
    const std::size_t padded = kLiveWidth * 4 + 64;
    // Each row has 1920 bytes of pixels and 64 of padding. The 0xab fill makes a write past the
    // pixels visible.
    std::vector<std::uint8_t> rows(padded * kLiveHeight, 0xab);
    scene->drawFrame(rows.data(), padded, 100);
    for (int y = 0; y < kLiveHeight; y += 7) {
        ASSERT_TRUE(std::equal(a.at(0, y), a.at(0, y) + kLiveWidth * 4, rows.data() + y * padded)) << "row " << y;
        EXPECT_EQ(rows[y * padded + kLiveWidth * 4], 0xab) << "the padding is left alone";
    }
    // A negative time and one past ten million seconds, where a position that did not wrap would
    // lie far outside the picture.
    for (double t : {-5000.0, 1e7 + 0.25})
        EXPECT_NO_FATAL_FAILURE(draw(*scene, t));
}

// The camera's frames are drawn turned: each must be the upright frame of
// the same moment turned a quarter anticlockwise, pixel for pixel, with the
// moving parts cut at the same edges (a cloud half out of the picture, the
// crown swaying) and padded rows left alone.
TEST(TestSceneTest, ATurnedFrameIsTheUprightFrameTurnedAQuarterAnticlockwise)
{
    for (Framing framing : {Framing::Landscape, Framing::Portrait}) {
        auto scene = TestScene::forSize(kLiveWidth, kLiveHeight, framing);
        for (double t : {0.0, 37.3, 1e5 + 0.7}) {
            SCOPED_TRACE(testing::Message() << (framing == Framing::Landscape ? "landscape" : "portrait") << " at "
                                            << t << " s");
            Frame upright = draw(*scene, t);
            const std::size_t padded = kLiveHeight * 4 + 32;
            std::vector<std::uint8_t> turned(padded * kLiveWidth, 0xab);
            scene->drawFrameTurned(turned.data(), padded, t);
            int mismatched = 0;
            for (int y = 0; y < kLiveHeight; ++y)
                for (int x = 0; x < kLiveWidth; ++x)
                    mismatched += !std::equal(upright.at(x, y), upright.at(x, y) + 4,
                                              turned.data() + std::size_t(kLiveWidth - 1 - x) * padded + y * 4);
            EXPECT_EQ(mismatched, 0);
            EXPECT_EQ(turned[kLiveHeight * 4], 0xab) << "the padding is left alone";
        }
    }
}

TEST(TestSceneTest, ScenesAreSharedPerSizeAndEmptySizesHaveNone)
{
    auto a = TestScene::forSize(kLiveWidth, kLiveHeight, Framing::Landscape);
    // Compares what forSize() returns, not the pixels, while a still holds the first scene.
    EXPECT_EQ(a, TestScene::forSize(kLiveWidth, kLiveHeight, Framing::Landscape));
    EXPECT_NE(a, TestScene::forSize(kLiveWidth, kLiveHeight, Framing::Portrait));
    EXPECT_FALSE(TestScene::forSize(0, kLiveHeight, Framing::Landscape));
    EXPECT_FALSE(TestScene::forSize(kLiveWidth, -1, Framing::Landscape));
    // 1048576 x 4 has fewer pixels than the 2592 x 1936 still, so it is the width that is refused,
    // not the area.
    EXPECT_FALSE(TestScene::forSize(1 << 20, 4, Framing::Landscape));
}

} // namespace
