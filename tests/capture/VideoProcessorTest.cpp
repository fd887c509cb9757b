/*
 * Runs the engine against test camera devices and checks its set-up, the frames it delivers, flash
 * and torch handling, viewfinder transforms and shutdown. Settings are written before makeEngine,
 * because set-up reads them to choose the preset and the input; frames flow only after
 * resumeCaptureSession. Processed frames pass through a preview queue and reach the delegate on
 * the main thread, so the tests must run the main loop to see them. Several tests leave that loop
 * idle on purpose, to hold a frame back or to show that none arrives.
 */
#include "VideoProcessorTestFixture.h"

#include "platform/ui/Application.h"

#include <chrono>
#include <numbers>
#include <thread>

namespace capturetest {
namespace {

using camera::Position;
using camera::Preset;

TEST_F(EngineFixture, NoFrameArrivesBeforeResumeThenFramesReachTheDelegateOnTheMainThread)
{
    makeEngine();
    ASSERT_TRUE(engine->captureSession());
    EXPECT_FALSE(engine->captureSession()->isRunning()) << "set-up does not start the session";
    // Runs the main loop for the full 0.3 seconds, so frames would have had the chance to arrive
    // if set-up had started the session.
    cameratest::runMainUntil([] { return false; }, 0.3);
    EXPECT_TRUE(delegate.frames.empty());

    engine->resumeCaptureSession();
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_TRUE(delegate.framesOnMainThread);
    EXPECT_EQ(delegate.frames.back().width, 640);
    EXPECT_EQ(delegate.frames.back().height, 480);
    EXPECT_EQ(engine->videoOrientation(), int(camera::VideoOrientation::LandscapeRight));
}

TEST_F(EngineFixture, PresetsFollowCaptureModeAndHDVideo)
{
    // Mode 0 gives Photo whatever the HD flag says. In mode 1 the flag decides: Medium when it is
    // set, High when it is not.
    struct Case {
        unsigned captureMode;
        bool hdVideo;
        Preset preset;
    };
    for (Case c : {Case{0, false, Preset::Photo}, Case{0, true, Preset::Photo}, Case{1, true, Preset::Medium},
                   Case{1, false, Preset::High}, Case{2, false, Preset::High}}) {
        SCOPED_TRACE(testing::Message() << c.captureMode << " " << c.hdVideo);
        useSettings({{settings::kCaptureMode, c.captureMode}, {settings::kHDVideo, c.hdVideo}});
        // The preset is chosen at set-up, so each case needs the settings in place before a new
        // engine is made.
        makeEngine();
        EXPECT_EQ(engine->captureSession()->sessionPreset(), c.preset);
    }
}

TEST_F(EngineFixture, TheFrontCameraSettingChoosesTheInputAtSetUp)
{
    for (bool front : {false, true}) {
        useSettings({{settings::kFrontCamera, front}});
        makeEngine();
        ASSERT_TRUE(engine->videoInFront() && engine->videoInBack());
        // Both camera inputs are created, but the session holds just the one in use.
        ASSERT_EQ(engine->captureSession()->inputs().size(), 1u);
        EXPECT_EQ(engine->captureSession()->inputs()[0], front ? engine->videoInFront() : engine->videoInBack());
        EXPECT_EQ(engine->frontDevice()->position(), Position::Front);
        EXPECT_EQ(engine->backDevice()->position(), Position::Back);
        EXPECT_TRUE(engine->videoConnection());
    }
    // Set-up asked for continuous autofocus at the centre on the back camera.
    EXPECT_EQ(testDevice(Position::Back)->focusMode(), camera::FocusMode::ContinuousAutoFocus);
    EXPECT_EQ(testDevice(Position::Back)->focusPointOfInterest(), (graphics::Point{0.5f, 0.5f}));
}

TEST_F(EngineFixture, ASlowDeviceRendersBackCameraFramesIntoTheTopLeftQuarterOnly)
{
    // Saturation 0 makes the effected pixels gray; the camera's are colour bars.
    device.isSlowDevice = true;
    for (bool front : {false, true}) {
        SCOPED_TRACE(front ? "front" : "back");
        useSettings({{settings::kCaptureMode, 1u}, {settings::kHDVideo, true}, {settings::kFrontCamera, front}});
        settings.parameters().setFloat("Saturation", 0);
        makeEngine();
        // The level depends on the device and is 0.5 in both rounds; the front camera's frames are
        // nevertheless rendered at scale 1.
        EXPECT_EQ(engine->resizeLevel(), 0.5f);
        // waitForFrames counts all frames in the list, so those of the back camera round would
        // otherwise satisfy the front camera's wait.
        delegate.frames.clear();
        engine->resumeCaptureSession();
        ASSERT_TRUE(waitForFrames(3));
        auto frame = delegate.frames.back();
        EXPECT_EQ(frame.width, 640);
        EXPECT_EQ(frame.height, 480);
        // At scale 0.5 the rectangle of a 640 by 480 frame is 320 by 240, a quarter of the area.
        // Saturation 0 must have turned nearly all of it gray.
        EXPECT_GT(frame.grayInside, 0.99);
        // The frame says the scale it was rendered with, for the viewfinder.
        EXPECT_EQ(frame.rendering.scale, front ? 1.0f : 0.5f);
        if (front)
            EXPECT_GT(frame.grayOutside, 0.99) << "the front camera is rendered at full size";
        else
            EXPECT_LT(frame.grayOutside, 0.6) << "outside the rectangle the camera's pixels stay";
        // Ends this engine before the next round changes the settings it was built from.
        engine.reset();
    }
}

// A write reaches the next frames as a new value, which each frame carries
// to the delegate; a still built from the same settings has the same value.
TEST_F(EngineFixture, EachFrameCarriesTheParametersItWasRenderedWith)
{
    makeEngine();
    engine->resumeCaptureSession();
    ASSERT_TRUE(waitForFrames(3));
    // Holds on to the value so that it can still be compared, and shown to be unchanged, after
    // later frames carry another one.
    const auto before = delegate.frames.back().rendering.parameters;
    ASSERT_TRUE(before);
    // Compares the pointers, not the contents: frames between two writes must share the same
    // object.
    EXPECT_EQ(delegate.frames[delegate.frames.size() - 2].rendering.parameters, before)
        << "without a write the frames share one value";
    EXPECT_EQ(before->saturation, 1.0f);
    EXPECT_LT(delegate.frames.back().grayInside, 0.6) << "the colour bars";

    settings.parameters().setFloat(settings::kSaturation, 0);
    // Frames after this index may still carry the old value, because they can have been rendered
    // before the write.
    const std::size_t written = delegate.frames.size();
    // Waits for a new frame that carries another object, which is the sign that the write has
    // reached rendering.
    ASSERT_TRUE(cameratest::runMainUntil(
        [&] {
            return delegate.frames.size() > written && delegate.frames.back().rendering.parameters != before;
        },
        5.0));
    const auto& frame = delegate.frames.back();
    EXPECT_EQ(frame.rendering.parameters->saturation, 0.0f);
    EXPECT_GT(frame.grayInside, 0.99) << "rendered with the value it carries";
    EXPECT_GT(frame.grayOutside, 0.99);
    EXPECT_EQ(frame.rendering.scale, 1.0f);
    // Dereferenced on purpose: the frame's object and a freshly built one are different objects,
    // but must be equal in content.
    EXPECT_EQ(*frame.rendering.parameters, effects::EffectParameters::fromSettings(settings));
    EXPECT_EQ(before->saturation, 1.0f) << "the earlier frames' value is unchanged";
    // Every frame is either wholly before the write or wholly after it.
    for (std::size_t i = written; i < delegate.frames.size(); ++i) {
        const auto& f = delegate.frames[i];
        ASSERT_TRUE(f.rendering.parameters);
        // A frame must be gray exactly when the value it carries has saturation 0. Gray pixels
        // with the old value, or coloured ones with the new, would mean that pixels and parameters
        // were taken at different moments.
        EXPECT_EQ(f.grayInside > 0.99, f.rendering.parameters->saturation == 0.0f) << i;
    }
}

TEST_F(EngineFixture, FramesAreDroppedWhileTheApplicationIsNotActive)
{
    makeEngine();
    engine->resumeCaptureSession();
    ASSERT_TRUE(waitForFrames(2));
    struct Case {
        const char* name;
        std::function<void(bool)> setInactive;
    };
    // Each case changes a single condition and leaves the others active, so every one of them must
    // stop the frames by itself.
    Case cases[] = {
        {"isActive NO", [&](bool off) { state.isActive = !off; }},
        {"state inactive", [&](bool off) {
             state.lifecycle = off ? Lifecycle::Inactive : Lifecycle::Active;
         }},
        {"state background", [&](bool off) {
             state.lifecycle = off ? Lifecycle::Background : Lifecycle::Active;
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setInactive(true);
        cameratest::runMainUntil([] { return false; }, 0.15);  // frames already on their way
        // Counted only after the short wait above, so frames that were under way when the state
        // changed are not held against the engine.
        std::size_t before = delegate.frames.size();
        cameratest::runMainUntil([] { return false; }, 0.3);
        EXPECT_EQ(delegate.frames.size(), before);
        EXPECT_EQ(engine->previewBufferQueue()->count(), 0u) << "dropped frames never reach the preview queue";
        c.setInactive(false);
        // Frames must flow again without another resume, because the session kept running and only
        // its frames were dropped.
        EXPECT_TRUE(waitForFrames(before + 2));
    }
}

TEST_F(EngineFixture, ResumeReappliesTheStoredFlashModeToTheBackCamera)
{
    auto back = testDevice(Position::Back);
    struct Case {
        unsigned flashMode;
        camera::FlashMode flash;
        camera::TorchMode torch;
    };
    // Each case starts with the flash on automatic and the torch on, so that
    // every call of the table shows.
    for (Case c : {Case{0, camera::FlashMode::Off, camera::TorchMode::Off},
                   Case{1, camera::FlashMode::On, camera::TorchMode::Off},
                   Case{2, camera::FlashMode::Auto, camera::TorchMode::Off},
                   Case{3, camera::FlashMode::Off, camera::TorchMode::On},
                   Case{7, camera::FlashMode::Auto, camera::TorchMode::On}}) {
        SCOPED_TRACE(c.flashMode);
        useSettings({{settings::kFlashMode, c.flashMode}});
        makeEngine();
        // The device must be locked for configuration before its flash or torch mode is set, and
        // unlocked again so that the engine can take the lock in resume.
        ASSERT_TRUE(back->lockForConfiguration());
        back->setFlashMode(camera::FlashMode::Auto);
        back->setTorchMode(camera::TorchMode::On);
        back->unlockForConfiguration();
        engine->resumeCaptureSession();
        EXPECT_EQ(back->flashMode(), c.flash);
        EXPECT_EQ(back->torchMode(), c.torch);

        // Resuming a running session changes nothing.
        ASSERT_TRUE(back->lockForConfiguration());
        // Turned on by hand while the session runs. In modes 0 to 2 a second resume that applied
        // the setting again would switch it off.
        back->setTorchMode(camera::TorchMode::On);
        back->unlockForConfiguration();
        engine->resumeCaptureSession();
        EXPECT_EQ(back->torchMode(), camera::TorchMode::On);
        engine.reset();
    }

    // With the front camera active, flash and torch stay as they are.
    useSettings({{settings::kFlashMode, 3u}, {settings::kFrontCamera, true}});
    makeEngine();
    // These are the opposite of what mode 3 sets on the back camera, flash off and torch on, so
    // any change by the resume would show.
    ASSERT_TRUE(back->lockForConfiguration());
    back->setTorchMode(camera::TorchMode::Off);
    back->setFlashMode(camera::FlashMode::On);
    back->unlockForConfiguration();
    engine->resumeCaptureSession();
    EXPECT_EQ(back->torchMode(), camera::TorchMode::Off);
    EXPECT_EQ(back->flashMode(), camera::FlashMode::On);
}

TEST_F(EngineFixture, OrientationAnglesAndViewfinderTransforms)
{
    constexpr float kPi = std::numbers::pi_v<float>;
    struct Angle {
        int orientation;
        float angle;
    };
    // 0 and 9 are not among the four orientations and fall back to an angle of 0.
    for (Angle a : {Angle{1, 0}, Angle{2, kPi}, Angle{3, -kPi / 2}, Angle{4, kPi / 2}, Angle{0, 0}, Angle{9, 0}})
        EXPECT_EQ(VideoProcessor::angleOffsetFromPortraitOrientationToOrientation(a.orientation), a.angle)
            << a.orientation;

    struct Case {
        bool front;
        int orientation;
        float scale;
        graphics::AffineTransform expected;
    };
    // Rotates by the target's angle minus the current one. From 3 (-pi/2) to 1 (0) that is +pi/2,
    // giving a 0, b 1, c -1, d 0; from 3 to 4 it is pi, giving -1 on the diagonal. The front
    // camera is mirrored, which negates a and c: c becomes 1 in the second case, and a becomes
    // -1.5 at scale 1.5 in the fourth.
    for (Case c : {Case{false, 1, 1, {0, 1, -1, 0, 0, 0}}, Case{true, 1, 1, {0, 1, 1, 0, 0, 0}},
                   Case{false, 3, 2, {2, 0, 0, 2, 0, 0}}, Case{true, 3, 1.5f, {-1.5f, 0, 0, 1.5f, 0, 0}},
                   Case{false, 4, 1, {-1, 0, 0, -1, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << c.front << " " << c.orientation);
        useSettings({{settings::kFrontCamera, c.front}});
        makeEngine();
        // Fixes the current orientation, so the expected matrices do not depend on what set-up or
        // earlier frames left there.
        engine->setVideoOrientation(3);
        auto t = engine->transformFromCurrentVideoOrientationToOrientation(c.orientation, c.scale);
        EXPECT_NEAR(t.a, c.expected.a, 1e-6);
        EXPECT_NEAR(t.b, c.expected.b, 1e-6);
        EXPECT_NEAR(t.c, c.expected.c, 1e-6);
        EXPECT_NEAR(t.d, c.expected.d, 1e-6);
        EXPECT_EQ(t.tx, 0);
        EXPECT_EQ(t.ty, 0);
    }
}

// A second set-up replaces the preview queue while frames flow; a stop and
// drain leaves nothing running that could reach the engine.
TEST_F(EngineFixture, ASecondSetUpAndAStopAndDrainLeaveTheCaptureQueueQuiet)
{
    makeEngine();
    engine->resumeCaptureSession();
    ASSERT_TRUE(waitForFrames(2));
    // No frame is awaited between the calls, so the queue is replaced repeatedly while the capture
    // side is still producing.
    for (int i = 0; i < 5; ++i)
        engine->setupAndStartCaptureSession();
    std::size_t before = delegate.frames.size();
    EXPECT_TRUE(waitForFrames(before + 3));
    engine->stopAndDrain();
    // Taken again after the drain, since the three frames awaited above have raised the count.
    before = delegate.frames.size();
    cameratest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(delegate.frames.size(), before);
    engine.reset();
}

// A frame processed while the main loop is busy waits there to be shown;
// a drain in that moment means it never is.
TEST_F(EngineFixture, AFrameWaitingOnTheMainLoopIsNotShownAfterTheDrain)
{
    makeEngine();
    engine->resumeCaptureSession();
    ASSERT_TRUE(waitForFrames(1));
    // Without the main loop running, the next frame takes the queue's slot
    // and its hand-over waits; the one after it is refused.
    const std::size_t refused = engine->framesRefusedByPreviewQueue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sleeps instead of running the main loop, so the waiting frame keeps its slot. A rise in the
    // refused count proves that the slot is taken and a hand-over is pending; the 30 seconds only
    // bound a failing run.
    while (engine->framesRefusedByPreviewQueue() == refused && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(engine->framesRefusedByPreviewQueue(), refused);
    engine->stopAndDrain();
    // The pending hand-over gets its chance in the run below, and must then find that it may no
    // longer show the frame.
    const std::size_t shown = delegate.frames.size();
    cameratest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(delegate.frames.size(), shown);
    engine.reset();
}

// Replaces only the creation of the preview queue, so the rest of set-up runs as in the real
// engine.
class FailingQueueEngine : public VideoProcessor {
public:
    using VideoProcessor::VideoProcessor;

protected:
    // A capacity of 0 is refused by BufferQueue::create, which yields the invalid capacity error
    // the test looks for in the alert.
    media::BufferQueue::Created createPreviewBufferQueue() override { return media::BufferQueue::create(0); }
};

TEST_F(EngineFixture, AFailingPreviewQueueShowsOneAlertAndSetUpGoesOn)
{
    // Built by hand and not with makeEngine, because the subclass is needed. The delegate and the
    // presenter must be in place before set-up, where the failure happens.
    engine = std::make_unique<FailingQueueEngine>(settings, device, state);
    engine->setDelegate(&delegate);
    engine->setErrorPresenter(&presenter);
    engine->setupAndStartCaptureSession();
    EXPECT_TRUE(presenter.alerts.empty()) << "the alert comes on a later turn";
    // The alert is queued on the main loop and not shown from within set-up, so one run of the
    // loop is needed to bring it out.
    foundation::RunLoop::main().runUntilIdle();
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts[0].button, "OK");
    // The title has to contain the numeric error code, so the reason of the failure is visible to
    // the user.
    EXPECT_NE(presenter.alerts[0].title.find(std::to_string(media::kBufferQueueErrorInvalidCapacity)),
              std::string::npos);
    ASSERT_TRUE(engine->captureSession());
    // The session and its input exist in spite of the failure; only the preview queue is missing.
    EXPECT_EQ(engine->captureSession()->inputs().size(), 1u);
    EXPECT_EQ(engine->previewBufferQueue(), nullptr);

    // Frames are processed and refused by the missing queue.
    engine->resumeCaptureSession();
    // The result of the wait is not used: the count is checked on the next line, where a failure
    // also prints the number reached.
    cameratest::runMainUntil([&] { return engine->framesRefusedByPreviewQueue() >= 3; });
    EXPECT_GE(engine->framesRefusedByPreviewQueue(), 3u);
    EXPECT_TRUE(delegate.frames.empty());
    // Frames refused later raise no further alert; the one from set-up remains the only one.
    EXPECT_EQ(presenter.alerts.size(), 1u);
}

} // namespace
} // namespace capturetest
