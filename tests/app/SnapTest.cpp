// `tonalix snap` as a user runs it: the real program, a home of its own, the
// built-in test camera. Photos come through the shutter and Save of the
// headless app, so they carry the same orientation and metadata.

#include "tests/app/ProgramRun.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>

namespace {

using testsupport::ProgramHome;

// Splits on newlines. The newline that ends the last line adds no empty entry, so "a\nb\n" gives
// two entries and empty output gives none; the tests can therefore take size() as the number of
// paths or messages printed.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Gives an empty string when the photo lacks the key, so a missing tag fails the comparison with
// its expected value instead of dereferencing the end iterator.
std::string tag(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

TEST(Snap, ThreePhotosHalfASecondApartAreWholeAndCarryTheShuttersMetadata)
{
    ProgramHome home;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = home.run({"snap", "--camera", "test", "--count", "3", "--interval", "0.5"});
    // The measured time includes the program's start and exit, so only a lower bound can be
    // checked: three shutters have two gaps, 2 x 0.5 s = 1.0 s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_GE(seconds, 1.0) << "three shutters, half a second apart at least";

    const auto paths = lines(outcome.out);
    ASSERT_EQ(paths.size(), 3u) << outcome.out;
    // The set drops duplicates. Three entries left means that photos taken within the same second
    // or two still got names of their own.
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), 3u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), home.album());
        EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("IMG_"));
        auto bytes = files::readAll(path);
        ASSERT_TRUE(bytes);
        auto decoded = graphics::codec::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().description;
        // The test camera's full-size still, stored as the sensor gives it.
        EXPECT_EQ((*decoded)->width(), 2592);
        EXPECT_EQ((*decoded)->height(), 1936);

        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        // A reference into `image`, which has to stay alive for as long as the tags are read.
        const Exiv2::ExifData& exif = image->exifData();
        // Held upright with the back camera: the stored landscape is shown
        // turned a quarter clockwise.
        EXPECT_EQ(tag(exif, "Exif.Image.Orientation"), "6");
        EXPECT_EQ(tag(exif, "Exif.Image.Model"), "Tonalix!");
        EXPECT_FALSE(tag(exif, "Exif.Photo.ExposureTime").empty()) << "the still's own exposure data";
    }
}

TEST(Snap, TheCopyMatchesThePhotoAndTheSettingsAreOnlyRead)
{
    ProgramHome home;
    const auto settings = home.dir() / "mine.plist";
    std::filesystem::copy_file(std::string(TONALIX_BUNDLE_DIR) + "/Settings.plist", settings);
    // Taken before the run and compared byte for byte at the end, so even a rewrite that kept the
    // values but changed the layout would show.
    const auto before = files::readAll(settings.string());
    const auto copy = home.dir() / "copy.jpg";

    auto outcome = home.run({"snap", "--camera", "test", "--settings", settings.string(), "-o", copy.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto paths = lines(outcome.out);
    ASSERT_EQ(paths.size(), 1u);
    // With a .jpg name the copy has the very bytes of the album's photo; a second JPEG encoding
    // would fail here even if it looked the same.
    EXPECT_EQ(files::readAll(copy.string()), files::readAll(paths.front()));
    EXPECT_EQ(files::readAll(settings.string()), before);
}

TEST(Snap, TheCopyTakesTheFormatOfItsNameOrGoesToStandardOutput)
{
    ProgramHome home;
    const auto png = home.dir() / "copy.png";
    auto outcome = home.run({"snap", "--camera", "test", "-o", png.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto paths = lines(outcome.out);
    ASSERT_EQ(paths.size(), 1u);
    auto copy = files::readAll(png.string());
    ASSERT_TRUE(copy);
    // The format is told from the bytes alone, so a JPEG that was merely named .png would fail.
    EXPECT_EQ(graphics::codec::sniff(*copy), graphics::codec::FileFormat::PNG);
    auto fromPng = graphics::codec::decode(*copy);
    auto fromJpeg = graphics::codec::decode(*files::readAll(paths.front()));
    ASSERT_TRUE(fromPng) << fromPng.error().description;
    ASSERT_TRUE(fromJpeg) << fromJpeg.error().description;
    EXPECT_EQ((*fromPng)->width(), (*fromJpeg)->width());
    // PNG is lossless, so the pixels decoded from the copy must equal those decoded from the JPEG.
    // The length covers the whole buffer, row stride times height.
    EXPECT_EQ(std::memcmp((*fromPng)->data(), (*fromJpeg)->data(),
                          (*fromJpeg)->bytesPerRow() * std::size_t((*fromJpeg)->height())),
              0)
        << "the photo's own pixels";
    auto exif = graphics::metadata::exifBlock(*copy);
    ASSERT_TRUE(exif) << "the photo's metadata goes with it";
    // Still 6, as in the JPEG: the copy keeps the pixels as stored and leaves the turning to the
    // viewer. Pixels already turned would need orientation 1.
    EXPECT_EQ(graphics::metadata::exifOrientation(*exif), 6);

    // "-": the photo itself is the output, and no path is printed in it.
    auto piped = home.run({"snap", "--camera", "test", "-o", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    // Both runs share this home, so the album now holds two photos. Directory order is
    // unspecified, hence the piped run's photo is found by leaving out the path that the first run
    // printed.
    std::vector<std::string> photos;
    for (const auto& entry : std::filesystem::directory_iterator(home.album()))
        if (entry.path() != paths.front())
            photos.push_back(entry.path().string());
    ASSERT_EQ(photos.size(), 1u);
    auto saved = files::readAll(photos.front());
    ASSERT_TRUE(saved);
    // Compared inside EXPECT_TRUE, which keeps a mismatch from printing two whole JPEGs into the
    // log.
    EXPECT_TRUE(std::string(saved->begin(), saved->end()) == piped.out) << "the saved photo, byte for byte";
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "config" / "tonalix" / "Settings.plist"))
        << "snap makes no settings file";
}

TEST(Snap, AFailedSaveIsOneLine)
{
    ProgramHome home;
    // Makes the parent folder alone, so that a plain file can take the album's own name in the
    // next step.
    std::filesystem::create_directories(home.album().parent_path());
    ASSERT_TRUE(files::writeAtomically(home.album().string(), std::string_view("not a folder")));
    auto outcome = home.run({"snap", "--camera", "test"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "tonalix snap: the photo was not saved: the album is not a folder\n");
    EXPECT_EQ(outcome.out, "");
}

TEST(Snap, ACameraThatCannotBeUsedOrUnreadableSettingsStopItWithOneLine)
{
    ProgramHome home;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        // The start of the message; the settings case goes on after these words. The count of
        // lines is checked separately, so whatever follows must stay on the same line.
        std::string line;
    };
    // A camera that cannot be used ends with status 1, unreadable settings with 2.
    const Case cases[] = {
        {{"snap", "--camera", "/dev/video9"}, 1, "tonalix snap: There is no camera \u201c/dev/video9\u201d."},
        {{"snap", "--camera", "/dev/null"}, 1, "tonalix snap: \u201c/dev/null\u201d is not a camera."},
        {{"snap", "--camera", "test", "--settings", "/nonexistent/Settings.plist"}, 2,
         "tonalix snap: cannot read the settings file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto outcome = home.run(c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.err.starts_with(c.line)) << outcome.err;
        EXPECT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // The cases share one home, so this one check after the loop covers all three runs: none got
    // as far as making the album.
    EXPECT_FALSE(std::filesystem::exists(home.album()));
}

} // namespace
