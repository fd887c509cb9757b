// The overlay's reports as the camera and the person see their results: the
// status icon after a change, the focus point the camera is given.

#include "tests/screen/ScreenFixture.h"

#include "platform/graphics/ImageLoading.h"

namespace screentest {
namespace {

namespace cv = cameraview;

using ActionsTest = ScreenFixture;

bool shows(const ui::ImageView* view, const char* name)
{
    return view->image().pixels() && view->image().pixels() == graphics::imageNamed(name).pixels();
}

// Each change shows its new state in its own icon once the curtain lifts.
TEST_F(ActionsTest, TheStatusIconShowsTheNewModeAfterEachChange)
{
    CameraView& overlay = *controller().cameraView();
    struct Case {
        unsigned tag;
        ui::ImageView* icon;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {cv::kExposureTag, overlay.expView(), "ExpUnlocked", "ExpLocked"},
        {cv::kExposureTag, overlay.expView(), "ExpLocked", "ExpUnlocked"},
        {cv::kFlashTag, overlay.flashView(), "FlashOff", "FlashOn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ASSERT_TRUE(shows(c.icon, c.before));
        controller().cameraViewButtonTouched(c.tag);
        advance(2 * ViewController::kCurtainDuration + 0.05);
        ASSERT_EQ(controller().lockView()->superview(), nullptr) << "the curtain has lifted";
        EXPECT_TRUE(shows(c.icon, c.after));
    }
}

// A tap on the viewfinder focuses the camera on the sensor's point under
// the finger: the portrait screen lies on its side on the sensor.
TEST_F(ActionsTest, ATapFocusesTheCameraOnTheSensorPointUnderTheFinger)
{
    camera::CaptureDevice& camera = *engine().backDevice();
    struct Case {
        graphics::Point tap;
        graphics::Point sensor;  // (down the screen, leftwards across it), 0 to 1
    };
    const Case cases[] = {
        {{40, 60}, {60 / 427.0f, 280 / 320.0f}},
        {{300, 400}, {400 / 427.0f, 20 / 320.0f}},
        {{160, 213.5f}, {0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tap.x << ", " << c.tap.y);
        tap(c.tap);
        advance(ui::TapRecognizer::kTapInterval + 0.1);
        EXPECT_NEAR(camera.focusPointOfInterest().x, c.sensor.x, 1e-5);
        EXPECT_NEAR(camera.focusPointOfInterest().y, c.sensor.y, 1e-5);
        // The mark shows where the finger was.
        ui::View& marks = *controller().cameraView()->focusAreaView();
        ASSERT_FALSE(marks.subviews().empty());
        EXPECT_EQ(marks.subviews().back()->center(), c.tap);
        advance(1);
    }
}

// With the keyboard standing in for the accelerometer, the screen says how
// the simulated device is held whenever that is not upright.
TEST_F(ActionsTest, TheSimulatedTiltIsHintedWhileTheDeviceIsNotUpright)
{
    auto hint = [&] { return controller().orientationHintLabel(); };
    struct Case {
        std::int32_t held;
        const char* words;
    };
    const Case cases[] = {
        {DeviceOrientationLandscapeRight, "BOTTOM EDGE LEFT"},
        {DeviceOrientationPortraitUpsideDown, "BOTTOM EDGE UP"},
        {DeviceOrientationLandscapeLeft, "BOTTOM EDGE RIGHT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ASSERT_TRUE(holdDevice(c.held));
        ASSERT_TRUE(testsupport::runUntil([&] { return hint() && hint()->text().find(c.words) != std::string::npos; }));
        // Over the picture, under any cover: it belongs to the overlay.
        EXPECT_EQ(hint()->superview(), controller().cameraView());
        EXPECT_FALSE(hint()->isUserInteractionEnabled());
    }
    sensors::SimulatedAccelerometer::shared()->handleKey(sensors::SimulatedKey::PageUp);
    ASSERT_TRUE(testsupport::runUntil([&] { return hint() && hint()->text().find("FACE UP") != std::string::npos; }));

    ASSERT_TRUE(holdDevice(DeviceOrientationPortrait));
    EXPECT_TRUE(testsupport::runUntil([&] { return hint() == nullptr; }));
}

} // namespace
} // namespace screentest
