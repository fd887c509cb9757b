#include "CameraTestSupport.h"

#include "platform/camera/CaptureSession.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/media/ExifKeys.h"

#include <gtest/gtest.h>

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
    void TearDown() override { session.stopRunning(); }

    Outcome capture()
    {
        Outcome outcome;
        still->captureStillAsync(still->connection(camera::MediaType::Video),
                                 [&](media::SampleBufferRef sample, std::optional<foundation::Error> error) {
                                     outcome.done = true;
                                     outcome.onMainThread = foundation::isMainThread();
                                     outcome.sample = std::move(sample);
                                     outcome.error = std::move(error);
                                 });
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

    // Stopped while the still is outstanding, for both kinds of still.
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
