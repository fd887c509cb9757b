#include "tests/app/AppTestSupport.h"

#include "capture/MotionOrientation.h"
#include "platform/sensors/SimulatedAccelerometer.h"
#include "screen/ViewController.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// With a display, the keyboard drives the simulated accelerometer, and the
// controller keeps the last upright orientation that the motion sensor
// reports. The test environment has the simulated accelerometer enabled and
// upright, whichever test made the process's motion sensor.
TEST(DeviceOrientationTest, KeysTiltTheSimulatedDeviceAndTheControllerKeepsTheLastUprightOrientation)
{
    testsupport::TestEnvironment environment;
    setenv("DISPLAY", ":tonalix-test", 1);  // only read to decide on the simulation
    unsetenv("SDL_VIDEODRIVER");
    foundation::RunLoop::main();
    testsupport::TestAppDelegate delegate;
    testsupport::launch(delegate);
    unsetenv("DISPLAY");
    ViewController& controller = *delegate.viewController();
    auto& application = ui::Application::shared();
    // A first run: the help takes the first key, whatever it is.
    ASSERT_NE(controller.cameraView()->helpView(), nullptr);
    application.dispatchKey({ui::Key::Escape, true, false, 0});
    ASSERT_EQ(controller.cameraView()->helpView(), nullptr);

    struct Step {
        ui::Key key;
        std::int32_t expected;
    };
    // The simulation starts upright; Right tips it onto its right edge, Left
    // back, and so on. Face up leaves the last upright orientation.
    const Step steps[] = {
        {ui::Key::Other, DeviceOrientationPortrait},
        {ui::Key::Right, DeviceOrientationLandscapeRight},
        {ui::Key::PageUp, DeviceOrientationLandscapeRight},
        {ui::Key::PageDown, DeviceOrientationLandscapeRight},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(int(step.key));
        if (step.key != ui::Key::Other)
            application.dispatchKey({step.key, true, false, 0});
        EXPECT_TRUE(testsupport::runUntil([&] { return controller.deviceOrientation() == step.expected; }, 3));
    }
    // After face down, the sensor itself says so; the controller keeps landscape.
    EXPECT_TRUE(testsupport::runUntil(
        [] { return MotionOrientation::sharedInstance().deviceOrientation() == DeviceOrientationFaceDown; }, 3));
    EXPECT_EQ(controller.deviceOrientation(), DeviceOrientationLandscapeRight);
    application.terminate();
}

} // namespace
