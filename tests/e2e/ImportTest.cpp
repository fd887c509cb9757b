// Pictures from outside the camera with the real binary: chosen in the
// photo picker, dropped onto the window, or named on the command line;
// reviewed upright, saved with the orientation they came with, and a
// broken file answered with a message on the live screen.

#include "tests/e2e/AppFixture.h"

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"

namespace e2e {
namespace {

// The fixtures are stored 1200 x 1800 and turned by their EXIF orientation
// (6 and 8) into an upright 1800 x 1200 landscape: a 300 x 200 review with
// its buttons at 100 + 223. Shown unturned they would stand at 373.
constexpr float kLandscapeButtonsY = 323;
constexpr int kStoredWidth = 1200, kStoredHeight = 1800;
// The picker's first thumbnail and its Cancel button.
constexpr float kFirstThumbnailX = 41, kFirstThumbnailY = 85;

std::vector<std::uint8_t> readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ImportTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        writeSettingsWithHelpSeen();
    }

    static fs::path fixture(const std::string& name) { return fs::path(TONALIX_TESTDATA_DIR) / "exif-orientation" / name; }

    // The picker covers the screen in black under its title bar.
    bool pickerIsShown(const graphics::Bitmap& s) const { return colour(s, 100, 200, 200, 250).brightness() < 3; }
    bool firstThumbnailIsShown(const graphics::Bitmap& s) const
    {
        return pickerIsShown(s) && colour(s, 10, 55, 60, 60).brightness() > 40;
    }

    // Save from the review, and the one new photo it writes: whole, stored
    // as the file was, with the EXIF orientation it came with.
    void saveAndExpectOrientation(int exifOrientation)
    {
        const std::size_t before = photos().size();
        driver().press("Return");
        ASSERT_TRUE(waitForPhotoCount(before + 1, 30));
        ASSERT_TRUE(waitForLive());
        const fs::path saved = photos().back();
        const std::vector<std::uint8_t> bytes = readAll(saved);
        graphics::codec::Decoded decoded = graphics::codec::decode(bytes);
        ASSERT_TRUE(decoded) << saved << ": " << decoded.error().description;
        EXPECT_EQ((*decoded)->width(), kStoredWidth);
        EXPECT_EQ((*decoded)->height(), kStoredHeight);
        auto exif = graphics::metadata::exifBlock(bytes);
        ASSERT_TRUE(exif) << saved << " has no Exif block";
        EXPECT_EQ(graphics::metadata::exifOrientation(*exif), exifOrientation) << saved;
    }
};

TEST_F(ImportTest, PickedFromTheLibraryReviewedUprightAndSavedWithItsOrientation)
{
    fs::copy_file(fixture("Landscape_6.jpg"), pictures() / "holiday.jpg");
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());

    driver().press("l");
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return firstThumbnailIsShown(s); }, 20))
        << "the picker with the Pictures folder's photo";
    writeScreenshot("1-picker");

    driver().tap(kFirstThumbnailX, kFirstThumbnailY);
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return reviewButtonsAt(s, kLandscapeButtonsY); }, 20))
        << "the upright review; buttons at " << saveButtonY(*snapshot()).value_or(-1);
    ASSERT_TRUE(waitForFrozenRegion(0, 0, 320, 427, 10));
    writeScreenshot("2-review");
    EXPECT_TRUE(isCovered(*snapshot())) << "the cover stays under the review";

    saveAndExpectOrientation(6);
    writeScreenshot("3-saved");
    EXPECT_TRUE(viewfinderMoves()) << "the camera runs again";
}

TEST_F(ImportTest, ADroppedFileIsReviewedAndSaved)
{
    const fs::path dropped = scratch() / "dropped picture.jpg";
    fs::copy_file(fixture("Landscape_8.jpg"), dropped);
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());

    ASSERT_TRUE(driver().dropFile(dropped.string(), 10)) << "the window takes the drop";
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return reviewButtonsAt(s, kLandscapeButtonsY); }, 20))
        << "the dropped picture's review; buttons at " << saveButtonY(*snapshot()).value_or(-1);
    ASSERT_TRUE(waitForFrozenRegion(0, 0, 320, 427, 10));
    writeScreenshot("review");
    saveAndExpectOrientation(8);
}

// A truncated JPEG, however it comes in, leaves the live camera running
// with a message that names the file, and the app goes on.
enum class Arrival { Dropped, CommandLine };

class BrokenFileTest : public ImportTest, public testing::WithParamInterface<Arrival> {};

TEST_P(BrokenFileTest, ShowsAMessageNamingTheFileAndStaysLive)
{
    const std::vector<std::uint8_t> whole = readAll(fixture("Landscape_3.jpg"));
    const fs::path broken = scratch() / "broken.jpg";
    std::ofstream(broken, std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() / 2));

    if (GetParam() == Arrival::CommandLine) {
        ASSERT_TRUE(launch({broken.string()}));
    } else {
        ASSERT_TRUE(launch());
        ASSERT_TRUE(waitForLive());
        ASSERT_TRUE(driver().dropFile(broken.string(), 10));
    }
    EXPECT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return messageIsShown(s); }, 20))
        << "the message over the live screen";
    writeScreenshot("message");
    EXPECT_FALSE(saveButtonY(*snapshot())) << "no review of a broken picture";
    EXPECT_TRUE(isUncovered(*snapshot()));
    EXPECT_NE(app().log().find("broken.jpg"), std::string::npos) << app().log();
    EXPECT_TRUE(viewfinderMoves()) << "the camera keeps running";

    // The app goes on: the shutter still takes a picture.
    ASSERT_TRUE(app().isRunning());
    ASSERT_TRUE(takePicture());
}

INSTANTIATE_TEST_SUITE_P(Arrivals, BrokenFileTest, testing::Values(Arrival::Dropped, Arrival::CommandLine),
                         [](const testing::TestParamInfo<Arrival>& info) {
                             return info.param == Arrival::Dropped ? "Dropped" : "CommandLine";
                         });

} // namespace
} // namespace e2e
