/*
 * Follows a picture from the review to the photo file on disk: its size, orientation, GPS and EXIF
 * values, the screens that go away, the camera that starts again, and saves that fail. The plain
 * tests put tables of values through PhotoPipeline's static functions. The SavingTest ones bring a
 * still or a library file under review, touch Save, and read the written file back with the codec
 * and Exiv2. Fades move with advance, while rendering, writing and camera work are waited for with
 * runUntil, so the order of these calls matters. A location has to be set with useLocation before
 * the save that should carry it.
 */
#include "tests/screen/ScreenFixture.h"

#include "effects/EffectChain.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/graphics/MetadataKeys.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/photos/PhotoWriteQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Label.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>

namespace screentest {
namespace {

namespace fs = std::filesystem;
namespace keys = graphics::metadata::keys;

// A fake GPS: the one thing this machine lacks. It reports the fix it is
// given, and whether location services are on.
class FixedLocationSource : public sensors::LocationSource {
public:
    FixedLocationSource(std::optional<sensors::LocationCoordinate> fix, bool enabled) : m_fix(fix), m_enabled(enabled) {}
    // Both reports are made inside this call, so a test has nothing to wait for. Without a fix the
    // client hears the availability and no position.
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
    // Puts a manager with a fixed source in the place the services look at. The test owns the
    // manager through m_location and m_services borrows the raw pointer, so m_location has to keep
    // it alive while the screen uses it.
    void useLocation(std::optional<sensors::LocationCoordinate> fix, bool enabled)
    {
        m_location = std::make_unique<sensors::LocationManager>(std::make_unique<FixedLocationSource>(fix, enabled));
        // The fixed source reports from its startMonitoring alone; without this call the manager
        // would have no fix to offer.
        m_location->startMonitoringSignificantLocationChanges();
        m_services.locationManager = m_location.get();
    }

    // Save touched in the review, through to the file.
    std::string saveAndWait()
    {
        // The new photo is found by comparing the album before and after, so no file name has to
        // be predicted and photos saved earlier in the same test do not confuse the result.
        const auto before = photos();
        EXPECT_TRUE(saveUntilWritten());
        const auto after = photos();
        EXPECT_EQ(after.size(), before.size() + 1);
        for (const auto& path : after)
            if (std::find(before.begin(), before.end(), path) == before.end())
                return path;
        // Reached when no path is new. The size check above has then already failed, and the
        // caller gets an empty path.
        return {};
    }

    // Gives an empty list when the album does not exist yet or is a plain file, as in the failed
    // write below; iterating over either would throw. The sort is there because a directory is
    // listed in no particular order.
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

// One saved file seen by two readers: the size comes from decoding the pixels, the tags from
// Exiv2. A size of 0 x 0 means the picture could not be decoded.
struct ReadBack {
    int width = 0, height = 0;
    Exiv2::ExifData exif;
};

// Uses EXPECT and early returns because the fatal ASSERT macros cannot be used in a function that
// returns a value. A caller therefore gets a default result after a failure and its own checks
// still run.
ReadBack readBack(const std::string& path)
{
    ReadBack result;
    auto bytes = files::readAll(path);
    EXPECT_TRUE(bytes) << path;
    if (!bytes)
        return result;
    auto decoded = graphics::codec::decode(*bytes);
    // The streamed text is evaluated when the check fails and not otherwise, so error() is not
    // asked of a successful result.
    EXPECT_TRUE(decoded) << decoded.error().description;
    if (decoded) {
        result.width = (*decoded)->width();
        result.height = (*decoded)->height();
    }
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    result.exif = image->exifData();
    return result;
}

// A missing tag reads as an empty string, which lets tests check for absence by comparing with "".
std::string tag(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

// EXIF keeps an angle as three rationals: degrees, minutes, seconds. For example 33, 52 and 12
// give 33 + 52/60 + 12/3600 = 33.87. The sign is not here but in the matching Ref tag, so -1 can
// stand for a missing or malformed value.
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
    // The longer side is brought down to the limit and the other follows in proportion: 3264 x
    // 2448 under 2048 gives a height of 2448 * 2048 / 3264 = 1536. A picture already inside the
    // limit keeps its size; 2592 x 1936 is not enlarged to 4096.
    const Case cases[] = {
        {{3264, 2448}, {2048, 2048}, {2048, 1536}},
        {{1936, 2592}, {2048, 2048}, {1936 * 2048.0f / 2592, 2048}},
        {{3000, 3000}, {2048, 2048}, {2048, 2048}},  // a square goes by its width
        {{2592, 1936}, {4096, 4096}, {2592, 1936}},
        {{2048, 2048}, {2048, 2048}, {2048, 2048}},
    };
    for (const Case& c : cases) {
        const graphics::Size saved = PhotoPipeline::savedSize(c.picture, c.limit);
        EXPECT_EQ(saved, c.saved) << c.picture.width << " x " << c.picture.height;
    }
    // The table repeats the formula for this case; here the result is a written-out number. It
    // also shows that savedSize leaves the fraction in place and does not round to whole pixels.
    EXPECT_NEAR(PhotoPipeline::savedSize({1936, 2592}, {2048, 2048}).width, 1529.68f, 0.01f);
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
    // The sign moves into the reference letter and the number stays positive: -33.87 becomes 33.87
    // with "S". One coordinate a degree or more from zero is enough to keep the fix, so -0.9, 10.0
    // stays while 0.5, 0.4 is dropped.
    const Case cases[] = {
        {sensors::LocationCoordinate{-33.87, 151.21}, true, true, 33.87, 151.21, "S", "E"},
        {sensors::LocationCoordinate{48.85, -2.35}, true, true, 48.85, 2.35, "N", "W"},
        {sensors::LocationCoordinate{-0.9, 10.0}, true, true, 0.9, 10.0, "S", "E"},
        {sensors::LocationCoordinate{0.5, 0.4}, true, false, 0, 0, "", ""},
        {std::nullopt, true, false, 0, 0, "", ""},
        {sensors::LocationCoordinate{-33.87, 151.21}, false, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        auto gps = PhotoPipeline::gpsDictionary(c.fix, c.enabled);
        // Fatal, because the lines below read the dictionary whenever one is there and compare it
        // with a row that may hold placeholders.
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
    // In EXIF the value 1 means that the stored pixels are already upright.
    for (std::uint32_t o : {8u, 9u, 1000u})
        EXPECT_EQ(PhotoPipeline::savedOrientation(o), 1) << o;
}

// Walks through one save in its order: the touch, the fade to the saving screen, the render that
// ends the review, the closing fade, and last the write that brings the count back to zero.
TEST_F(SavingTest, AStillIsSavedWholeWithItsEffectsMetadataAndTheReviewGoes)
{
    useLocation(sensors::LocationCoordinate{-33.87, 151.21}, true);
    auto exif = std::make_shared<plist::Dictionary>();
    exif->set(keys::exif::kPixelXDimension, std::int64_t(2592));
    exif->set(keys::exif::kPixelYDimension, std::int64_t(1936));
    deliverStill(stillPixels(2592, 1936), exif);
    // 3 is the controller's own orientation value, not the EXIF one; the file checked below
    // carries it as EXIF 6.
    ASSERT_EQ(controller().imageArray().front().orientation, 3u);

    controller().buttonTouched(ViewController::kSaveTag);
    // No time has passed since the touch, so these three checks cover what the touch itself does
    // before a fade or a loop turn.
    EXPECT_TRUE(state().isSaving);
    EXPECT_EQ(controller().savingCount(), 1) << "the save counts from the touch";
    EXPECT_EQ(controller().saveView()->superview(), &root());
    // The extra 0.05 carries the clock past the end of the fade; stopping exactly on it would
    // leave the outcome to rounding.
    advance(ViewController::kSavingFadeDuration + 0.05);
    // Rendered: the review is gone and the camera runs again.
    ASSERT_TRUE(testsupport::runUntil([&] { return !state().isSaving; }, 10));
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_TRUE(cameraRunning());
    // The saving screens have a closing fade of their own, so their removal is checked after it
    // and not when isSaving falls.
    advance(ViewController::kSavingEndDuration + 0.05);
    for (ui::View* gone : {controller().saveView(), controller().outputView(), controller().lockView()})
        EXPECT_EQ(gone->superview(), nullptr);
    // isSaving falls once the picture is rendered, but the count falls when the write has ended.
    // The album may be read from here on.
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));

    const auto saved = photos();
    ASSERT_EQ(saved.size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_NE(fs::path(saved[0]).filename().string().rfind("IMG_", 0), std::string::npos);
    ReadBack file = readBack(saved[0]);
    EXPECT_EQ(file.width, 2592);
    EXPECT_EQ(file.height, 1936);
    // The still's dictionary names no model, so the app's own goes in. A picture that brings a
    // model keeps it, as the import test below shows.
    EXPECT_EQ(tag(file.exif, "Exif.Image.Model"), "Tonalix!");
    // The pixels stay in stored order, 2592 wide, and EXIF 6 tells a viewer to turn them a quarter
    // clockwise.
    EXPECT_EQ(tag(file.exif, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(tag(file.exif, "Exif.GPSInfo.GPSLatitudeRef"), "S");
    EXPECT_EQ(tag(file.exif, "Exif.GPSInfo.GPSLongitudeRef"), "E");
    // The file holds rationals instead of the original double, hence a tolerance here where the
    // dictionary test compares exactly.
    EXPECT_NEAR(degrees(file.exif, "Exif.GPSInfo.GPSLatitude"), 33.87, 1e-4);
    EXPECT_NEAR(degrees(file.exif, "Exif.GPSInfo.GPSLongitude"), 151.21, 1e-4);
    EXPECT_EQ(tag(file.exif, "Exif.Photo.PixelXDimension"), "2592");

    // A validating reader finds nothing to warn about.
    const std::string command = "exiftool -validate -warning -a -s -s -s '" + saved[0] + "' 2>&1";
    // The command runs through a shell: the quotes keep a path with spaces in one piece, and 2>&1
    // brings error messages into the output that is compared.
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // The exit status comes from pclose, after the output has been read to its end. If exiftool is
    // not installed the shell returns a non-zero status, so the test fails here with the shell's
    // message.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "OK\n");
}

TEST_F(SavingTest, SavedSizeOrientationAndLocationFollowTheReview)
{
    useLocation(sensors::LocationCoordinate{0.5, 0.4}, true);  // within a degree: no location
    // With this limit 3264 x 2448 is saved as 2048 x 1536, the first row of the size table.
    engine().frameContext()->setOutputImageMaximumSize({2048, 2048});
    deliverStill(stillPixels(3264, 2448));
    controller().buttonTouched(ViewController::kRotateTag);  // 3 -> 1
    // The rotated review is built in a later turn of the loop and then slides in. Both have to be
    // over before Save is touched.
    turnLoop();
    advance(ViewController::kReviewSlideDuration + 0.05);
    ReadBack file = readBack(saveAndWait());
    EXPECT_EQ(file.width, 2048);
    EXPECT_EQ(file.height, 1536);
    // The controller's 1 is written as EXIF 3, a half turn.
    EXPECT_EQ(tag(file.exif, "Exif.Image.Orientation"), "3");
    EXPECT_EQ(tag(file.exif, "Exif.GPSInfo.GPSLatitude"), "");
}

TEST_F(SavingTest, ALibraryPictureIsSavedWithAnEmptyExifDictionary)
{
    const std::string path = m_env.documents() + "-picked.jpg";
    const plist::Data jpeg = stillJpeg(800, 600);
    ASSERT_TRUE(files::writeAtomically(path, files::Bytes(jpeg.begin(), jpeg.end())));
    controller().openPictureFile(path);
    ASSERT_TRUE(waitForReview());
    ASSERT_EQ(controller().imageArray().size(), 1u);
    EXPECT_FALSE(controller().imageArray().front().fromCamera);
    // The pointer itself is set even when the file has no EXIF, so code that reads an entry finds
    // an empty dictionary and not null.
    EXPECT_TRUE(controller().imageArray().front().exif->empty());
    ReadBack file = readBack(saveAndWait());
    EXPECT_EQ(file.width, 800);
    EXPECT_EQ(tag(file.exif, "Exif.Image.Model"), "Tonalix!");
    // An exposure the source did not state is left out and not filled in.
    EXPECT_EQ(tag(file.exif, "Exif.Photo.ExposureTime"), "");
    fs::remove(path);
}

TEST_F(SavingTest, AHandOffWhileNotActiveTearsTheScreensDownAtOnceAndLeavesTheCameraPaused)
{
    for (auto appState : {ui::ApplicationState::Inactive, ui::ApplicationState::Background}) {
        deliverStill(stillPixels(640, 480));
        controller().buttonTouched(ViewController::kSaveTag);
        // Stops 0.05 short of the fade's end, so the save begins in an active app. The next
        // advance of 0.1 crosses the end after the state has changed, which places the hand-off in
        // the inactive or background app.
        advance(ViewController::kSavingFadeDuration - 0.05);
        ui::Application::shared().setState(appState);
        advance(0.1);
        ASSERT_TRUE(testsupport::runUntil([&] { return !state().isSaving; }, 10));
        // No closing fade is played before this check, unlike in an active app: the views have to
        // be gone as soon as the render is over.
        for (ui::View* gone : {controller().saveView(), controller().outputView(), controller().lockView()})
            EXPECT_EQ(gone->superview(), nullptr);
        EXPECT_TRUE(controller().imageArray().empty());
        EXPECT_FALSE(cameraRunning());
        ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
        // The application object is shared, and the camera was left paused on purpose. Both are
        // put back so that the second state starts from a live screen.
        ui::Application::shared().setState(ui::ApplicationState::Active);
        engine().resumeCaptureSession();
    }
    EXPECT_EQ(photos().size(), 2u);
}

// The camera starts again when the review goes, off the main thread: a
// camera that cannot start then is told once, in the one alert a camera that
// stopped gets, and is started again; the photo is saved all the same.
TEST_F(SavingTest, ACameraThatCannotStartAgainAfterASaveIsToldOnceAndComesBack)
{
    m_window->makeKeyAndVisible();
    // Gathers the text of each alert in the window's overlay by walking its view tree, one string
    // per alert. The number of strings is therefore the number of alerts on show.
    auto alerts = [&] {
        std::vector<std::string> texts;
        for (ui::View* view : m_window->overlay().subviews())
            if (view->tag() == ui::Alert::kAlertViewTag) {
                std::string text;
                // A std::function, because the walk calls itself and a lambda held in an auto
                // variable cannot name itself.
                std::function<void(ui::View*)> walk = [&](ui::View* v) {
                    if (auto* label = dynamic_cast<ui::Label*>(v))
                        text += label->text() + "|";
                    for (ui::View* child : v->subviews())
                        walk(child);
                };
                walk(view);
                texts.push_back(text);
            }
        return texts;
    };
    auto delivered = [&] { return engine().videoOut()->statistics().delivered; };
    // The camera has worked: a failure later is a camera that stopped.
    ASSERT_TRUE(testsupport::runUntil([&] { return delivered() >= 3; }, 10));
    deliverStill(stillPixels(640, 480));
    ASSERT_FALSE(cameraRunning());
    // Set while the still has the camera paused, so the start that fails is the one made after the
    // save. The cast relies on the fixture's back camera being the test device.
    static_cast<camera::TestCaptureDevice&>(*engine().backDevice()).failNextStart();

    EXPECT_FALSE(saveAndWait().empty());
    ASSERT_TRUE(testsupport::runUntil([&] { return !alerts().empty(); }, 10));
    // Counted after the alert has appeared; five more frames can then come from nothing but a
    // camera that runs again.
    const std::uint64_t before = delivered();
    ASSERT_TRUE(testsupport::runUntil([&] { return delivered() >= before + 5; }, 10)) << "started again";
    const auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("stopped sending pictures. It is being started again."), std::string::npos) << shown[0];
    EXPECT_TRUE(cameraRunning());
}

TEST_F(SavingTest, TwoSavesInARowCountTwoWritesThatFallBackToZero)
{
    // The library holds its first write until both are handed over. The
    // second shot comes while the first save's screens still fade out: that
    // fade must not take the second picture's review with it.
    std::atomic<bool> release{false};
    // The hook blocks the writing thread until release is set by the main thread. It refers to a
    // local variable, so it has to be taken out again before this test returns.
    photos::PhotoWriteQueue::shared()->setBeforeCommitForTesting([&release](const std::string&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    for (int shot = 0; shot < 2; ++shot) {
        deliverStill(stillPixels(2592, 1936));
        // A single entry in the second round shows that the first save's fade has not mixed its
        // picture with the new one.
        ASSERT_EQ(controller().imageArray().size(), 1u);
        ASSERT_TRUE(saveAndHandOff());
    }
    // The first write is still held, so neither save has finished and both are counted.
    EXPECT_EQ(controller().savingCount(), 2);
    release = true;
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
    // The queue is idle once the count is zero, so no write can be inside the hook while it is
    // replaced.
    photos::PhotoWriteQueue::shared()->setBeforeCommitForTesting({});
    EXPECT_EQ(photos().size(), 2u);
}

// A photo whose save fails is never dropped: a failed render keeps the
// review up, a failed write brings the picture back under review once the
// live screen is back, each with the reason, and Save then works again.
TEST_F(SavingTest, AFailedSaveKeepsThePhotoAndASecondTouchSavesIt)
{
    enum class Fault { Render, Write };
    for (Fault fault : {Fault::Render, Fault::Write}) {
        SCOPED_TRACE(fault == Fault::Render ? "render" : "write");
        const graphics::Size limit = engine().frameContext()->outputImageMaximumSize();
        if (fault == Fault::Render) {
            // Nothing can be rendered within a limit below a pixel.
            engine().frameContext()->setOutputImageMaximumSize({0.5f, 0.5f});
        } else {
            // The album's place is taken by a file: nothing can be written there.
            fs::remove_all(album());
            // The parent directory has to exist for the blocking file to be written, and the album
            // itself must not, or the file could not take its name.
            fs::create_directories(fs::path(album()).parent_path());
            ASSERT_TRUE(files::writeAtomically(album(), std::string_view("x")));
        }
        deliverStill(stillPixels(640, 480));
        controller().buttonTouched(ViewController::kSaveTag);
        advance(ViewController::kSavingFadeDuration + 0.05);
        // Put back for the second touch, which has to succeed. In the write round this sets the
        // value that was there already.
        engine().frameContext()->setOutputImageMaximumSize(limit);
        // A failed save leaves the count as well; otherwise it would stay at 1 and this wait would
        // run out.
        ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));

        // Under review again, the camera paused, with the reason; nothing on disk.
        ASSERT_TRUE(testsupport::runUntil(
            [&] {
                // The way back to the review includes animations that move with advance alone, so
                // time is pushed on inside the condition. The review has to be up and the saving
                // screen gone together.
                advance(0.05);
                return controller().reviewImageView() && controller().saveView()->superview() == nullptr;
            },
            10));
        ASSERT_EQ(controller().imageArray().size(), 1u);
        // Size and orientation are those of the still before the touch: the failed save has not
        // altered the entry.
        EXPECT_EQ(controller().imageArray().front().pixelWidth(), 640);
        EXPECT_EQ(controller().imageArray().front().orientation, 3u);
        EXPECT_FALSE(state().isSaving);
        EXPECT_FALSE(cameraRunning());
        ASSERT_NE(controller().messageLabel(), nullptr);
        EXPECT_EQ(controller().messageLabel()->text().rfind("Photo not saved: ", 0), 0u)
            << controller().messageLabel()->text();
        EXPECT_TRUE(photos().empty());

        // Room again: the same picture is saved by a second touch.
        if (fault == Fault::Write)
            fs::remove(album());
        // Lets the returned review finish sliding in before Save is touched again.
        advance(ViewController::kReviewSlideDuration + 0.05);
        const std::string saved = saveAndWait();
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(readBack(saved).width, 640);
        EXPECT_TRUE(cameraRunning());
        EXPECT_EQ(controller().keptPhotoCount(), 0u);
        fs::remove(saved);
    }
}

// A picture from the library, saved through the effects, keeps what its
// file says about it (when and where it was taken, with what, by whom);
// only the orientation, the size and the software describe the new file.
TEST_F(SavingTest, AnImportedPictureKeepsItsOwnMetadata)
{
    const std::string path = m_env.documents() + "-with-exif.jpg";
    const plist::Data jpeg = stillJpeg(900, 600);
    ASSERT_TRUE(files::writeAtomically(path, files::Bytes(jpeg.begin(), jpeg.end())));
    {
        // The block ends Exiv2's hold on the file before the app opens it.
        auto source = Exiv2::ImageFactory::open(path);
        source->readMetadata();
        Exiv2::ExifData& exif = source->exifData();
        exif["Exif.Image.Make"] = "Makerco";
        exif["Exif.Image.Model"] = "Model Nine";
        exif["Exif.Image.Artist"] = "A. Person";
        exif["Exif.Image.Orientation"] = std::uint16_t(6);
        exif["Exif.Photo.DateTimeOriginal"] = "2019:07:14 10:20:30";
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational{1, 250};
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // 48 degrees, 51 minutes and 24 seconds are 48 + 51/60 + 24/3600 = 48.8567, the value
        // expected at the end.
        Exiv2::URationalValue latitude;
        latitude.read("48/1 51/1 24/1");
        exif["Exif.GPSInfo.GPSLatitude"] = latitude;
        source->writeMetadata();
    }
    // A fix at the moment of saving does not replace where it was taken.
    useLocation(sensors::LocationCoordinate{-33.87, 151.21}, true);
    controller().openPictureFile(path);
    ASSERT_TRUE(waitForReview());
    ASSERT_EQ(controller().imageArray().size(), 1u);
    // The file's EXIF 6 is read as the controller's 3, the reverse of what a save writes.
    EXPECT_EQ(controller().imageArray().front().orientation, 3u);
    controller().buttonTouched(ViewController::kRotateTag);  // 3 -> 1: saved as 3
    turnLoop();
    advance(ViewController::kReviewSlideDuration + 0.05);

    ReadBack file = readBack(saveAndWait());
    EXPECT_EQ(file.width, 900);
    // The first six rows are carried over from the source. The last two describe the new file: the
    // orientation went from 6 to 3 through the rotation, and the width is that of the saved
    // pixels.
    const std::pair<const char*, const char*> kept[] = {
        {"Exif.Image.Make", "Makerco"},
        {"Exif.Image.Model", "Model Nine"},
        {"Exif.Image.Artist", "A. Person"},
        {"Exif.Photo.DateTimeOriginal", "2019:07:14 10:20:30"},
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.Image.Orientation", "3"},
        {"Exif.Photo.PixelXDimension", "900"},
    };
    for (const auto& [key, value] : kept)
        EXPECT_EQ(tag(file.exif, key), value) << key;
    EXPECT_NEAR(degrees(file.exif, "Exif.GPSInfo.GPSLatitude"), 48.8567, 1e-3);
    EXPECT_EQ(tag(file.exif, "Exif.Image.Software").rfind("Tonalix", 0), 0u) << tag(file.exif, "Exif.Image.Software");
    fs::remove(path);
}

// A picture with transparency is laid over the same white in the review and
// in the saved photo: its clear corners come out alike, and light.
TEST_F(SavingTest, APictureWithAlphaLooksTheSameInTheReviewAndTheFile)
{
    constexpr int kSide = 400;
    graphics::Bitmap picture(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            std::uint8_t* p = picture.pixel(x, y);
            // With a side of 400 the clear corners are four squares of 100 x 100 pixels.
            const bool corner = (x < kSide / 4 || x >= kSide * 3 / 4) && (y < kSide / 4 || y >= kSide * 3 / 4);
            // The clear pixels carry the red too. If the alpha were ignored, the corners would
            // come out with 40 in green and blue and fall under the 150 asked for below.
            p[0] = 200, p[1] = 40, p[2] = 40;
            p[3] = corner ? 0 : 255;
        }
    const std::string path = m_env.documents() + "-alpha.png";
    ASSERT_TRUE(graphics::writePng(picture, path));
    controller().openPictureFile(path);
    ASSERT_TRUE(waitForReview());
    ASSERT_NE(controller().reviewImageView(), nullptr);
    const graphics::Bitmap& review = *controller().reviewImageView()->image().pixels();
    // Averages a patch a tenth of the picture wide and high. Its start is given as a fraction, so
    // a review and a file of different sizes are measured at the same place: at 0.05 of 400 pixels
    // it covers 20 to 59, well inside a corner.
    auto mean = [](const graphics::Bitmap& b, float fx, float fy) {
        std::array<double, 3> sum{};
        const int x0 = int(fx * float(b.width())), y0 = int(fy * float(b.height()));
        const int w = b.width() / 10, h = b.height() / 10;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (int c = 0; c < 3; ++c)
                    sum[std::size_t(c)] += b.pixel(x, y)[c];
        for (double& v : sum)
            v /= double(w * h);
        return sum;
    };
    // Measured before the save, because the save takes the review and its image down.
    const std::array<double, 3> reviewCorner = mean(review, 0.05f, 0.05f);
    const std::array<double, 3> reviewMiddle = mean(review, 0.45f, 0.45f);

    auto bytes = files::readAll(saveAndWait());
    ASSERT_TRUE(bytes);
    auto saved = graphics::codec::decode(*bytes);
    ASSERT_TRUE(saved) << saved.error().description;
    const std::array<double, 3> fileCorner = mean(**saved, 0.05f, 0.05f);
    const std::array<double, 3> fileMiddle = mean(**saved, 0.45f, 0.45f);
    // The tolerance of 6 leaves room for scaling and encoding between the two pictures.
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(fileCorner[c], reviewCorner[c], 6) << "corner, channel " << c;
        EXPECT_NEAR(fileMiddle[c], reviewMiddle[c], 6) << "middle, channel " << c;
        EXPECT_GT(fileCorner[c], 150) << "over white, not dark grey: channel " << c;
    }
    fs::remove(path);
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
    // Held by a shared pointer, since the save empties the image array while these pixels are
    // still needed for the comparison.
    const std::shared_ptr<const graphics::Bitmap> still =
        storedPixels(controller().imageArray().front());
    ASSERT_TRUE(still);

    // What the chain makes of that still, with the settings of the moment.
    auto effected = effects::applyEffect(imaging::Image::fromBitmap(still), settings());
    // Rendered before the save, over the whole still, so that both results can be compared pixel
    // by pixel.
    auto expected = imaging::RenderContext::create()->createImage(
        effected, {0, 0, float(still->width()), float(still->height())});
    ASSERT_TRUE(expected);

    auto bytes = files::readAll(saveAndWait());
    ASSERT_TRUE(bytes);
    auto saved = graphics::codec::decode(*bytes);
    ASSERT_TRUE(saved) << saved.error().description;
    ASSERT_EQ((*saved)->width(), still->width());
    ASSERT_EQ((*saved)->height(), still->height());

    double stillChroma = 0, savedChroma = 0, difference = 0;
    int count = 0;
    // Steps of 7 in both directions look at about one pixel in 49, enough for an average.
    for (int y = 0; y < still->height(); y += 7)
        for (int x = 0; x < still->width(); x += 7) {
            const std::uint8_t* s = still->pixel(x, y);
            const std::uint8_t* p = (*saved)->pixel(x, y);
            const std::uint8_t* e = expected->pixel(x, y);
            // The spread between the largest and the smallest channel measures colour: a grey
            // pixel gives 0, while 200, 40, 40 gives 160.
            stillChroma += std::max({s[0], s[1], s[2]}) - std::min({s[0], s[1], s[2]});
            savedChroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            for (int c = 0; c < 3; ++c)
                difference += std::abs(int(p[c]) - int(e[c]));
            ++count;
        }
    // Without this check a scene that was grey to begin with would let the next one pass.
    EXPECT_GT(stillChroma / count, 20) << "the camera's still is coloured";
    EXPECT_LT(savedChroma / count, 2) << "the saved photo is grey";
    EXPECT_LT(difference / (3 * count), 2) << "the saved photo is the effected still";
}

} // namespace
} // namespace screentest
