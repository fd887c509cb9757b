#include "CameraTestSupport.h"

#include "platform/camera/CaptureSession.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/media/ExifKeys.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using camera::Preset;

struct Outcome {
    bool done = false;
    bool onMainThread = false;
    media::SampleBufferRef sample;
    std::optional<foundation::Error> error;
};

struct StillFixture : testing::Test {
    void SetUp() override
    {
        foundation::RunLoop::main();  // the test thread is the main thread
        back = camera::TestCaptureDevice::create(camera::Position::Back);
        still = camera::StillImageOutput::create();
        session.addOutput(still);
        session.addInput(camera::DeviceInput::create(back));
    }
    // Also stops a session that a failed ASSERT left running.
    void TearDown() override { session.stopRunning(); }

    Outcome capture()
    {
        Outcome outcome;
        // The handler fills the local outcome by reference, so the wait below has to come before
        // the return.
        still->captureStillAsync(still->connection(camera::MediaType::Video),
                                 [&](media::SampleBufferRef sample, std::optional<foundation::Error> error) {
                                     outcome.done = true;
                                     outcome.onMainThread = foundation::isMainThread();
                                     outcome.sample = std::move(sample);
                                     outcome.error = std::move(error);
                                 });
        // The main loop has not been turned yet, so a handler delivered there cannot have run.
        EXPECT_FALSE(outcome.done) << "never completes inside the request";
        EXPECT_TRUE(cameratest::runMainUntil([&] { return outcome.done; }));
        return outcome;
    }

    std::shared_ptr<camera::TestCaptureDevice> back;
    camera::StillImageOutputRef still;
    camera::CaptureSession session;
};

TEST_F(StillFixture, StillsFollowThePresetAsPixelsAndCarryTheirExifAsAnAttachment)
{
    struct Case {
        Preset preset;
        int width, height;
    };
    for (Case c : {Case{Preset::Photo, 2592, 1936}, Case{Preset::High, 1280, 720}}) {
        SCOPED_TRACE(int(c.preset));
        session.setSessionPreset(c.preset);
        session.startRunning();
        Outcome outcome = capture();
        session.stopRunning();
        ASSERT_TRUE(outcome.sample);
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.onMainThread);
        // The picture itself, never encoded on the way.
        EXPECT_TRUE(outcome.sample->dataBuffer().empty());
        const auto& pixels = outcome.sample->imageBuffer();
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width(), c.width);
        EXPECT_EQ(pixels->height(), c.height);
        EXPECT_GT(cameratest::meanLuma(*pixels), 10) << "a picture, not an empty buffer";
        // The camera's BGRx comes through unconverted: its padding byte must
        // still read as opaque alpha.
        bool opaque = true;
        for (int y = 0; y < pixels->height() && opaque; ++y)
            for (int x = 0; x < pixels->width(); ++x)
                opaque = opaque && pixels->row(y)[x * 4 + 3] == 255;
        EXPECT_TRUE(opaque);

        auto exif = outcome.sample->attachment(media::exif::kDictionaryKey);
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->get(media::exif::kPixelXDimension)->asInt64(), c.width);
        EXPECT_EQ(exif->get(media::exif::kPixelYDimension)->asInt64(), c.height);
        EXPECT_DOUBLE_EQ(exif->get(media::exif::kFNumber)->asDouble(), 2.4);
        ASSERT_TRUE(exif->get(media::exif::kDateTimeOriginal));
        EXPECT_EQ(exif->get(media::exif::kDateTimeOriginal)->string()->size(), 19u) << "YYYY:MM:DD HH:MM:SS";
        ASSERT_TRUE(exif->get(media::exif::kExposureTime));
        EXPECT_DOUBLE_EQ(exif->get(media::exif::kExposureTime)->asDouble(), 1.0 / 30);
        ASSERT_TRUE(exif->get(media::exif::kISOSpeedRatings));

    }
}

TEST_F(StillFixture, AFiredFlashBrightensTheStillAndIsRecorded)
{
    session.setSessionPreset(Preset::Photo);
    session.startRunning();
    Outcome plain = capture();
    ASSERT_TRUE(back->lockForConfiguration());
    back->setFlashMode(camera::FlashMode::On);
    back->unlockForConfiguration();
    Outcome flashed = capture();
    ASSERT_TRUE(plain.sample && flashed.sample);
    EXPECT_EQ(back->flashesFired(), 1);
    EXPECT_GT(cameratest::meanLuma(*flashed.sample->imageBuffer()), cameratest::meanLuma(*plain.sample->imageBuffer()) + 30);
    auto flashBits = [](const Outcome& o) {
        return o.sample->attachment(media::exif::kDictionaryKey)->get(media::exif::kFlash)->asInt64();
    };
    EXPECT_EQ(flashBits(plain), 0x10);
    EXPECT_EQ(flashBits(flashed), 0x9);
    EXPECT_EQ(back->sceneBrightness(), 0.0) << "the flash is off again after the still";
}

TEST_F(StillFixture, FailuresCompleteOnceWithAnErrorAndNoData)
{
    // Not running.
    Outcome notRunning = capture();
    EXPECT_TRUE(notRunning.error);
    EXPECT_FALSE(notRunning.sample);

    // Stopped while the still is outstanding, for both kinds of still. The
    // bars' Photo still comes from a run of its own, as a real camera's
    // does: the drawn scene's is made at once and may be done before the
    // stop.
    back->setScene(camera::TestCaptureDevice::Scene::ColourBars);
    for (Preset preset : {Preset::Photo, Preset::High}) {
        session.setSessionPreset(preset);
        session.startRunning();
        int completions = 0;
        std::optional<foundation::Error> error;
        still->captureStillAsync(nullptr, [&](media::SampleBufferRef sample, std::optional<foundation::Error> e) {
            ++completions;
            EXPECT_FALSE(sample);
            error = e;
        });
        session.stopRunning();
        EXPECT_TRUE(cameratest::runMainUntil([&] { return completions > 0; }));
        foundation::RunLoop::main().runOnce(0.3);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(error);
    }
}

} // namespace

namespace {

// One frame of the device's own GStreamer source at the size, as BGRx or
// BGRA. The frame is copied on the streaming thread that made it and handed
// over under a lock of ours: GStreamer's own hand-over is invisible to the
// thread sanitizer.
std::shared_ptr<media::PixelBuffer> frameFromSource(camera::CaptureDevice& device, camera::FrameSize size)
{
    struct Grab {
        std::mutex mutex;
        std::condition_variable arrived;
        std::shared_ptr<media::PixelBuffer> pixels;
        bool done = false;
    } grab;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = device.createSourceElement(size, 30);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // The drawn scene comes as BGRA; either four-byte order reads the same here.
    GstCaps* caps = gst_caps_from_string("video/x-raw, format=(string){ BGRx, BGRA }");
    g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer data) -> GstFlowReturn {
        auto& grab = *static_cast<Grab*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appSink);
        if (!sample)
            return GST_FLOW_OK;
        std::shared_ptr<media::PixelBuffer> pixels;
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            pixels = media::PixelBuffer::create(GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame));
            for (int y = 0; y < pixels->height(); ++y)
                std::memcpy(pixels->row(y),
                            static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                                std::size_t(y) * std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)),
                            std::size_t(pixels->width()) * 4);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        std::lock_guard lock(grab.mutex);
        if (!grab.done) {
            grab.pixels = std::move(pixels);
            grab.done = true;
            grab.arrived.notify_all();
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &grab, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    std::shared_ptr<media::PixelBuffer> pixels;
    if (gst_element_link(source, sink) && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        // Only a hang guard: a loaded machine may take long for the first frame.
        std::unique_lock lock(grab.mutex);
        grab.arrived.wait_for(lock, std::chrono::seconds(60), [&] { return grab.done; });
        pixels = grab.pixels;
    }
    // Stopping waits for the streaming thread to leave the callback.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return pixels;
}

// The test camera makes its stills without a run of its own, and they are
// the picture such a run gives: the same scene turned the same way (only
// the drifting sprites may have moved between the two), for both cameras;
// while the flash lights the scene it leaves the still to the run.
TEST(TestCameraStill, AMadeStillIsTheFrameARunWouldGive)
{
    gst_init(nullptr, nullptr);
    const camera::FrameSize size{648, 484};
    for (auto position : {camera::Position::Back, camera::Position::Front}) {
        SCOPED_TRACE(int(position));
        auto device = camera::TestCaptureDevice::create(position);
        auto made = device->makeStill(size);
        auto run = frameFromSource(*device, size);
        ASSERT_TRUE(made && run);
        ASSERT_EQ(made->width(), run->width());
        ASSERT_EQ(made->height(), run->height());
        int same = 0, opaque = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const std::uint8_t* a = made->row(y) + x * 4;
                const std::uint8_t* b = run->row(y) + x * 4;
                same += a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
                opaque += a[3] == 255;
            }
        EXPECT_GT(same, size.width * size.height * 9 / 10);
        EXPECT_EQ(opaque, size.width * size.height);
    }
    auto lit = camera::TestCaptureDevice::create(camera::Position::Back);
    ASSERT_TRUE(lit->lockForConfiguration());
    lit->setTorchMode(camera::TorchMode::On);
    lit->unlockForConfiguration();
    EXPECT_EQ(lit->makeStill(size), nullptr);
}

} // namespace
