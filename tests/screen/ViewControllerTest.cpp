#include "screen/ViewController.h"

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Bitmap.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/screen/LiveAppSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

class ViewControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_clock = &foundation::RunLoop::main().useManualClock();
        m_delegate = std::make_unique<testsupport::TestAppDelegate>();
        testsupport::launch(*m_delegate);
        m_controller = m_delegate->viewController();
        ASSERT_NE(m_controller->finderView(), nullptr);
    }
    void TearDown() override
    {
        m_delegate.reset();
        ui::Application::shared().setDelegate(nullptr);
        ui::Application::shared().setState(ui::ApplicationState::Inactive);
        foundation::RunLoop::main().useMonotonicClock();
    }

    std::uint64_t presents() const { return m_controller->finderView()->layer().presentCount(); }
    std::shared_ptr<graphics::Bitmap> screen() { return m_delegate->window()->snapshot(); }
    // Waits for `count` more camera frames drawn by the viewfinder.
    bool waitForFrames(std::uint64_t count)
    {
        const std::uint64_t target = presents() + count;
        return testsupport::runUntil([&] { return presents() >= target; });
    }

    testsupport::TestEnvironment m_env;
    foundation::ManualClock* m_clock = nullptr;
    std::unique_ptr<testsupport::TestAppDelegate> m_delegate;
    ViewController* m_controller = nullptr;
};

Rgb pixel(const graphics::Bitmap& bitmap, int x, int y)
{
    const std::uint8_t* p = bitmap.data() + std::size_t(y) * bitmap.bytesPerRow() + std::size_t(x) * 4;
    return {p[0], p[1], p[2]};
}

// The mean colour of rows [top, bottom) of the screen.
std::array<double, 3> meanColor(const graphics::Bitmap& bitmap, int top, int bottom)
{
    std::array<double, 3> sum{};
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            Rgb c = pixel(bitmap, x, y);
            for (int i = 0; i < 3; ++i)
                sum[i] += c[i];
        }
    const double count = double(bottom - top) * bitmap.width();
    for (auto& s : sum)
        s /= count;
    return sum;
}

std::shared_ptr<media::PixelBuffer> solidBuffer(int width, int height, Rgb color, Rgb corner)
{
    auto buffer = media::PixelBuffer::create(width, height);
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A marker in the buffer's first rows and columns.
            Rgb c = x < width / 8 && y < height / 8 ? corner : color;
            std::uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = std::uint8_t(c[2]);
            p[1] = std::uint8_t(c[1]);
            p[2] = std::uint8_t(c[0]);
            p[3] = 255;
        }
    buffer->unlockBaseAddress();
    return buffer;
}

bool near(Rgb a, Rgb b, int tolerance = 6)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

} // namespace

TEST_F(ViewControllerTest, TheViewfinderIsLandscapeShapedAndTurnedUprightOverTheTopOfTheScreen)
{
    FinderView& finder = *m_controller->finderView();
    EXPECT_EQ(finder.bounds(), (graphics::Rect{0, 0, 427, 320}));
    EXPECT_EQ(finder.center(), (graphics::Point{160, 213.5f}));
    graphics::AffineTransform t = finder.transform();
    // The test camera's frames lie on their side as a phone sensor's do.
    EXPECT_NEAR(t.a, 0, 1e-6);
    EXPECT_NEAR(t.b, 1, 1e-6);
    EXPECT_NEAR(t.c, -1, 1e-6);
    EXPECT_NEAR(t.d, 0, 1e-6);
    EXPECT_EQ(m_controller->view()->subviews().front(), &finder);
    EXPECT_TRUE(m_controller->previewContex()->isSoftware());
    EXPECT_EQ(m_controller->outputView()->frame(), (graphics::Rect{0, 0, 320, 480}));
    EXPECT_EQ(m_controller->outputView()->superview(), nullptr);

    for (std::int32_t orientation = 0; orientation <= 6; ++orientation)
        EXPECT_EQ(m_controller->shouldAutorotateToInterfaceOrientation(orientation), orientation == 1) << orientation;
}

TEST_F(ViewControllerTest, TheLaunchImageCoversEverythingAndFadesOutInHalfASecond)
{
    ui::ImageView* launchImage = m_controller->launchImageView();
    ASSERT_NE(launchImage, nullptr);
    EXPECT_EQ(m_controller->view()->subviews().back(), launchImage);
    EXPECT_EQ(launchImage->frame().origin(), (graphics::Point{0, 0}));
    EXPECT_EQ(launchImage->alpha(), 0.0f);
    EXPECT_GT(launchImage->presentationAlpha(), 0.9f);

    m_clock->advance(0.25);
    foundation::RunLoop::main().runUntilIdle();
    ASSERT_EQ(m_controller->launchImageView(), launchImage);
    EXPECT_LT(launchImage->presentationAlpha(), 0.9f);

    m_clock->advance(0.3);
    foundation::RunLoop::main().runUntilIdle();
    EXPECT_EQ(m_controller->launchImageView(), nullptr);
    EXPECT_EQ(m_controller->view()->subviews().size(), 1u);
}

TEST_F(ViewControllerTest, FramesAreDroppedInTheBackgroundAndWhileTheSessionIsStopped)
{
    auto& application = ui::Application::shared();
    auto buffer = solidBuffer(640, 480, {10, 20, 30}, {10, 20, 30});
    struct Case {
        const char* name;
        ui::ApplicationState state;
        bool running;
        bool drawn;
    };
    const Case cases[] = {
        {"active", ui::ApplicationState::Active, true, true},
        // Only the background is tested; an inactive app still draws what arrives.
        {"inactive", ui::ApplicationState::Inactive, true, true},
        {"background", ui::ApplicationState::Background, true, false},
        {"session stopped", ui::ApplicationState::Active, false, false},
    };
    VideoProcessor& engine = *m_controller->videoProcessor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running)
            engine.resumeCaptureSession();
        else
            engine.pauseCaptureSession();
        application.setState(c.state);
        const std::uint64_t before = presents();
        m_controller->pixelBufferReadyForDisplay(buffer);
        EXPECT_EQ(presents(), before + (c.drawn ? 1 : 0));
        application.setState(ui::ApplicationState::Active);
    }
}

TEST_F(ViewControllerTest, TheBuffersFirstPixelsLandTopRightAndMirroredTopLeftWithTheFrontCamera)
{
    const Rgb color{40, 90, 200}, marker{250, 250, 20};
    auto buffer = solidBuffer(640, 480, color, marker);
    m_clock->advance(1);
    foundation::RunLoop::main().runUntilIdle(); // the launch image is gone

    struct Case {
        bool frontCamera;
        int markerX; // in pixels of the 640-pixel-wide screen
    };
    for (auto [frontCamera, markerX] : {Case{false, 630}, Case{true, 10}}) {
        SCOPED_TRACE(frontCamera ? "front" : "back");
        m_delegate->settingsDictionary().setBool("FrontCamera", frontCamera);
        m_controller->loadVideoOrientation();
        m_controller->finderView()->displayPixelBuffer(*buffer);
        auto shot = screen();
        ASSERT_TRUE(shot);
        ASSERT_EQ(shot->width(), 640);
        EXPECT_TRUE(near(pixel(*shot, markerX, 10), marker));
        EXPECT_TRUE(near(pixel(*shot, 640 - markerX, 10), color));
        EXPECT_TRUE(near(pixel(*shot, 320, 427), color));
        // The viewfinder ends at 427 points; the tool bar area stays clear of it.
        EXPECT_TRUE(near(pixel(*shot, 320, 850), color));
        EXPECT_TRUE(near(pixel(*shot, 320, 860), {0, 0, 0}, 0));
    }
}

TEST_F(ViewControllerTest, TheLiveScreenShowsTheTestCameraWithTheCurrentLook)
{
    // Launch (in SetUp) started the camera: its first frame is drawn within a second.
    ASSERT_TRUE(testsupport::runUntil([&] { return presents() > 0; }, 1.0)) << "no frame within a second";
    m_clock->advance(1);
    ASSERT_TRUE(waitForFrames(3));
    auto plain = screen();
    ASSERT_TRUE(plain);
    const auto plainMean = meanColor(*plain, 0, 854);

    // Upright: the test scene's colour bars run from the top of the screen
    // down, so the upper half of each column holds one colour, while a row
    // crosses many bars.
    int steadyColumns = 0, columns = 0;
    std::vector<Rgb> rowColors;
    for (int x = 4; x < 640; x += 8, ++columns) {
        steadyColumns += near(pixel(*plain, x, 40), pixel(*plain, x, 480), 8);
        Rgb c = pixel(*plain, x, 300);
        if (std::none_of(rowColors.begin(), rowColors.end(), [&](Rgb seen) { return near(seen, c, 24); }))
            rowColors.push_back(c);
    }
    EXPECT_GT(steadyColumns, columns * 9 / 10);
    EXPECT_GE(rowColors.size(), 6u);

    // Look 7 is the negative.
    m_delegate->settingsDictionary().parameters().setUnsigned("MatrixIndex", 7);
    ASSERT_TRUE(waitForFrames(4));
    auto negative = screen();
    const auto negativeMean = meanColor(*negative, 0, 854);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(negativeMean[i], 255 - plainMean[i], 12) << "channel " << i;

    // Below the viewfinder area nothing of the picture shows, in either frame.
    for (const auto& shot : {plain, negative}) {
        const auto below = meanColor(*shot, 856, 960);
        for (double channel : below)
            EXPECT_EQ(channel, 0.0);
    }
}
