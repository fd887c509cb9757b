// The live screen as a user drives it with the mouse and the keyboard:
// the first run's help, the effect panel changing a look that the
// viewfinder shows at once, the shutter's cover, the review with its
// effect, a Rotate and a Retake back to the moving camera. A screenshot of
// each state goes to the artefacts.

#include "tests/e2e/AppFixture.h"

namespace e2e {
namespace {

// Points of the screen the test touches.
constexpr float kShutterX = 160, kShutterY = 453;
constexpr float kBlackAndWhiteLookX = 220, kBlackAndWhiteLookY = 274;
constexpr float kRetakeX = 60;
// The review's buttons sit at Y = H / 2 + 223 for a picture H points high
// in the 300-point box: 373 for the upright 2592 x 1936 still, 335 once it
// is turned on its side.
constexpr float kUprightButtonsY = 373;
constexpr float kTurnedButtonsY = 335;
// The panel's box, and how far its brightness moves when the panel covers it
// (far more than the moving scene does).
constexpr float kBoxX = 20, kBoxY = 74, kBoxSide = 280;
constexpr double kMarked = 15;
// Patches of the scene's colour chart, which stands still where the clouds
// drift (they cross the top of the screen, and with them its brightness).
constexpr float kChartX = 20, kChartY = 302, kChartWidth = 130, kChartHeight = 70;

class LiveScreenTest : public AppFixture {
protected:
    // The strip of viewfinder above the panel's box: colourful sky unless a
    // grey look is on.
    double viewfinderChroma() { return colour(*snapshot(), 0, 0, 320, 70).chroma; }
};

TEST_F(LiveScreenTest, PanelLookReviewRotateRetake)
{
    ASSERT_TRUE(launch());

    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return helpIsShown(s); }, 30))
        << "the first run shows its help";
    writeScreenshot("1-help");
    ASSERT_TRUE(dismissHelp());
    writeScreenshot("2-live");
    ASSERT_TRUE(viewfinderMoves()) << "the live camera runs";
    ASSERT_GT(viewfinderChroma(), 30) << "the test camera's sky is blue";

    // P opens the panel; a look chosen in it shows in the viewfinder around it.
    const double liveBox = colour(*snapshot(), kBoxX, kBoxY, kBoxSide, kBoxSide).brightness();
    driver().press("p");
    ASSERT_TRUE(waitForRegionBrightness(kBoxX, kBoxY, kBoxSide, kBoxSide, liveBox, kMarked, false, 10))
        << "the panel darkens its box";
    ASSERT_TRUE(waitForStillRegion(kBoxX, kBoxY, kBoxSide, kBoxSide, 10));
    const double panelBox = colour(*snapshot(), kBoxX, kBoxY, kBoxSide, kBoxSide).brightness();
    writeScreenshot("3-panel");
    driver().tap(kBlackAndWhiteLookX, kBlackAndWhiteLookY);
    EXPECT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return colour(s, 0, 0, 320, 70).chroma < 5; }, 10))
        << "the viewfinder turns grey on the next frames; chroma " << viewfinderChroma();
    writeScreenshot("4-look-changed");

    // Escape closes the panel; the look stays and the overlay is back.
    driver().press("Escape");
    ASSERT_TRUE(waitForRegionBrightness(kBoxX, kBoxY, kBoxSide, kBoxSide, panelBox, kMarked, false, 10))
        << "the panel fades";
    ASSERT_TRUE(waitForStillRegion(0, 0, 320, 427, 10));
    const double liveChart = colour(*snapshot(), kChartX, kChartY, kChartWidth, kChartHeight).brightness();
    writeScreenshot("5-panel-closed");
    EXPECT_TRUE(isUncovered(*snapshot()));
    EXPECT_LT(viewfinderChroma(), 5);

    // Space, once the panel has gone, is the shutter: the cover, then the review.
    EXPECT_TRUE(pressUntil("space", [this](const graphics::Bitmap& s) { return isCovered(s) && !saveButtonY(s); }, 10))
        << "the shutter covers the screen";
    writeScreenshot("6-shutter-cover");
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return reviewButtonsAt(s, kUprightButtonsY); }, 30))
        << "the upright still's review; buttons at " << saveButtonY(*snapshot()).value_or(-1);
    ASSERT_TRUE(waitForFrozenRegion(0, 0, 320, 427, 10));
    writeScreenshot("7-review");
    EXPECT_TRUE(isCovered(*snapshot())) << "the cover stays under the review";
    EXPECT_LT(colour(*snapshot(), 60, 80, 200, 260).chroma, 5) << "the review carries the grey look";
    EXPECT_TRUE(viewfinderStaysStill()) << "the camera pauses under the review";

    // R turns the picture on its side: the review is rebuilt lower and wider.
    driver().press("r");
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return reviewButtonsAt(s, kTurnedButtonsY); }, 10))
        << "the turned review; buttons at " << saveButtonY(*snapshot()).value_or(-1);
    ASSERT_TRUE(waitForFrozenRegion(0, 0, 320, 427, 10));
    writeScreenshot("8-rotated");
    const RegionColour leftOfUprightBox = colour(*snapshot(), 12, 200, 20, 40);
    EXPECT_GT(leftOfUprightBox.brightness(), 60) << "the turned picture reaches where the upright one did not";

    // Retake (the mouse) goes back to the moving camera with nothing saved.
    driver().tap(kRetakeX, kTurnedButtonsY + 20);
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return isUncovered(s) && !saveButtonY(s); }, 10));
    // The cover's fade has ended: the chart as bright as it was live, and
    // the top of the screen steady.
    ASSERT_TRUE(waitForRegionBrightness(kChartX, kChartY, kChartWidth, kChartHeight, liveChart, kMarked / 2, true, 10));
    ASSERT_TRUE(waitForStillRegion(0, 0, 320, 70, 10));
    writeScreenshot("9-retaken");
    EXPECT_TRUE(viewfinderMoves()) << "the camera runs again after Retake";
    EXPECT_TRUE(photos().empty());

    // And the shutter button itself takes the next picture.
    driver().tap(kShutterX, kShutterY);
    EXPECT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return reviewButtonsAt(s, kUprightButtonsY); }, 30));
    driver().press("Escape");
    EXPECT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return isUncovered(s) && !saveButtonY(s); }, 10));
}

} // namespace
} // namespace e2e
