#include "tests/screen/ScreenFixture.h"

#include "panel/TonalixView.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace screentest {
namespace {

namespace tv = tonalixview;

using CompareTest = ScreenFixture;

// A point whose 9 x 9 pixel neighbourhood on screen is one mid grey: a
// step of the test camera's grey ramp along the foot of the viewfinder,
// clear of the overlay's controls.
std::optional<graphics::Point> findGreyPatch(const graphics::Bitmap& screen, float scale)
{
    const int half = 4;
    for (int y = int(400 * scale); y < int(425 * scale) - half; y += 2)
        for (int x = half; x < int(320 * scale) - half; x += 2) {
            const std::uint8_t* c = screen.pixel(x, y);
            if (std::abs(c[0] - 150) > 30 || std::abs(c[0] - c[1]) > 1 || std::abs(c[1] - c[2]) > 1)
                continue;
            bool uniform = true;
            for (int dy = -half; dy <= half && uniform; ++dy)
                for (int dx = -half; dx <= half && uniform; ++dx) {
                    const std::uint8_t* p = screen.pixel(x + dx, y + dy);
                    for (int i = 0; i < 3; ++i)
                        uniform = uniform && std::abs(p[i] - c[i]) <= 1;
                }
            if (uniform)
                return graphics::Point{float(x) / scale, float(y) / scale};
        }
    return std::nullopt;
}

bool isNeutral(Rgb c, int tolerance) { return std::abs(c[0] - c[1]) <= tolerance && std::abs(c[2] - c[1]) <= tolerance; }

// The eyedropper on a grey patch under a warm white balance: the panel makes
// way, the click takes the unprocessed colour there, and Temperature and
// Tint are set so that the patch shows grey again; the panel comes back on
// the Temperature page.
TEST_F(CompareTest, TheEyedropperMakesAGreyPatchNeutralUnderAWarmTemperature)
{
    const float scale = ui::Screen::main().scale();
    std::optional<graphics::Point> patch;
    ASSERT_TRUE(testsupport::runUntil([&] { return (patch = findGreyPatch(*screen(), scale)).has_value(); }, 10))
        << "no grey patch on the viewfinder";
    const int px = int(patch->x * scale), py = int(patch->y * scale);

    settings().parameters().setFloat(settings::kTemperature, 4000);
    ASSERT_TRUE(testsupport::runUntil([&] {
        const Rgb c = pixel(*screen(), px, py);
        return c[0] > c[2] + 10;
    })) << "the warm temperature never showed";

    settings().setUnsigned(settings::kTonalixIndex, tv::kTemperaturePage);
    controller().cameraViewButtonTouched(cameraview::kEffectPanelTag);
    advance(ViewController::kPanelDuration + 0.05);
    const ui::Rect eyedropper = TonalixView::kEyedropperFrame;
    tap({eyedropper.x + eyedropper.width / 2, eyedropper.y + eyedropper.height / 2});
    advance(ViewController::kPanelDuration + 0.05);
    ASSERT_EQ(controller().whitePointPick(), ViewController::WhitePointPick::FromPanel);
    ASSERT_EQ(controller().tonalixView()->superview(), nullptr) << "the panel still covers the viewfinder";

    tap(*patch);
    // A single tap is told once no second one can follow.
    advance(0.5);
    ASSERT_TRUE(testsupport::runUntil(
        [&] { return settings().parameters().floatValue(settings::kTemperature) != 4000; }));
    EXPECT_EQ(controller().whitePointPick(), ViewController::WhitePointPick::None);
    // The chart's grey is grey already: the white balance goes back to
    // about neutral, whatever it was.
    EXPECT_NEAR(settings().parameters().floatValue(settings::kTemperature), 6500, 150);
    EXPECT_NEAR(settings().parameters().floatValue(settings::kTint), 0, 3);
    Rgb shown{};
    EXPECT_TRUE(testsupport::runUntil([&] { return isNeutral(shown = pixel(*screen(), px, py), 2); }))
        << shown[0] << " " << shown[1] << " " << shown[2];
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_NE(controller().tonalixView()->superview(), nullptr) << "the panel did not come back";
}

// The mean colour of a screen area, in points.
std::array<double, 3> meanOf(const graphics::Bitmap& shot, ui::Rect area, float scale)
{
    std::array<double, 3> sum{};
    int n = 0;
    for (int y = int(area.y * scale); y < int((area.y + area.height) * scale); y += 2)
        for (int x = int(area.x * scale); x < int((area.x + area.width) * scale); x += 2, ++n)
            for (int i = 0; i < 3; ++i)
                sum[std::size_t(i)] += shot.pixel(x, y)[i];
    for (double& v : sum)
        v /= n;
    return sum;
}

bool near(Rgb a, Rgb b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[std::size_t(i)] - b[std::size_t(i)]) > tolerance)
            return false;
    return true;
}

bool near(std::array<double, 3> a, std::array<double, 3> b, double tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[std::size_t(i)] - b[std::size_t(i)]) > tolerance)
            return false;
    return true;
}

// Under the negative look the picture without effects and with them differ
// everywhere: B shows the first, the split view the first left of the
// divider and the second right of it, and the divider can be dragged.
TEST_F(CompareTest, BShowsTheFrameWithoutEffectsAndTheSplitViewDividesIt)
{
    const float scale = ui::Screen::main().scale();
    settings().parameters().setUnsigned(settings::kMatrixIndex, 7);
    const ui::Rect leftArea{20, 120, 100, 200}, rightArea{200, 120, 100, 200};
    // Frames arrive in real time and the scene moves a little: each check
    // waits for a frame that shows what it should.
    auto shows = [&](ui::Rect area, std::array<double, 3> expected) {
        return testsupport::runUntil([&] { return near(meanOf(*screen(), area, scale), expected, 12); });
    };
    // Frames drawn after a change show it; the scene itself moves little.
    FinderView& finder = *controller().finderView();
    auto waitForFrames = [&](std::uint64_t count) {
        const std::uint64_t target = finder.layer().presentCount() + count;
        return testsupport::runUntil([&] { return finder.layer().presentCount() >= target; });
    };
    ASSERT_TRUE(waitForFrames(3));

    controller().keyPressed({.character = U'b'});
    ASSERT_TRUE(controller().isComparing());
    ASSERT_TRUE(waitForFrames(3));
    const auto plainLeft = meanOf(*screen(), leftArea, scale), plainRight = meanOf(*screen(), rightArea, scale);
    // A key held repeats; the release alone ends the comparison.
    controller().keyPressed({.repeat = true, .character = U'b'});
    EXPECT_TRUE(controller().isComparing());
    controller().keyReleased({.character = U'b'});
    auto negative = [](std::array<double, 3> c) { return std::array<double, 3>{255 - c[0], 255 - c[1], 255 - c[2]}; };
    EXPECT_TRUE(shows(leftArea, negative(plainLeft))) << "the effects did not come back";

    controller().keyPressed({.character = U'v'});
    ASSERT_TRUE(controller().isSplitView());
    ASSERT_NE(controller().dividerView(), nullptr);
    EXPECT_TRUE(shows(leftArea, plainLeft)) << "left of the divider is not the plain frame";
    EXPECT_TRUE(shows(rightArea, negative(plainRight))) << "right of the divider lost its effects";
    writeScreenshot("split-view");

    // Dragged to the right edge of the right area, all of it is plain.
    SplitDividerView& divider = *controller().dividerView();
    const graphics::Point grab = divider.convertToWindow({divider.bounds().width / 2, 300});
    m_window->sendTouch(ui::TouchPhase::Began, grab);
    m_window->sendTouch(ui::TouchPhase::Moved, {grab.x + 80, grab.y});
    m_window->sendTouch(ui::TouchPhase::Moved, {grab.x + 150, grab.y});
    m_window->sendTouch(ui::TouchPhase::Ended, {grab.x + 150, grab.y});
    EXPECT_NEAR(controller().splitPosition(), 310, 1);
    EXPECT_TRUE(shows(rightArea, plainRight)) << "the dragged divider did not move the split";
    controller().keyPressed({.character = U'v'});
    EXPECT_FALSE(controller().dividerView() && controller().dividerView()->superview());
    EXPECT_TRUE(shows(leftArea, negative(plainLeft)));
}

// Comparing changes what is shown, never what is kept: B and V in the
// review show the still without its effects (all of it, then left of the
// divider), and the photo saved then has the same pixels as one saved
// without them; the settings are as they were.
TEST_F(CompareTest, BAndVLeaveTheSettingsAndTheSavedPhotoUnchanged)
{
    const float scale = ui::Screen::main().scale();
    settings().parameters().setUnsigned(settings::kMatrixIndex, 7);
    settings().parameters().setFloat(settings::kTemperature, 5000);
    const auto before = settings().serializeXml();
    std::optional<std::string> saved;
    controller().setPhotoSavedObserver(
        [&](std::optional<std::string> path, std::optional<std::string>) { saved = path; });
    auto saveAndWait = [&] {
        saved.reset();
        controller().keyPressed({.key = ui::Key::Return});
        advance(ViewController::kSavingEndDuration + 0.05);
        EXPECT_TRUE(testsupport::runUntil([&] { return saved.has_value(); }, 10));
        return saved.value_or("");
    };
    auto reviewPixel = [&] { return pixel(*screen(), int(160 * scale), int(260 * scale)); };

    deliverStill(stillPixels(640, 480));
    ASSERT_NE(controller().reviewUnprocessedView(), nullptr);
    const Rgb effected = reviewPixel();
    controller().keyPressed({.character = U'b'});
    EXPECT_EQ(controller().reviewUnprocessedView()->frame().width, controller().reviewImageView()->bounds().width);
    EXPECT_TRUE(near(reviewPixel(), Rgb{90, 90, 90}, 3)) << "the review did not show the still without effects";
    controller().keyReleased({.character = U'b'});
    EXPECT_EQ(controller().reviewUnprocessedView()->frame().width, 0);
    EXPECT_EQ(reviewPixel(), effected);
    // A long press on the picture compares as B does; a short one does not.
    m_window->sendTouch(ui::TouchPhase::Began, {160, 240});
    m_window->sendTouch(ui::TouchPhase::Ended, {160, 240});
    advance(HoldToCompareView::kLongPressDuration + 0.05);
    EXPECT_FALSE(controller().isComparing());
    m_window->sendTouch(ui::TouchPhase::Began, {160, 240});
    advance(HoldToCompareView::kLongPressDuration + 0.05);
    EXPECT_TRUE(controller().isComparing());
    EXPECT_TRUE(near(reviewPixel(), Rgb{90, 90, 90}, 3));
    m_window->sendTouch(ui::TouchPhase::Ended, {160, 240});
    EXPECT_FALSE(controller().isComparing());
    EXPECT_EQ(reviewPixel(), effected);

    controller().keyPressed({.character = U'v'});
    const float split = controller().reviewUnprocessedView()->frame().width;
    EXPECT_GT(split, 0);
    EXPECT_LT(split, controller().reviewImageView()->bounds().width);
    EXPECT_NE(controller().dividerView()->superview(), nullptr);
    const std::string compared = saveAndWait();
    controller().keyPressed({.character = U'v'});

    deliverStill(stillPixels(640, 480));
    const std::string plain = saveAndWait();
    ASSERT_FALSE(compared.empty());
    ASSERT_NE(compared, plain);
    auto a = graphics::codec::decode(*files::readAll(compared)), b = graphics::codec::decode(*files::readAll(plain));
    ASSERT_TRUE(a && b);
    ASSERT_EQ((*a)->width(), (*b)->width());
    ASSERT_EQ((*a)->height(), (*b)->height());
    for (int y = 0; y < (*a)->height(); ++y)
        ASSERT_EQ(0, std::memcmp((*a)->row(y), (*b)->row(y), (*a)->bytesPerRow())) << "row " << y;
    // The look is in the photo: grey 90 came out as its negative.
    EXPECT_GT((*a)->pixel((*a)->width() / 2, (*a)->height() / 2)[1], 140);
    EXPECT_EQ(settings().serializeXml(), before);
}

// H shows the histogram of the frames shown, small over the viewfinder, and
// of the review copy over the review; the Curve page draws it behind the
// curve. Z stripes the clipped highlights of the viewfinder.
TEST_F(CompareTest, HShowsTheHistogramAndZStripesTheClippedHighlights)
{
    FinderView& finder = *controller().finderView();
    auto waitForFrames = [&](std::uint64_t count) {
        const std::uint64_t target = finder.layer().presentCount() + count;
        return testsupport::runUntil([&] { return finder.layer().presentCount() >= target; });
    };
    controller().keyPressed({.character = U'h'});
    ASSERT_NE(controller().histogramView(), nullptr);
    ASSERT_TRUE(testsupport::runUntil([&] {
        HistogramView* view = controller().histogramView();
        return view->superview() && view->histogram() && view->histogram() == engine().displayedHistogram();
    })) << "no histogram of the live frames";
    EXPECT_GT(controller().histogramView()->histogram()->samples, 1000u);
    EXPECT_EQ(controller().histogramView()->frame(), ViewController::kHistogramFrame);
    advance(0.1);
    writeScreenshot("histogram-over-viewfinder");

    settings().setUnsigned(settings::kTonalixIndex, tonalixview::kCurvePage);
    controller().cameraViewButtonTouched(cameraview::kEffectPanelTag);
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(controller().histogramView()->superview(), nullptr) << "the small histogram shows over the panel";
    ASSERT_TRUE(testsupport::runUntil([&] {
        HistogramView* behind = controller().tonalixView()->histogramView();
        return behind && behind->histogram();
    })) << "no histogram behind the curve";
    writeScreenshot("curve-page-with-histogram");
    settings().setUnsigned(settings::kTonalixIndex, tonalixview::kTemperaturePage);
    settings().parameters().setFloat(settings::kTint, 20);
    controller().tonalixView()->clearSubViews();
    controller().tonalixView()->loadSubViews();
    advance(0.1);
    writeScreenshot("temperature-page-eyedropper-tint");
    settings().parameters().setFloat(settings::kTint, 0);
    controller().tonalixViewButtonTouched(ViewController::kPanelCloseTag);
    advance(ViewController::kPanelDuration + 0.05);

    deliverStill(stillPixels(640, 480));
    ASSERT_NE(controller().histogramView()->superview(), nullptr);
    const auto& review = controller().histogramView()->histogram();
    ASSERT_TRUE(review);
    // The review copy is grey 90 but for its white corner.
    EXPECT_GT(review->share(effects::Histogram::Green, 90), 0.9);
    controller().keyPressed({.key = ui::Key::Escape});
    advance(ViewController::kRetakeDuration + 0.05);
    controller().keyPressed({.character = U'h'});
    EXPECT_EQ(controller().histogramView()->superview(), nullptr);

    // So bright that most of the picture is clipped: striped with Z, and
    // not without.
    settings().parameters().setFloat(settings::kBrightness, 0.8f);
    auto darkShare = [&] {
        auto shot = screen();
        int dark = 0, all = 0;
        for (int y = 0; y < int(400 * ui::Screen::main().scale()); y += 3)
            for (int x = 0; x < shot->width(); x += 3, ++all) {
                const std::uint8_t* p = shot->pixel(x, y);
                dark += p[0] < 40 && p[1] < 40 && p[2] < 40;
            }
        return double(dark) / all;
    };
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_LT(darkShare(), 0.05);
    controller().keyPressed({.character = U'z'});
    EXPECT_TRUE(finder.zebra());
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_GT(darkShare(), 0.25) << "no stripes over the clipped highlights";
    controller().keyPressed({.character = U'z'});
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_LT(darkShare(), 0.05);
}

// W starts a pick from the live screen and Escape ends it: the click after
// it focuses again and the settings stay as they were.
TEST_F(CompareTest, WStartsAPickAndEscapeCancelsIt)
{
    const auto before = settings().serializeXml();
    controller().keyPressed({.character = U'w'});
    EXPECT_EQ(controller().whitePointPick(), ViewController::WhitePointPick::FromKey);
    controller().keyPressed({.key = ui::Key::Escape});
    EXPECT_EQ(controller().whitePointPick(), ViewController::WhitePointPick::None);
    tap({160, 200});
    advance(0.5);
    EXPECT_EQ(settings().serializeXml(), before);
}

} // namespace
} // namespace screentest
