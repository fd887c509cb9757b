/*
 * Runs a still image output inside a capture session fed by a test camera and checks what reaches
 * the completion handler. The fixture wires device, output and session together, and its capture
 * helper makes one request, then turns the main run loop until the handler has filled an Outcome.
 * Tests choose the preset before they start the session. The JPEG is then decoded, and its size,
 * brightness and embedded metadata are compared with the preset, with the sample's attachment or
 * with a second still. Failure cases expect an error and no sample.
 */
#include "CameraTestSupport.h"

#include "platform/camera/CaptureSession.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/media/ExifKeys.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace {

using camera::Preset;

struct Outcome {
    bool done = false;
    bool onMainThread = false;
    media::SampleBufferRef sample;
    std::optional<foundation::Error> error;
};

struct Decoded {
    int width = 0, height = 0;
    double meanLuma = 0;
};

// Reads the size from the header first, because the pixel buffer needs it, then decodes to BGRA to
// average the brightness. A pixel decode that fails keeps the size and leaves meanLuma at 0.
Decoded decode(const plist::Data& jpeg)
{
    Decoded d;
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colorspace) == 0) {
        auto pixels = media::PixelBuffer::create(d.width, d.height);
        // The stride is the buffer's own, so its rows may be longer than width * 4.
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), pixels->baseAddress(), d.width, int(pixels->bytesPerRow()),
                          d.height, TJPF_BGRA, 0) == 0)
            d.meanLuma = cameratest::meanLuma(*pixels);
    }
    tjDestroy(h);
    return d;
}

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

TEST_F(StillFixture, StillsFollowThePresetAndCarryTheirExifInFileAndAttachment)
{
    struct Case {
        Preset preset;
        int width, height;
    };
    // Two presets with different sizes, so a still that ignored the preset fails at least one
    // round.
    for (Case c : {Case{Preset::Photo, 2592, 1936}, Case{Preset::High, 1280, 720}}) {
        SCOPED_TRACE(int(c.preset));
        session.setSessionPreset(c.preset);
        session.startRunning();
        Outcome outcome = capture();
        session.stopRunning();
        // Asserted, because the sample is dereferenced from here on.
        ASSERT_TRUE(outcome.sample);
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.onMainThread);
        const plist::Data& jpeg = camera::StillImageOutput::jpegData(*outcome.sample);
        Decoded decoded = decode(jpeg);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);

        auto exif = outcome.sample->attachment(media::exif::kDictionaryKey);
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->get(media::exif::kPixelXDimension)->asInt64(), c.width);
        EXPECT_DOUBLE_EQ(exif->get(media::exif::kFNumber)->asDouble(), 2.4);
        ASSERT_TRUE(exif->get(media::exif::kDateTimeOriginal));

        auto image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
        // Exiv2 fills exifData() only once readMetadata() has run.
        image->readMetadata();
        auto& data = image->exifData();
        EXPECT_EQ(data["Exif.Photo.PixelXDimension"].toLong(), c.width);
        // The file stores rationals, so the 2.4 of the attachment appears here as the unreduced
        // text 2400/1000.
        EXPECT_EQ(data["Exif.Photo.FNumber"].toString(), "2400/1000");
        EXPECT_EQ(data["Exif.Photo.ExposureTime"].toString(), "1/30");
        EXPECT_EQ(data["Exif.Photo.ISOSpeedRatings"].toLong(), 200);
        // Compared with the attachment and not with a clock, so both places must carry the same
        // moment.
        EXPECT_EQ(data["Exif.Photo.DateTimeOriginal"].toString(), *exif->get(media::exif::kDateTimeOriginal)->string());
    }
}

TEST_F(StillFixture, AFiredFlashBrightensTheStillAndIsRecorded)
{
    session.setSessionPreset(Preset::Photo);
    session.startRunning();
    // Taken before the flash mode is touched, as the baseline for brightness and flash bits.
    Outcome plain = capture();
    ASSERT_TRUE(back->lockForConfiguration());
    back->setFlashMode(camera::FlashMode::On);
    back->unlockForConfiguration();
    Outcome flashed = capture();
    ASSERT_TRUE(plain.sample && flashed.sample);
    // Two stills but one flash: the plain one must not have fired it.
    EXPECT_EQ(back->flashesFired(), 1);
    // A plain mean of 90 would require more than 120 here.
    EXPECT_GT(decode(flashed.sample->dataBuffer()).meanLuma, decode(plain.sample->dataBuffer()).meanLuma + 30);
    auto flashBits = [](const Outcome& o) {
        return o.sample->attachment(media::exif::kDictionaryKey)->get(media::exif::kFlash)->asInt64();
    };
    // The lowest bit of the Exif flash value says whether the flash fired: clear in 0x10, set in
    // 0x9.
    EXPECT_EQ(flashBits(plain), 0x10);
    EXPECT_EQ(flashBits(flashed), 0x9);
    EXPECT_EQ(back->sceneBrightness(), 0.0) << "the flash is off again after the still";
}

TEST_F(StillFixture, FailuresCompleteOnceWithAnErrorAndNoData)
{
    // Not running.
    Outcome notRunning = capture();
    // capture() has also checked that this failure arrives later and not from inside the request.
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
        // Stopping before the main loop has turned again keeps the completion from having been
        // delivered there.
        session.stopRunning();
        EXPECT_TRUE(cameratest::runMainUntil([&] { return completions > 0; }));
        // Turns the loop once more so that a second completion could arrive; the wait above ends
        // at the first one and would miss it.
        foundation::RunLoop::main().runOnce(0.3);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(error);
    }

    // A still that cannot be encoded is a failure, not empty data.
    session.setSessionPreset(Preset::Medium);
    session.startRunning();
    still->setJpegQuality(0);
    Outcome unencodable = capture();
    EXPECT_TRUE(unencodable.error);
    EXPECT_FALSE(unencodable.sample);
}

} // namespace
