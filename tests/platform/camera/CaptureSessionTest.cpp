#include "CameraTestSupport.h"

#include "platform/camera/CaptureSession.h"
#include "platform/camera/SystemCaptureDevice.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/camera/TestScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using camera::Position;
using camera::Preset;
using cameratest::FrameRecorder;

// Waits in real time until the condition holds; false after `seconds`.
bool waitUntil(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Connects a video output to the recorder but adds no input, so each test decides which camera to
// attach and when to start. Members are destroyed in reverse order of declaration, so the output
// reference and the session go before the recorder that receives their frames.
struct SessionFixture : testing::Test {
    void SetUp() override
    {
        foundation::RunLoop::main();  // the test thread is the main thread
        back = camera::TestCaptureDevice::create(Position::Back);
        front = camera::TestCaptureDevice::create(Position::Front);
        queue = foundation::DispatchQueue::serial("FramesTest");
        video = camera::VideoDataOutput::create();
        video->setSampleBufferDelegate(&recorder, queue);
        session.addOutput(video);
    }
    void TearDown() override
    {
        session.stopRunning();
        // The queue is serial, so this empty block runs only after the callbacks queued before it.
        // Without it a late callback could still be writing to the recorder while the fixture is
        // destroyed.
        queue->sync([] {});
    }

    std::shared_ptr<camera::TestCaptureDevice> back, front;
    std::shared_ptr<foundation::DispatchQueue> queue;
    FrameRecorder recorder;
    camera::CaptureSession session;
    camera::VideoDataOutputRef video;
};

TEST_F(SessionFixture, DeliversBgraFramesAtThePresetSizeOnTheOutputQueueOnlyWhileRunning)
{
    struct Case {
        Preset preset;
        int width, height;
    };
    session.addInput(camera::DeviceInput::create(back));
    // One input serves all rounds, and the preset changes only while the session is stopped.
    for (Case c : {Case{Preset::Photo, 640, 480}, Case{Preset::High, 1280, 720}, Case{Preset::Medium, 640, 480}}) {
        SCOPED_TRACE(int(c.preset));
        session.setSessionPreset(c.preset);
        // Allows real time for a stray frame to show up, since a count taken at once would prove
        // little.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(recorder.count(), 0u) << "no frame before startRunning";
        session.startRunning();
        EXPECT_TRUE(session.isRunning());
        ASSERT_TRUE(recorder.waitForFrames(3));
        session.stopRunning();
        EXPECT_FALSE(session.isRunning());
        // Lets queued deliveries finish before the copy is taken, so its size is the final count
        // that the check after the pause relies on.
        queue->sync([] {});
        auto frames = recorder.frames();
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.width, c.width);
            EXPECT_EQ(frame.height, c.height);
            EXPECT_EQ(frame.threadName, "FramesTest");
            EXPECT_EQ(frame.connection, video->connection(camera::MediaType::Video).get());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queue->sync([] {});
        EXPECT_EQ(recorder.count(), frames.size()) << "nothing is delivered after stopRunning";
        // The next round begins by expecting a count of zero.
        recorder.clear();
    }
}

TEST_F(SessionFixture, StartsAndStopsTakeEffectInTheOrderCalledHoweverCloseTogether)
{
    // The pipeline is set playing off the main thread: a stop right after a
    // start (a shutter or a quit just after the camera came back) must still
    // leave it stopped, and a start right after a stop must stream.
    session.setSessionPreset(Preset::Medium);
    session.addInput(camera::DeviceInput::create(back));
    for (int round = 0; round < 20; ++round) {
        session.startRunning();
        session.stopRunning();
        session.startRunning();
        EXPECT_TRUE(session.isRunning());
        session.stopRunning();
        EXPECT_FALSE(session.isRunning());
    }
    queue->sync([] {});
    const std::size_t stopped = recorder.count();
    cameratest::runMainUntil([] { return false; }, 0.3);
    queue->sync([] {});
    EXPECT_EQ(recorder.count(), stopped) << "nothing is delivered after the last stop";

    session.stopRunning();
    session.startRunning();
    EXPECT_TRUE(recorder.waitForFrames(stopped + 3)) << "a start after a stop streams";
}

TEST_F(SessionFixture, OneCameraAtATimeWithNewConnectionsOnEveryChange)
{
    auto backInput = camera::DeviceInput::create(back);
    auto frontInput = camera::DeviceInput::create(front);
    EXPECT_EQ(camera::DeviceInput::create(nullptr), nullptr);
    // A null input is refused, which matters because creating an input from a null device gives
    // null.
    EXPECT_FALSE(session.canAddInput(nullptr));
    EXPECT_EQ(video->connection(camera::MediaType::Video), nullptr) << "no input, no connection";

    session.addInput(backInput);
    // A second camera is refused while one is attached. It is accepted further down, once the
    // first has been removed.
    EXPECT_FALSE(session.canAddInput(frontInput));
    auto backConnection = video->connection(camera::MediaType::Video);
    ASSERT_TRUE(backConnection);
    session.addOutput(camera::StillImageOutput::create());
    EXPECT_EQ(video->connection(camera::MediaType::Video), backConnection) << "another output changes nothing";
    EXPECT_EQ(backConnection->videoOrientation(), camera::VideoOrientation::LandscapeRight);
    EXPECT_EQ(video->connection(camera::MediaType::Audio), nullptr);

    session.removeInput(frontInput);  // not attached: nothing happens
    EXPECT_EQ(session.inputs().size(), 1u);
    session.removeInput(backInput);
    ASSERT_TRUE(session.canAddInput(frontInput));
    session.addInput(frontInput);
    auto frontConnection = video->connection(camera::MediaType::Video);
    ASSERT_TRUE(frontConnection);
    // The old connection is still held here, so the new one cannot have reused its address and the
    // comparison is meaningful.
    EXPECT_NE(frontConnection, backConnection);

    // A session without an input runs and delivers nothing.
    session.removeInput(frontInput);
    session.startRunning();
    EXPECT_TRUE(session.isRunning());
    // Six or so frame times at 30 frames a second, enough for an unwanted frame to be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.count(), 0u);
    // An input added while running starts streaming at once.
    session.addInput(frontInput);
    EXPECT_TRUE(recorder.waitForFrames(2));
}

TEST_F(SessionFixture, TheTorchBrightensTheBackCameraSceneAtOnce)
{
    session.setSessionPreset(Preset::Medium);
    session.addInput(camera::DeviceInput::create(back));
    session.startRunning();
    ASSERT_TRUE(recorder.waitForFrames(3));
    // The brightness with the torch off, taken from the latest frame as the baseline for the
    // comparison below.
    double dark = recorder.frames().back().meanLuma;

    ASSERT_TRUE(back->lockForConfiguration());
    back->setTorchMode(camera::TorchMode::On);
    back->unlockForConfiguration();
    EXPECT_EQ(back->torchMode(), camera::TorchMode::On);
    // Discards the dark frames. Waiting for four new ones means the frame judged is at least the
    // fourth after the change, so one already on its way when the torch came on does not decide
    // the result.
    recorder.clear();
    ASSERT_TRUE(recorder.waitForFrames(4));
    EXPECT_GT(recorder.frames().back().meanLuma, dark + 30);
}

TEST_F(SessionFixture, DropsLateFramesInsteadOfQueueingThem)
{
    // A consumer that holds its first frame while ten more arrive gets
    // none of them afterwards: they were dropped, never queued up behind it.
    struct Slow : camera::VideoDataOutputDelegate {
        std::function<bool()> released;
        std::atomic<int> frames{0};
        void captureOutput(camera::VideoDataOutput&, const media::SampleBufferRef&,
                           const camera::CaptureConnection*) override
        {
            if (frames++ == 0)
                waitUntil(released, 30);
        }
    } slow;
    slow.released = [&] { return video->statistics().arrived >= 11; };
    video->setSampleBufferDelegate(&slow, queue);
    session.setSessionPreset(Preset::Medium);
    session.addInput(camera::DeviceInput::create(back));
    session.startRunning();
    const bool arrived = waitUntil([&] { return video->statistics().arrived >= 11 && slow.frames > 0; }, 30);
    // Stopped and drained before any return: the queue may still be inside
    // the delegate, which goes with this scope.
    session.stopRunning();
    queue->sync([] {});
    ASSERT_TRUE(arrived) << video->statistics().arrived << " arrived, " << slow.frames << " delivered";
    auto stats = video->statistics();
    EXPECT_EQ(stats.delivered, std::uint64_t(slow.frames.load()));
    // The first frame, and perhaps one that came as it was let go.
    EXPECT_LE(stats.delivered, stats.arrived - 9);
    EXPECT_GE(stats.droppedLate, 9u);
}

namespace {

// Keeps the first frame's pixels.
struct FirstFrame : camera::VideoDataOutputDelegate {
    // Runs on the delivery queue while the test thread polls take(), hence the mutex. It shares
    // ownership of the buffer, so the pixels outlive the sample, and later frames are ignored.
    void captureOutput(camera::VideoDataOutput&, const media::SampleBufferRef& sample,
                       const camera::CaptureConnection*) override
    {
        std::lock_guard lock(mutex);
        if (!buffer)
            buffer = sample->imageBuffer();
    }
    // Returns null until a frame has come. The buffer also stays stored, so polling does not use
    // it up.
    std::shared_ptr<media::PixelBuffer> take()
    {
        std::lock_guard lock(mutex);
        return buffer;
    }
    std::mutex mutex;
    std::shared_ptr<media::PixelBuffer> buffer;
};

// Distance between two BGRA pixels.
int difference(const std::uint8_t* a, const std::uint8_t* b)
{
    // Adds up the blue, green and red differences, giving 0 to 765, and leaves out the fourth
    // byte. The bytes are widened to int before subtracting, so a negative difference is not
    // wrapped.
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

} // namespace

// The first frame of a camera under the Photo preset.
std::shared_ptr<media::PixelBuffer> firstFrameOf(const camera::CaptureDeviceRef& device,
                                                 const std::shared_ptr<foundation::DispatchQueue>& queue)
{
    // Uses a session and delegate of its own, apart from the fixture's. Both are locals, so the
    // session is stopped and the queue drained before they go out of scope.
    FirstFrame first;
    auto output = camera::VideoDataOutput::create();
    camera::CaptureSession own;
    own.addOutput(output);
    output->setSampleBufferDelegate(&first, queue);
    own.setSessionPreset(Preset::Photo);
    own.addInput(camera::DeviceInput::create(device));
    own.startRunning();
    // Polls for at most 100 x 20 ms = 2 seconds. If no frame comes the result is null, which
    // callers must check.
    for (int i = 0; i < 100 && !first.take(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    own.stopRunning();
    queue->sync([] {});
    return first.take();
}

TEST_F(SessionFixture, TheUprightSceneArrivesTurnedAQuarterAnticlockwiseLikeASensorsPicture)
{
    EXPECT_EQ(back->videoOrientation(), camera::VideoOrientation::LandscapeRight);

    // The drawn scene arrives pixel for pixel: the upright (x, y) at
    // (y, width - 1 - x) of the landscape buffer. Only the sky and the tree
    // move, so the lower part of the scene (the right of the buffer) is
    // compared with the scene itself.
    auto buffer = firstFrameOf(back, queue);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->width(), 640);
    ASSERT_EQ(buffer->height(), 480);
    // Width and height are swapped against the 640 x 480 buffer, because the scene is drawn
    // upright.
    auto scene = camera::TestScene::forSize(480, 640, camera::TestScene::Framing::Landscape);
    std::vector<std::uint8_t> upright(480 * 640 * 4);
    scene->drawFrame(upright.data(), 480 * 4, 0);
    buffer->lockBaseAddress(media::kLockReadOnly);
    int mismatched = 0;
    // Compares 240 x 480 = 115200 pixels, three colour bytes each. Upright (0, 400), for example,
    // must be found in buffer row 479 at column 400. Mismatches are counted and checked once after
    // unlocking, so a wrong turn does not print a failure for each pixel.
    for (int y = 400; y < 640; ++y)
        for (int x = 0; x < 480; ++x)
            mismatched += !std::equal(upright.data() + (y * 480 + x) * 4, upright.data() + (y * 480 + x) * 4 + 3,
                                      buffer->row(479 - x) + y * 4);
    // The sky sits at the buffer's left: blue over red there, not on the right.
    const std::uint8_t* sky = buffer->row(240) + 10 * 4;
    EXPECT_GT(sky[0], sky[2] + 60);
    buffer->unlockBaseAddress(media::kLockReadOnly);
    EXPECT_EQ(mismatched, 0);

    // The colour bars stand side by side across the portrait picture.
    // Turned into the landscape buffer they lie one above the other: the
    // colour changes down a column, not along a row.
    back->setScene(camera::TestCaptureDevice::Scene::ColourBars);
    buffer = firstFrameOf(back, queue);
    ASSERT_TRUE(buffer);
    buffer->lockBaseAddress(media::kLockReadOnly);
    // The scene's top two thirds hold the bars: the buffer's left two thirds.
    const std::uint8_t* topLeft = buffer->row(20) + 20 * 4;
    // Turned back upright, the three samples are (459, 20), (459, 300) and (19, 20). The first two
    // share a column and so a bar, while the third lies near the opposite edge. All are above y =
    // 426, where the bars end.
    const std::uint8_t* alongRow = buffer->row(20) + 300 * 4;
    const std::uint8_t* downColumn = buffer->row(460) + 20 * 4;
    int sameBar = difference(topLeft, alongRow);
    int otherBar = difference(topLeft, downColumn);
    buffer->unlockBaseAddress(media::kLockReadOnly);
    // The gap between the two limits allows for small colour differences within a bar, yet still
    // demands a clear change between bars.
    EXPECT_LT(sameBar, 30);
    EXPECT_GT(otherBar, 100);
}

TEST(CaptureSessionErrorTest, ACameraThatFailsToStartIsReportedOnceOnTheMainThread)
{
    // A character device that is no camera, through the real V4L2 backend.
    foundation::RunLoop::main();
    camera::SystemCaptureDevice::Description description;
    description.uniqueID = "v4l2:/dev/null";
    description.name = "not a camera";
    description.api = "v4l2";
    description.devicePath = "/dev/null";
    auto device = std::make_shared<camera::SystemCaptureDevice>(nullptr, description, Position::Back);
    EXPECT_FALSE(device->hasFlash() || device->hasTorch());
    EXPECT_TRUE(device->capabilities().exposureModes.empty());
    EXPECT_EQ(device->videoOrientation(), camera::VideoOrientation::LandscapeRight)
        << "a webcam's pictures are turned like a phone sensor's";

    camera::CaptureSession session;
    session.addOutput(camera::VideoDataOutput::create());
    session.addInput(camera::DeviceInput::create(device));
    std::vector<foundation::Error> errors;
    bool onMain = true;
    session.setRuntimeErrorHandler([&](const foundation::Error& error) {
        // Once a report comes on another thread this stays false, so a later one on the main
        // thread cannot hide it.
        onMain = onMain && foundation::isMainThread();
        errors.push_back(error);
    });
    session.startRunning();
    EXPECT_TRUE(errors.empty()) << "reported on a later turn";
    // The report arrives only when the main loop turns, so the test has to run the loop itself,
    // for up to 5 seconds.
    cameratest::runMainUntil([&] { return !errors.empty(); }, 5);
    // This condition never holds, so the loop keeps turning for the full 0.2 seconds. A repeated
    // report would show up in that time and break the count of one.
    cameratest::runMainUntil([] { return false; }, 0.2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].localizedDescription().empty());
    EXPECT_TRUE(onMain);
    session.stopRunning();
}

} // namespace
