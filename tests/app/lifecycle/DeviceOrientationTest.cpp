#include "tests/app/AppTestSupport.h"

#include "capture/MotionOrientation.h"
#include "platform/sensors/SimulatedAccelerometer.h"
#include "screen/ViewController.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The orientation a viewer reads from a saved photo.
std::string exifOrientation(const std::string& path)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    return it == image->exifData().end() ? std::string() : it->toString();
}

// With a display, the keyboard drives the simulated accelerometer: an arrow
// points the device's bottom edge, and the photo taken then is saved with
// the orientation that turns it upright for a viewer. The controller keeps
// the last upright orientation that the motion sensor reports. The test
// environment has the simulated accelerometer enabled and upright, whichever
// test made the process's motion sensor.
TEST(DeviceOrientationTest, ArrowKeysPointTheBottomEdgeAndThePhotoIsSavedUprightForThatHold)
{
    testsupport::TestEnvironment environment;
    setenv("DISPLAY", ":tonalix-test", 1);  // only read to decide on the simulation
    unsetenv("SDL_VIDEODRIVER");
    foundation::RunLoop::main();
    testsupport::TestAppDelegate delegate;
    testsupport::launch(delegate);
    unsetenv("DISPLAY");
    ViewController& controller = *delegate.viewController();
    controller.setPhotoAlbum(environment.documents() + "-album");
    std::optional<std::string> saved;
    controller.setPhotoSavedObserver([&](std::optional<std::string> path, std::optional<std::string>) {
        saved = path.value_or("");
    });
    auto& application = ui::Application::shared();
    auto press = [&](ui::Key key) {
        application.dispatchKey({key, true, false, 0});
        application.dispatchKey({key, false, false, 0});
    };
    // A first run: the help takes the first key, whatever it is.
    ASSERT_NE(controller.cameraView()->helpView(), nullptr);
    press(ui::Key::Escape);
    ASSERT_EQ(controller.cameraView()->helpView(), nullptr);

    // EXIF orientations: 6 turns the stored (landscape) pixels a quarter
    // clockwise for the viewer, 8 a quarter anticlockwise, 3 half a turn,
    // 1 not at all.
    struct Row {
        ui::Key key;
        std::int32_t held;
        const char* orientation;
    };
    const Row rows[] = {
        {ui::Key::Down, DeviceOrientationPortrait, "6"},
        {ui::Key::Up, DeviceOrientationPortraitUpsideDown, "8"},
        {ui::Key::Left, DeviceOrientationLandscapeRight, "3"},
        {ui::Key::Right, DeviceOrientationLandscapeLeft, "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.key));
        press(row.key);
        ASSERT_TRUE(testsupport::runUntil([&] { return controller.deviceOrientation() == row.held; }, 3));
        // The desktop's hint shows while the device is not upright.
        EXPECT_TRUE(testsupport::runUntil([&] {
            return (controller.orientationHintLabel() != nullptr) == (row.held != DeviceOrientationPortrait);
        }, 3));

        // The shutter, then Save once the picture is under review.
        saved.reset();
        press(ui::Key::Space);
        ASSERT_TRUE(testsupport::runUntil([&] { return controller.reviewImageView() != nullptr; }, 10));
        press(ui::Key::Return);
        ASSERT_TRUE(testsupport::runUntil([&] { return saved.has_value(); }, 10));
        ASSERT_FALSE(saved->empty());
        EXPECT_EQ(exifOrientation(*saved), row.orientation);
        // Back to the live camera before the next key.
        ASSERT_TRUE(testsupport::runUntil([&] {
            return !controller.lockView()->superview() && !controller.outputView()->superview();
        }, 10));
    }

    // Lying face up or down, the sensor says so; the controller keeps the
    // last upright hold for the photos.
    press(ui::Key::PageUp);
    EXPECT_TRUE(testsupport::runUntil(
        [] { return MotionOrientation::sharedInstance().deviceOrientation() == DeviceOrientationFaceUp; }, 3));
    press(ui::Key::PageDown);
    EXPECT_TRUE(testsupport::runUntil(
        [] { return MotionOrientation::sharedInstance().deviceOrientation() == DeviceOrientationFaceDown; }, 3));
    EXPECT_EQ(controller.deviceOrientation(), DeviceOrientationLandscapeLeft);
    application.terminate();
}

} // namespace
