// The review's geometry checked against what a person sees: the zoom cuts
// the middle of the still, and Rotate turns the picture on the screen a
// quarter clockwise whatever orientation it came with, mirrored ones
// included.

#include "tests/screen/ScreenFixture.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace screentest {
namespace {

namespace cv = cameraview;

using ReviewTest = ScreenFixture;

// A still whose red grows from left to right and whose green grows from top
// to bottom, so every pixel tells where it came from.
std::shared_ptr<media::PixelBuffer> gradientStill(int width, int height)
{
    auto pixels = media::PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels->row(y) + std::size_t(x) * 4;  // BGRA
            p[2] = std::uint8_t(std::lround(x * 255.0 / (width - 1)));
            p[1] = std::uint8_t(std::lround(y * 255.0 / (height - 1)));
            p[0] = 128;
            p[3] = 255;
        }
    return pixels;
}

TEST_F(ReviewTest, TheZoomCutIsTheMiddleOfTheStill)
{
    constexpr int kWidth = 2592, kHeight = 1936;
    const auto still = gradientStill(kWidth, kHeight);
    for (float zoom : {2.0f, 3.0f, 1.5f}) {
        SCOPED_TRACE(zoom);
        controller().cameraView()->zoomSlider()->setValue(zoom);
        deliverStill(still);
        ASSERT_EQ(controller().imageArray().size(), 1u);
        const auto stored = storedPixels(controller().imageArray().front());
        ASSERT_TRUE(stored);
        const graphics::Bitmap& cut = *stored;
        // Widened to whole pixels: at most one more on each side.
        EXPECT_NEAR(cut.width(), kWidth / zoom, 2);
        EXPECT_NEAR(cut.height(), kHeight / zoom, 2);
        // As much is cut away on the left as on the right, at the top as at
        // the bottom: the first and last pixels of the cut come from points
        // of the still that lie symmetrically about its centre.
        const double left = (kWidth - cut.width()) / 2.0, top = (kHeight - cut.height()) / 2.0;
        auto red = [&](double x) { return x * 255.0 / (kWidth - 1); };
        auto green = [&](double y) { return y * 255.0 / (kHeight - 1); };
        EXPECT_NEAR(cut.pixel(0, 0)[0], red(left), 3);
        EXPECT_NEAR(cut.pixel(0, 0)[1], green(top), 3);
        EXPECT_NEAR(cut.pixel(cut.width() - 1, cut.height() - 1)[0], red(kWidth - 1 - left), 3);
        EXPECT_NEAR(cut.pixel(cut.width() - 1, cut.height() - 1)[1], green(kHeight - 1 - top), 3);
        controller().buttonTouched(ViewController::kRetakeTag);
        advance(ViewController::kRetakeDuration + 0.05);
    }
}

// Where two marked corners of the stored picture show on the screen.
enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
struct Marks {
    std::optional<Corner> bright, mid;
    bool operator==(const Marks&) const = default;
};

// A quarter turn clockwise moves every corner on to the next one.
Marks turnedClockwise(Marks marks)
{
    auto next = [](std::optional<Corner> c) { return c ? std::optional<Corner>(Corner((*c + 1) % 4)) : c; };
    return {next(marks.bright), next(marks.mid)};
}

// 400 x 300 stored pixels, dark, with a bright top-left corner and a mid grey
// top-right one: two neighbouring corners tell every turn and mirror apart.
std::shared_ptr<graphics::Bitmap> markedPicture()
{
    auto pixels = graphics::Bitmap::make(400, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            std::uint8_t* p = pixels->pixel(x, y);
            const std::uint8_t level = y < 75 && x < 100 ? 240 : y < 75 && x >= 300 ? 150 : 30;
            p[0] = p[1] = p[2] = level;
            p[3] = 255;
        }
    return pixels;
}

class RotateTest : public ReviewTest {
protected:
    // The review picture's corners as composited on the screen.
    Marks marksOnScreen()
    {
        const graphics::Rect frame = controller().reviewImageView()->frame();
        auto shot = screen();
        EXPECT_TRUE(shot);
        if (!shot)
            return {};
        const float scale = float(shot->width()) / ViewController::kScreenFrame.width;
        Marks marks;
        const std::pair<float, float> insets[] = {{0.12f, 0.12f}, {0.88f, 0.12f}, {0.88f, 0.88f}, {0.12f, 0.88f}};
        for (int corner = 0; corner < 4; ++corner) {
            const int x = int((frame.x + frame.width * insets[corner].first) * scale);
            const int y = int((frame.y + frame.height * insets[corner].second) * scale);
            const int level = pixel(*shot, x, y)[1];
            if (level > 200)
                marks.bright = Corner(corner);
            else if (level > 110 && level < 190)
                marks.mid = Corner(corner);
        }
        return marks;
    }
};

TEST_F(RotateTest, RotateTurnsThePictureOnTheScreenAQuarterClockwiseFromEveryOrientation)
{
    const auto pixels = markedPicture();
    for (std::uint32_t orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        controller().cameraViewButtonTouched(cv::kLibraryTag);
        advance(ViewController::kCurtainDuration + 0.05);
        advance(ui::Controller::kModalTransitionDuration + 0.05);
        auto* picker = dynamic_cast<ui::ImagePicker*>(controller().modalViewController());
        ASSERT_NE(picker, nullptr);
        controller().didFinishPicking(
            *picker, {{ui::kOriginalImageKey, graphics::Image(pixels, 1, graphics::Orientation(orientation))}});
        advance(ui::Controller::kModalTransitionDuration + 0.05);
        ASSERT_TRUE(waitForReview());
        ASSERT_NE(controller().reviewImageView(), nullptr);

        const Marks before = marksOnScreen();
        ASSERT_TRUE(before.bright && before.mid) << "both marks show";
        controller().buttonTouched(ViewController::kRotateTag);
        turnLoop();
        advance(ViewController::kReviewSlideDuration + 0.05);
        ASSERT_NE(controller().reviewImageView(), nullptr);
        EXPECT_EQ(marksOnScreen(), turnedClockwise(before));
        EXPECT_EQ(controller().imageArray().front().picture.pixels(), pixels) << "the stored pixels stay as they were";
        const bool mirrored = orientation >= 4;
        EXPECT_EQ(controller().imageArray().front().orientation >= 4, mirrored) << "a mirror stays a mirror";

        controller().buttonTouched(ViewController::kRetakeTag);
        advance(ViewController::kRetakeDuration + 0.05);
    }
}

} // namespace
} // namespace screentest
