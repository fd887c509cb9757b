/*
 * Checks how the engine takes a still: which events the delegate gets, whether the session is
 * running at each of them, and who resumes it afterwards. takePicture reports startSaving at once,
 * and the outcome arrives only while the main loop runs, so the tests pump that loop until enough
 * events are there. A successful still leaves the session paused until the caller resumes it,
 * while a failed one makes the engine resume by itself. The last test repeats stills, retakes and
 * camera switches with frames flowing.
 */
#include "VideoProcessorTestFixture.h"

#include "platform/media/ExifKeys.h"

namespace capturetest {
namespace {

TEST_F(EngineFixture, ASuccessfulStillPausesTheSessionAndDeliversItsPixels)
{
    makeEngine();
    engine->resumeCaptureSession();
    engine->takePicture();
    // The main loop has not run since the press, so this event must come from within takePicture
    // itself.
    EXPECT_EQ(delegate.events, std::vector<std::string>{"startSaving"});
    ASSERT_TRUE(cameratest::runMainUntil([&] { return delegate.events.size() >= 2; }));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"startSaving", "captureCompleted"}));
    // Entry i tells whether the session ran when event i arrived: true at startSaving, false at
    // captureCompleted.
    EXPECT_EQ(delegate.runningAtEvent, (std::vector<bool>{true, false})) << "paused before the delivery";
    EXPECT_EQ(delegate.stillWidth, 2592);
    EXPECT_EQ(delegate.stillHeight, 1936);
    ASSERT_TRUE(delegate.exif);
    EXPECT_EQ(delegate.exif->get(media::exif::kPixelXDimension)->asInt64(), 2592);
    EXPECT_FALSE(engine->captureSession()->isRunning()) << "the review resumes it, not the engine";
    EXPECT_FALSE(engine->isCapturing());
}

TEST_F(EngineFixture, AFailedStillReportsCompleteSavingAndResumes)
{
    // The camera stops before the picture is taken, as when the application
    // resigns active right after the shutter.
    makeEngine();
    engine->resumeCaptureSession();
    engine->takePicture();
    engine->pauseCaptureSession();
    ASSERT_TRUE(cameratest::runMainUntil([&] { return delegate.events.size() >= 2; }));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"startSaving", "completeSaving"}));
    // The session is still stopped when completeSaving arrives; the engine resumes it only after
    // that event.
    EXPECT_EQ(delegate.runningAtEvent, (std::vector<bool>{true, false}));
    EXPECT_TRUE(engine->captureSession()->isRunning()) << "a failed capture resumes at once";
    // No pixels are delivered for a failed still, so the width keeps its initial 0.
    EXPECT_EQ(delegate.stillWidth, 0);
}

TEST_F(EngineFixture, ASecondShutterWhileAStillIsOutstandingDoesNothing)
{
    makeEngine();
    engine->resumeCaptureSession();
    engine->takePicture();
    engine->takePicture();
    ASSERT_TRUE(cameratest::runMainUntil([&] { return delegate.events.size() >= 2; }));
    // The condition is never true, so this runs the main loop for the full 0.3 seconds and gives a
    // wrongly accepted second press time to report.
    cameratest::runMainUntil([] { return false; }, 0.3);
    // The completion paused the session: a second request would have failed
    // and resumed the camera under the review.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"startSaving", "captureCompleted"}));
    EXPECT_FALSE(engine->captureSession()->isRunning());
    // Once it has completed, the next press takes the next still.
    engine->resumeCaptureSession();
    engine->takePicture();
    // Events accumulate: two from the first still and two from this one make four.
    ASSERT_TRUE(cameratest::runMainUntil([&] { return delegate.events.size() >= 4; }));
    EXPECT_EQ(delegate.events.back(), "captureCompleted");
}

TEST_F(EngineFixture, TakePictureDoesNothingWhilePausedOrInactive)
{
    makeEngine();
    engine->takePicture();  // set up, never started
    engine->resumeCaptureSession();
    // The session is running now, so the inactive application is the only reason left to refuse
    // the press.
    state.isActive = false;
    engine->takePicture();
    cameratest::runMainUntil([] { return false; }, 0.2);
    // Not even startSaving may appear, so a refused press must return before it tells the delegate
    // anything.
    EXPECT_TRUE(delegate.events.empty());
}

TEST(VideoProcessorConnectionTest, FindsTheFirstConnectionWithAPortOfTheType)
{
    using camera::CaptureConnection;
    using camera::MediaType;
    auto audio = std::make_shared<CaptureConnection>(std::vector<camera::InputPort>{{MediaType::Audio}},
                                                     camera::VideoOrientation::Portrait);
    auto video = std::make_shared<CaptureConnection>(
        std::vector<camera::InputPort>{{MediaType::Audio}, {MediaType::Video}}, camera::VideoOrientation::Portrait);
    auto second = std::make_shared<CaptureConnection>(std::vector<camera::InputPort>{{MediaType::Video}},
                                                      camera::VideoOrientation::Portrait);
    EXPECT_EQ(VideoProcessor::connectionWithMediaType(MediaType::Video, {}), nullptr);
    EXPECT_EQ(VideoProcessor::connectionWithMediaType(MediaType::Video, {audio}), nullptr);
    // The match in video is its second port, behind an audio one, so every port has to be
    // examined. second matches as well, but comes later in the list.
    EXPECT_EQ(VideoProcessor::connectionWithMediaType(MediaType::Video, {audio, video, second}), video);
}

} // namespace
} // namespace capturetest

namespace capturetest {
namespace {

// The sequence the screen runs, over and over, while frames keep flowing:
// stills, retakes and camera switches. Run under the thread sanitizer too.
TEST_F(EngineFixture, StillsAndCameraSwitchesWhileFramesFlow)
{
    useSettings({{settings::kCaptureMode, 1u}});
    makeEngine();
    engine->resumeCaptureSession();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The delegate's lists grow over all rounds, so each wait counts from the present size.
        std::size_t frames = delegate.frames.size();
        ASSERT_TRUE(waitForFrames(frames + 2));
        std::size_t events = delegate.events.size();
        engine->takePicture();
        ASSERT_TRUE(cameratest::runMainUntil([&] { return delegate.events.size() >= events + 2; }));
        EXPECT_EQ(delegate.events.back(), "captureCompleted");
        // The completed still left the session paused; without this call no further frame would
        // come and the next wait would time out.
        engine->resumeCaptureSession();  // the review's retake
        ASSERT_TRUE(waitForFrames(delegate.frames.size() + 1));
        engine->pauseCaptureSession();
        engine->toggleFrontCamera();
        engine->resumeCaptureSession();
    }
    // Each switch flips the stored setting, so an even number of rounds brings it back to false.
    EXPECT_FALSE(settings.boolValue(settings::kFrontCamera)) << "four switches";
}

} // namespace
} // namespace capturetest
