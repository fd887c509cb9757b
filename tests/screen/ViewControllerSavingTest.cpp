#include "tests/screen/ScreenFixture.h"

#include "effects/EffectChain.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/photos/MetadataKeys.h"
#include "platform/photos/PhotoWriteQueue.h"

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>

namespace screentest {
namespace {

namespace fs = std::filesystem;
namespace keys = photos::keys;

// A fake GPS: the one thing this machine lacks. It reports the fix it is
// given, and whether location services are on.
class FixedLocationSource : public sensors::LocationSource {
public:
    FixedLocationSource(std::optional<sensors::LocationCoordinate> fix, bool enabled) : m_fix(fix), m_enabled(enabled) {}
    void startMonitoring(sensors::LocationSourceClient& client, double) override
    {
        client.locationSourceAvailabilityChanged(m_enabled);
        if (m_fix)
            client.locationSourceDidUpdateLocation({*m_fix, 5, 0});
    }
    void stopMonitoring() override {}

private:
    std::optional<sensors::LocationCoordinate> m_fix;
    bool m_enabled;
};

class SavingTest : public ScreenFixture {
protected:
    void useLocation(std::optional<sensors::LocationCoordinate> fix, bool enabled)
    {
        m_location = std::make_unique<sensors::LocationManager>(std::make_unique<FixedLocationSource>(fix, enabled));
        m_location->startMonitoringSignificantLocationChanges();
        m_services.locationManager = m_location.get();
    }

    // Save touched in the review, through to the file.
    std::string saveAndWait()
    {
        const auto before = photos();
        controller().buttonTouched(ViewController::kSaveTag);
        advance(ViewController::kSavingFadeDuration + 0.05);
        turnLoop();
        EXPECT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
        const auto after = photos();
        EXPECT_EQ(after.size(), before.size() + 1);
        for (const auto& path : after)
            if (std::find(before.begin(), before.end(), path) == before.end())
                return path;
        return {};
    }

    std::vector<std::string> photos() const
    {
        std::vector<std::string> found;
        if (fs::is_directory(album()))
            for (const auto& entry : fs::directory_iterator(album()))
                found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::unique_ptr<sensors::LocationManager> m_location;
};

struct ReadBack {
    int width = 0, height = 0;
    Exiv2::ExifData exif;
};

ReadBack readBack(const std::string& path)
{
    ReadBack result;
    auto bytes = files::readAll(path);
    EXPECT_TRUE(bytes) << path;
    if (!bytes)
        return result;
    auto decoded = graphics::codec::decode(*bytes);
    EXPECT_TRUE(decoded) << decoded.error;
    if (decoded) {
        result.width = decoded.bitmap->width();
        result.height = decoded.bitmap->height();
    }
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    result.exif = image->exifData();
    return result;
}

std::string tag(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

double degrees(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() != 3)
        return -1;
    return it->toFloat(0) + it->toFloat(1) / 60 + it->toFloat(2) / 3600;
}

TEST(SavedPhotoValues, TheSizeCapFitsThePictureToTheRenderLimit)
{
    struct Case {
        graphics::Size picture, limit, saved;
    };
    const Case cases[] = {
        {{3264, 2448}, {2048, 2048}, {2048, 1536}},
        {{1936, 2592}, {2048, 2048}, {1936 * 2048.0f / 2592, 2048}},
        {{3000, 3000}, {2048, 2048}, {2048, 2048}},  // a square goes by its width
        {{2592, 1936}, {4096, 4096}, {2592, 1936}},
        {{2048, 2048}, {2048, 2048}, {2048, 2048}},
    };
    for (const Case& c : cases) {
        const graphics::Size saved = ViewController::savedSize(c.picture, c.limit);
        EXPECT_EQ(saved, c.saved) << c.picture.width << " x " << c.picture.height;
    }
    EXPECT_NEAR(ViewController::savedSize({1936, 2592}, {2048, 2048}).width, 1529.68f, 0.01f);
}

TEST(SavedPhotoValues, TheLocationIsKeptOnlyOutsideADegreeOfZeroWithServicesOn)
{
    struct Case {
        std::optional<sensors::LocationCoordinate> fix;
        bool enabled;
        bool kept;
        double latitude, longitude;
        const char *latitudeRef, *longitudeRef;
    };
    const Case cases[] = {
        {sensors::LocationCoordinate{-33.87, 151.21}, true, true, 33.87, 151.21, "S", "E"},
        {sensors::LocationCoordinate{48.85, -2.35}, true, true, 48.85, 2.35, "N", "W"},
        {sensors::LocationCoordinate{-0.9, 10.0}, true, true, 0.9, 10.0, "S", "E"},
        {sensors::LocationCoordinate{0.5, 0.4}, true, false, 0, 0, "", ""},
        {std::nullopt, true, false, 0, 0, "", ""},
        {sensors::LocationCoordinate{-33.87, 151.21}, false, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        auto gps = ViewController::gpsDictionary(c.fix, c.enabled);
        ASSERT_EQ(gps.has_value(), c.kept);
        if (!gps)
            continue;
        EXPECT_DOUBLE_EQ(gps->get(keys::gps::kLatitude)->asDouble(), c.latitude);
        EXPECT_DOUBLE_EQ(gps->get(keys::gps::kLongitude)->asDouble(), c.longitude);
        EXPECT_EQ(*gps->get(keys::gps::kLatitudeRef)->string(), c.latitudeRef);
        EXPECT_EQ(*gps->get(keys::gps::kLongitudeRef)->string(), c.longitudeRef);
    }
}

// What a viewer makes of each known orientation is checked against exiftool
// by ImportTest.ASavedPhotoShowsInAViewerTheWayItsOrientationTagSays; a value
// no picture has is saved as upright.
TEST(SavedPhotoValues, UnknownPictureOrientationsAreSavedUpright)
{
    for (std::uint32_t o : {8u, 9u, 1000u})
        EXPECT_EQ(ViewController::savedOrientation(o), 1) << o;
}

TEST_F(SavingTest, AStillIsSavedWholeWithItsEffectsMetadataAndTheReviewGoes)
{
    useLocation(sensors::LocationCoordinate{-33.87, 151.21}, true);
    auto exif = std::make_shared<plist::Dictionary>();
    exif->set(media::exif::kPixelXDimension, std::int64_t(2592));
    exif->set(media::exif::kPixelYDimension, std::int64_t(1936));
    deliverStill(stillJpeg(2592, 1936), exif);
    ASSERT_EQ(controller().imageArray().front().orientation, 3u);

    controller().buttonTouched(ViewController::kSaveTag);
    EXPECT_TRUE(state().isSaving);
    EXPECT_EQ(controller().saveView()->superview(), &root());
    advance(ViewController::kSavingFadeDuration + 0.05);
    turnLoop();
    // Handed over: the review is gone and the camera runs again.
    EXPECT_FALSE(state().isSaving);
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_TRUE(cameraRunning());
    advance(ViewController::kSavingEndDuration + 0.05);
    for (ui::View* gone : {controller().saveView(), controller().outputView(), controller().lockView()})
        EXPECT_EQ(gone->superview(), nullptr);
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));

    const auto saved = photos();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(fs::path(saved[0]).filename().string().rfind("IMG_", 0), std::string::npos);
    ReadBack file = readBack(saved[0]);
    EXPECT_EQ(file.width, 2592);
    EXPECT_EQ(file.height, 1936);
    EXPECT_EQ(tag(file.exif, "Exif.Image.Model"), "Tonalix!");
    EXPECT_EQ(tag(file.exif, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(tag(file.exif, "Exif.GPSInfo.GPSLatitudeRef"), "S");
    EXPECT_EQ(tag(file.exif, "Exif.GPSInfo.GPSLongitudeRef"), "E");
    EXPECT_NEAR(degrees(file.exif, "Exif.GPSInfo.GPSLatitude"), 33.87, 1e-4);
    EXPECT_NEAR(degrees(file.exif, "Exif.GPSInfo.GPSLongitude"), 151.21, 1e-4);
    EXPECT_EQ(tag(file.exif, "Exif.Photo.PixelXDimension"), "2592");

    // A validating reader finds nothing to warn about.
    const std::string command = "exiftool -validate -warning -a -s -s -s '" + saved[0] + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "OK\n");
}

TEST_F(SavingTest, SavedSizeOrientationAndLocationFollowTheReview)
{
    useLocation(sensors::LocationCoordinate{0.5, 0.4}, true);  // within a degree: no location
    engine().frameContext()->setOutputImageMaximumSize({2048, 2048});
    deliverStill(stillJpeg(3264, 2448));
    controller().buttonTouched(ViewController::kRotateTag);  // 3 -> 1
    turnLoop();
    advance(ViewController::kReviewSlideDuration + 0.05);
    ReadBack file = readBack(saveAndWait());
    EXPECT_EQ(file.width, 2048);
    EXPECT_EQ(file.height, 1536);
    EXPECT_EQ(tag(file.exif, "Exif.Image.Orientation"), "3");
    EXPECT_EQ(tag(file.exif, "Exif.GPSInfo.GPSLatitude"), "");
}

TEST_F(SavingTest, ALibraryPictureIsSavedWithAnEmptyExifDictionary)
{
    const std::string path = m_env.documents() + "-picked.jpg";
    const plist::Data jpeg = stillJpeg(800, 600);
    ASSERT_TRUE(files::writeAtomically(path, files::Bytes(jpeg.begin(), jpeg.end())));
    controller().openPictureFile(path);
    advance(ViewController::kReviewSlideDuration + 0.05);
    ASSERT_EQ(controller().imageArray().size(), 1u);
    EXPECT_FALSE(controller().imageArray().front().fromCamera);
    EXPECT_TRUE(controller().imageArray().front().exif->empty());
    ReadBack file = readBack(saveAndWait());
    EXPECT_EQ(file.width, 800);
    EXPECT_EQ(tag(file.exif, "Exif.Image.Model"), "Tonalix!");
    EXPECT_EQ(tag(file.exif, "Exif.Photo.ExposureTime"), "");
    fs::remove(path);
}

TEST_F(SavingTest, AHandOffWhileNotActiveTearsTheScreensDownAtOnceAndLeavesTheCameraPaused)
{
    for (auto appState : {ui::ApplicationState::Inactive, ui::ApplicationState::Background}) {
        deliverStill(stillJpeg(640, 480));
        controller().buttonTouched(ViewController::kSaveTag);
        advance(ViewController::kSavingFadeDuration - 0.05);
        ui::Application::shared().setState(appState);
        advance(0.1);
        turnLoop();
        for (ui::View* gone : {controller().saveView(), controller().outputView(), controller().lockView()})
            EXPECT_EQ(gone->superview(), nullptr);
        EXPECT_TRUE(controller().imageArray().empty());
        EXPECT_FALSE(cameraRunning());
        ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
        ui::Application::shared().setState(ui::ApplicationState::Active);
        engine().resumeCaptureSession();
    }
    EXPECT_EQ(photos().size(), 2u);
}

TEST_F(SavingTest, TwoSavesInARowCountTwoWritesThatFallBackToZero)
{
    // The library holds its first write until both are handed over. The
    // second shot comes while the first save's screens still fade out: that
    // fade must not take the second picture's review with it.
    std::atomic<bool> release{false};
    photos::PhotoWriteQueue::shared()->setBeforeCommitForTesting([&release](const std::string&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    for (int shot = 0; shot < 2; ++shot) {
        deliverStill(stillJpeg(2592, 1936));
        ASSERT_EQ(controller().imageArray().size(), 1u);
        controller().buttonTouched(ViewController::kSaveTag);
        advance(ViewController::kSavingFadeDuration + 0.05);
        turnLoop();
    }
    EXPECT_EQ(controller().savingCount(), 2);
    release = true;
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
    photos::PhotoWriteQueue::shared()->setBeforeCommitForTesting({});
    EXPECT_EQ(photos().size(), 2u);
}

TEST_F(SavingTest, AFailedWriteIsToldOnTheLiveScreenAndTheCountStillFalls)
{
    // The album's place is taken by a file: nothing can be written there.
    fs::create_directories(fs::path(album()).parent_path());
    ASSERT_TRUE(files::writeAtomically(album(), std::string_view("x")));
    deliverStill(stillJpeg(640, 480));
    controller().buttonTouched(ViewController::kSaveTag);
    advance(ViewController::kSavingFadeDuration + 0.05);
    turnLoop();
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().messageLabel() != nullptr; }, 2));
    EXPECT_EQ(controller().messageLabel()->text().rfind("Photo not saved: ", 0), 0u) << controller().messageLabel()->text();
    EXPECT_TRUE(cameraRunning());
    fs::remove(album());
}

// The real shutter on the test camera's coloured scene with the black and
// white look: the still under review is the camera's own colours, the saved
// photo is grey, and it is that still put through the effects.
TEST_F(SavingTest, TheSavedPhotoCarriesTheLookThatTheStillUnderReviewDoesNot)
{
    settings().parameters().setUnsigned(settings::kMatrixIndex, settings::kBWLook);
    settings().parameters().setUnsigned(settings::kBWIndex, 0);
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().finderView()->layer().presentCount() > 2; }));
    tap({160, 455});  // the shutter
    ASSERT_TRUE(testsupport::runUntil([&] {
        advance(0.02);
        return controller().reviewImageView() != nullptr;
    }, 10));
    advance(ViewController::kReviewSlideDuration + 0.05);
    const std::shared_ptr<const graphics::Bitmap> still = controller().imageArray().front().picture.pixels();

    // What the chain makes of that still, with the settings of the moment.
    auto effected = effects::applyEffect(imaging::Image::fromBitmap(still), settings());
    auto expected = imaging::RenderContext::create()->createImage(
        effected, {0, 0, float(still->width()), float(still->height())});
    ASSERT_TRUE(expected);

    auto bytes = files::readAll(saveAndWait());
    ASSERT_TRUE(bytes);
    auto saved = graphics::codec::decode(*bytes);
    ASSERT_TRUE(saved) << saved.error;
    ASSERT_EQ(saved.bitmap->width(), still->width());
    ASSERT_EQ(saved.bitmap->height(), still->height());

    double stillChroma = 0, savedChroma = 0, difference = 0;
    int count = 0;
    for (int y = 0; y < still->height(); y += 7)
        for (int x = 0; x < still->width(); x += 7) {
            const std::uint8_t* s = still->pixel(x, y);
            const std::uint8_t* p = saved.bitmap->pixel(x, y);
            const std::uint8_t* e = expected->pixel(x, y);
            stillChroma += std::max({s[0], s[1], s[2]}) - std::min({s[0], s[1], s[2]});
            savedChroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            for (int c = 0; c < 3; ++c)
                difference += std::abs(int(p[c]) - int(e[c]));
            ++count;
        }
    EXPECT_GT(stillChroma / count, 20) << "the camera's still is coloured";
    EXPECT_LT(savedChroma / count, 2) << "the saved photo is grey";
    EXPECT_LT(difference / (3 * count), 2) << "the saved photo is the effected still";
}

} // namespace
} // namespace screentest
