/*
 * Drives the engine's flash, exposure, focus and camera switch controls against the test cameras,
 * and compares three things: the setting written, the state of the device and the events the
 * delegate receives. A test puts its settings in place before makeEngine(), because the engine is
 * built from them. Loops that build several engines release each one before the next round changes
 * the settings.
 */
#include "VideoProcessorTestFixture.h"

namespace capturetest {
namespace {

using camera::FlashMode;
using camera::Position;
using camera::TorchMode;

// What one press must leave behind: the stored flash value and the two modes on the camera.
struct FlashStep {
    unsigned written;
    FlashMode flash;
    TorchMode torch;
};

TEST_F(EngineFixture, ToggleFlashStepsThroughTheCycleOfTheCaptureMode)
{
    struct Case {
        unsigned captureMode;
        std::vector<FlashStep> steps;
    };
    // Starting from 0, capture mode 0 steps through 1, 2 and back to 0 using the flash alone.
    // Capture mode 1 switches between 3 and 0 using the torch alone.
    Case cases[] = {
        {0, {{1, FlashMode::On, TorchMode::Off}, {2, FlashMode::Auto, TorchMode::Off}, {0, FlashMode::Off, TorchMode::Off}}},
        {1, {{3, FlashMode::Off, TorchMode::On}, {0, FlashMode::Off, TorchMode::Off}}},
    };
    auto back = testDevice(Position::Back);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.captureMode);
        useSettings({{settings::kCaptureMode, c.captureMode}, {settings::kFlashMode, 0u}});
        makeEngine();
        // Drops whatever building the engine reported, so the count below covers just the presses.
        delegate.events.clear();
        for (const FlashStep& step : c.steps) {
            engine->toggleFlash();
            EXPECT_EQ(settings.unsignedValue(settings::kFlashMode), step.written);
            EXPECT_EQ(back->flashMode(), step.flash);
            EXPECT_EQ(back->torchMode(), step.torch);
        }
        // One event per press: three in capture mode 0 and two in mode 1.
        EXPECT_EQ(delegate.events, std::vector<std::string>(c.steps.size(), "flashModeChanged"));
        engine.reset();
    }
}

TEST_F(EngineFixture, FlashValuesOutsideTheCycleChangeNothingButAreStillReported)
{
    struct Case {
        unsigned captureMode, flashMode;
    };
    auto back = testDevice(Position::Back);
    // The value 3 belongs to the cycle of capture mode 1, while 1 and 2 belong to that of mode 0.
    // In the wrong mode they are left as they are, not reset to 0.
    for (Case c : {Case{0, 3}, Case{1, 1}, Case{1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.captureMode << " " << c.flashMode);
        useSettings({{settings::kCaptureMode, c.captureMode}, {settings::kFlashMode, c.flashMode}});
        makeEngine();
        delegate.events.clear();
        engine->toggleFlash();
        EXPECT_EQ(settings.unsignedValue(settings::kFlashMode), c.flashMode);
        EXPECT_EQ(back->flashMode(), FlashMode::Off);
        EXPECT_EQ(back->torchMode(), TorchMode::Off);
        EXPECT_EQ(delegate.events, std::vector<std::string>{"flashModeChanged"});
        engine.reset();
    }

    // With the front camera the setting still steps; no device is touched.
    useSettings({{settings::kFrontCamera, true}, {settings::kFlashMode, 0u}});
    makeEngine();
    engine->toggleFlash();
    EXPECT_EQ(settings.unsignedValue(settings::kFlashMode), 1u);
    // The stored value is now 1, which would turn the back camera's flash on if that camera were
    // active.
    EXPECT_EQ(back->flashMode(), FlashMode::Off);
}

TEST_F(EngineFixture, ToggleExpLocksAndUnlocksTheActiveCamera)
{
    for (bool front : {false, true}) {
        SCOPED_TRACE(front ? "front" : "back");
        useSettings({{settings::kFrontCamera, front}});
        makeEngine();
        auto active = testDevice(front ? Position::Front : Position::Back);
        auto other = testDevice(front ? Position::Back : Position::Front);
        delegate.events.clear();
        engine->toggleExp();
        EXPECT_TRUE(settings.boolValue(settings::kEXPMode));
        EXPECT_EQ(active->exposureMode(), camera::ExposureMode::Locked);
        // The other camera must keep its automatic exposure, or the lock would have gone to the
        // wrong device.
        EXPECT_EQ(other->exposureMode(), camera::ExposureMode::ContinuousAutoExposure);
        engine->toggleExp();
        EXPECT_FALSE(settings.boolValue(settings::kEXPMode));
        EXPECT_EQ(active->exposureMode(), camera::ExposureMode::ContinuousAutoExposure);
        EXPECT_EQ(delegate.events, (std::vector<std::string>{"expModeChanged", "expModeChanged"}));
        engine.reset();
    }
}

TEST_F(EngineFixture, FocusPointGoesUnchangedToTheActiveCameraIfItCanAutofocus)
{
    makeEngine();
    auto back = testDevice(Position::Back);
    engine->setFocusPoint({0.25f, 0.75f});
    EXPECT_EQ(back->focusPointOfInterest(), (graphics::Point{0.25f, 0.75f}));
    EXPECT_EQ(back->focusMode(), camera::FocusMode::ContinuousAutoFocus);
    engine->setAutofocus();
    // Returning to autofocus moves the point back to the middle, so the 0.25, 0.75 from before is
    // gone.
    EXPECT_EQ(back->focusPointOfInterest(), (graphics::Point{0.5f, 0.5f}));

    // The front test camera has fixed focus: nothing happens, and the back
    // camera is not touched either.
    settings.setBool(settings::kFrontCamera, true);
    // Just the setting has changed, without toggleFrontCamera(). The back camera stays untouched,
    // so the setting decides which device gets the point.
    engine->setFocusPoint({0.1f, 0.2f});
    EXPECT_EQ(testDevice(Position::Front)->focusMode(), camera::FocusMode::Locked);
    EXPECT_EQ(back->focusPointOfInterest(), (graphics::Point{0.5f, 0.5f}));
}

TEST_F(EngineFixture, TheCameraSwitchSwapsInputsAndConnectionAndFramesFollow)
{
    makeEngine();
    auto backConnection = engine->videoConnection();
    // The session is paused around each switch and resumed afterwards, the same order the longer
    // run of stills and switches uses.
    engine->pauseCaptureSession();
    engine->toggleFrontCamera();
    ASSERT_EQ(engine->captureSession()->inputs().size(), 1u);
    EXPECT_EQ(engine->captureSession()->inputs()[0], engine->videoInFront());
    EXPECT_TRUE(settings.boolValue(settings::kFrontCamera));
    ASSERT_TRUE(engine->videoConnection());
    // Swapping the input makes a new connection. An engine that kept comparing against the old one
    // would turn away the new camera's frames.
    EXPECT_NE(engine->videoConnection(), backConnection);
    // The list was not cleared, so this also shows that pausing reports nothing.
    EXPECT_EQ(delegate.events, std::vector<std::string>{"frontDeviceChanged"});

    // Frames of the new connection are accepted.
    engine->resumeCaptureSession();
    EXPECT_TRUE(waitForFrames(2));

    engine->pauseCaptureSession();
    engine->toggleFrontCamera();
    EXPECT_FALSE(settings.boolValue(settings::kFrontCamera));
    EXPECT_EQ(engine->captureSession()->inputs()[0], engine->videoInBack());
}

} // namespace
} // namespace capturetest
