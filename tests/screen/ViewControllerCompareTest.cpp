#include "tests/screen/ScreenFixture.h"

#include "panel/TonalixView.h"

#include <cmath>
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
