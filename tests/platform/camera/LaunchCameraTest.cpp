#include "CameraTestSupport.h"

#include "platform/camera/CaptureSession.h"
#include "platform/camera/DeviceDiscovery.h"
#include "platform/camera/LaunchCamera.h"
#include "platform/camera/TestCaptureDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using camera::Position;
using camera::Preset;
using cameratest::FrameRecorder;

// The launch's camera on the built-in test camera, and a session set up the
// way the capture engine sets up its own.
struct LaunchFixture : testing::Test {
    void SetUp() override
    {
        foundation::RunLoop::main();  // the test thread is the main thread
        selection = camera::deviceSelection();
        camera::setDeviceSelection("test");
        queue = foundation::DispatchQueue::serial("LaunchFrames");
        video = camera::VideoDataOutput::create();
        video->setSampleBufferDelegate(&recorder, queue);
        session.addOutput(video);
        session.setRuntimeErrorHandler([this](const foundation::Error& error) { errors.push_back(error); });
    }
    void TearDown() override
    {
        session.stopRunning();
        queue->sync([] {});
        camera::endLaunchCamera();
        camera::setDeviceSelection(selection);
    }

    // The back camera of the choice the engine's first look gets.
    camera::CaptureDeviceRef backCamera()
    {
        for (const auto& device : camera::chooseVideoDevices().devices)
            if (device->position() == Position::Back)
                return device;
        return nullptr;
    }

    std::string selection;
    std::shared_ptr<foundation::DispatchQueue> queue;
    FrameRecorder recorder;
    camera::CaptureSession session;
    camera::VideoDataOutputRef video;
    std::vector<foundation::Error> errors;
};

TEST_F(LaunchFixture, ASessionOnTheLaunchsCameraShowsItsFramesWhetherOrNotItsPresetIsTheLaunchs)
{
    struct Case {
        Preset preset;
        int width, height;
    };
    // Photo is the launch's preset: its stream is taken over; High is not,
    // and the session starts its own, as without a launch.
    for (Case c : {Case{Preset::Photo, 640, 480}, Case{Preset::High, 1280, 720}}) {
        SCOPED_TRACE(int(c.preset));
        camera::startLaunchCamera(Preset::Photo);
        camera::CaptureDeviceRef back = backCamera();
        ASSERT_TRUE(back);
        session.setSessionPreset(c.preset);
        auto input = camera::DeviceInput::create(back);
        session.addInput(input);
        session.startRunning();
        ASSERT_TRUE(recorder.waitForFrames(3));
        session.stopRunning();
        queue->sync([] {});
        for (const auto& frame : recorder.frames()) {
            EXPECT_EQ(frame.width, c.width);
            EXPECT_EQ(frame.height, c.height);
            EXPECT_EQ(frame.threadName, "LaunchFrames");
            EXPECT_EQ(frame.connection, video->connection(camera::MediaType::Video).get());
        }
        // Stopped and started again, it streams on.
        recorder.clear();
        session.startRunning();
        EXPECT_TRUE(recorder.waitForFrames(2)) << "after a restart";
        session.stopRunning();
        queue->sync([] {});
        session.removeInput(input);
        recorder.clear();
        camera::endLaunchCamera();
    }
    cameratest::runMainUntil([] { return false; }, 0.1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(LaunchFixture, AStreamThatFailedBeforeASessionTookItIsStartedAfreshWithNothingReported)
{
    camera::startLaunchCamera(Preset::Photo);
    camera::CaptureDeviceRef back = backCamera();
    ASSERT_TRUE(back);
    // The launch's stream runs by now; it fails while nobody owns it.
    static_cast<camera::TestCaptureDevice&>(*back).failStreams("the test camera failed");
    session.setSessionPreset(Preset::Photo);
    session.addInput(camera::DeviceInput::create(back));
    session.startRunning();
    EXPECT_TRUE(recorder.waitForFrames(3)) << "a fresh stream";
    cameratest::runMainUntil([] { return false; }, 0.2);
    EXPECT_TRUE(errors.empty()) << "the failure was nobody's to report";
}

TEST_F(LaunchFixture, AStreamNobodyTookIsStoppedAtTheEndAndANewLaunchCanStart)
{
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        camera::startLaunchCamera(Preset::Photo);
        ASSERT_TRUE(backCamera()) << "the launch's choice";
        camera::endLaunchCamera();
    }
    // Without a launch the engine's look probes as ever.
    EXPECT_FALSE(camera::takeLaunchChoice());
    EXPECT_TRUE(backCamera());
}

} // namespace
