/*
 * Brings stored pictures into the review by two routes, the picker's answer to the controller and
 * a file opened by path, then checks what is reviewed, what is saved and what is said when a
 * picture can't be used. The tests drive the controller directly and move time on with advance(),
 * so each step needs the durations of the animations before it. Work done off the main thread is
 * awaited by polling with runUntil or the waitFor helpers. Saved files are judged twice: by the
 * Orientation tag they carry, and by comparing their pixels, turned by that tag, with an upright
 * reference on a coarse brightness grid.
 */
#include "tests/screen/ScreenFixture.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/photos/LibraryReader.h"

#include <filesystem>
#include <vector>
#include <optional>
#include <cstdlib>
#include <cstdio>
#include <cmath>

#include <sys/stat.h>

namespace screentest {
namespace {

namespace fs = std::filesystem;
namespace cv = cameraview;

// Each helper that starts an animation also moves time past its end, so a test goes on from a
// settled screen.
class ImportTest : public ScreenFixture {
protected:
    // Tag 4: the cover darkens, the camera pauses, the picker comes up.
    ui::ImagePicker* openPicker()
    {
        controller().cameraViewButtonTouched(cv::kLibraryTag);
        EXPECT_EQ(controller().lockView()->superview(), &root());
        advance(ViewController::kCurtainDuration + 0.05);
        // The curtain and the picker's transition are passed in two steps, one after the other, so
        // that the cover has its final darkness before the picker's own animation is over.
        advance(ui::Controller::kModalTransitionDuration + 0.05);
        EXPECT_EQ(controller().lockView()->alpha(), 0.8f);
        EXPECT_FALSE(cameraRunning());
        // Gives null when nothing is presented or when it is another kind of controller. Callers
        // assert on the pointer, because a function that returns a value can't use ASSERT itself.
        return dynamic_cast<ui::ImagePicker*>(controller().modalViewController());
    }

    // The picker's choice of a file, as the picker hands it over.
    void choose(ui::ImagePicker& picker, const std::string& path)
    {
        // The file is read here, synchronously, and passed straight to the delegate method, so no
        // thumbnail or picker listing takes part. A failed ASSERT leaves only this helper; the
        // calling test goes on.
        photos::PictureRead read = photos::readPicture(path);
        ASSERT_TRUE(read) << path << ": " << read.error().description;
        controller().didFinishPicking(picker, {{ui::kOriginalImageKey, *read}});
        advance(ui::Controller::kModalTransitionDuration + 0.05);
        EXPECT_TRUE(waitForReview());
    }

    std::string fixture(const std::string& name) const
    {
        return std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/" + name;
    }
};

TEST_F(ImportTest, EachPickerIsNewAndCancelReturnsToTheLiveCameraUncovered)
{
    ui::ImagePicker* first = openPicker();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->delegate(), &controller());
    EXPECT_EQ(first->sourceType(), ui::ImagePickerSourceType::PhotoLibrary);
    EXPECT_FALSE(first->allowsEditing());
    first->cancel();
    advance(ui::Controller::kModalTransitionDuration + 0.05);
    EXPECT_EQ(controller().modalViewController(), nullptr);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
    EXPECT_TRUE(cameraRunning());

    // Opening once more shows that the cancel left nothing behind that would stop a new
    // presentation or keep the camera paused.
    ui::ImagePicker* second = openPicker();
    ASSERT_NE(second, nullptr);
    second->cancel();
    advance(ui::Controller::kModalTransitionDuration + 0.05);
    EXPECT_TRUE(cameraRunning());
}

// Every EXIF orientation: reviewed upright (a landscape stays wider than
// tall, a portrait taller than wide) and saved with the mapped orientation.
TEST_F(ImportTest, EveryOrientationIsReviewedUprightAndSavedWithItsMappedOrientation)
{
    // EXIF defines 1 to 8; 0 is run as well to cover a value outside that range. With two shapes
    // this makes 18 rounds, all within one test and one album.
    for (const char* shape : {"Landscape", "Portrait"})
        for (int n = 0; n <= 8; ++n) {
            const std::string name = std::string(shape) + "_" + std::to_string(n) + ".jpg";
            SCOPED_TRACE(name);
            ui::ImagePicker* picker = openPicker();
            ASSERT_NE(picker, nullptr);
            choose(*picker, fixture(name));
            // Exactly one entry, in later rounds too: a picture must not pile up on the one
            // reviewed and saved before it.
            ASSERT_EQ(controller().imageArray().size(), 1u);
            const ImageEntry& entry = controller().imageArray().front();
            EXPECT_EQ(entry.orientation, std::uint32_t(photos::orientationFromExif(n)));
            EXPECT_FALSE(entry.fromCamera);
            EXPECT_TRUE(entry.exif->empty());
            const graphics::Size review = controller().reviewImageView()->bounds().size();
            if (std::string(shape) == "Landscape")
                EXPECT_GT(review.width, review.height);
            else
                EXPECT_LT(review.width, review.height);
            // The cover stays under the review.
            EXPECT_EQ(controller().lockView()->alpha(), 0.8f);

            // Worked out before saving, while the reference into the controller's array still
            // stands for the picture under review. Nothing after the save reads entry.
            const std::int64_t expected = PhotoPipeline::savedOrientation(entry.orientation);
            // The album folder need not exist before the first save, and a directory_iterator on a
            // missing path throws, hence the count of 0 in that case.
            const auto before = fs::is_directory(album()) ? std::distance(fs::directory_iterator(album()), {}) : 0;
            ASSERT_TRUE(saveUntilWritten());
            ASSERT_EQ(std::distance(fs::directory_iterator(album()), {}), before + 1);
            std::string newest;
            fs::file_time_type newestTime;
            // The album keeps the files of earlier rounds, so this round's photo is found by its
            // write time. The empty name lets the first file in before there is a time to compare.
            for (const auto& file : fs::directory_iterator(album()))
                if (newest.empty() || file.last_write_time() > newestTime) {
                    newest = file.path().string();
                    newestTime = file.last_write_time();
                }
            auto bytes = files::readAll(newest);
            ASSERT_TRUE(bytes);
            auto exif = graphics::metadata::exifBlock(*bytes);
            ASSERT_TRUE(exif);
            EXPECT_EQ(graphics::metadata::exifOrientation(*exif), expected);
        }
}

TEST_F(ImportTest, AMirroredPictureIsReviewedFromACopyTurnedHalfWay)
{
    // A marker in the stored picture's top-left corner.
    auto pixels = graphics::Bitmap::make(400, 300);
    // The 50 by 50 corner at 250 on a ground of 60 tells the corners apart. It spans an eighth of
    // the width, so a probe 5 pixels in still hits it if the review copy is scaled down
    // moderately.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            std::uint8_t* p = pixels->pixel(x, y);
            const bool marker = x < 50 && y < 50;
            p[0] = p[1] = p[2] = marker ? 250 : 60;
            p[3] = 255;
        }
    // Up is the control: its copy must keep the marker where it was, which shows that only the
    // mirrored picture is turned.
    for (auto orientation : {graphics::Orientation::Up, graphics::Orientation::UpMirrored}) {
        SCOPED_TRACE(int(orientation));
        ui::ImagePicker* picker = openPicker();
        ASSERT_NE(picker, nullptr);
        controller().didFinishPicking(*picker, {{ui::kOriginalImageKey, graphics::Image(pixels, 1, orientation)}});
        advance(ui::Controller::kModalTransitionDuration + 0.05);
        ASSERT_TRUE(waitForReview());
        const graphics::Image& review = controller().reviewImageView()->image();
        ASSERT_FALSE(review.isNull());
        // The copy's own pixels are read rather than the screen, since the view could hide a turn
        // by applying the image's orientation.
        const graphics::Bitmap& copy = *review.pixels();
        const bool turned = orientation == graphics::Orientation::UpMirrored;
        // Only one bound bites in each case. Unturned, the top left must lie above 200, and 256 is
        // beyond any byte; turned, it must lie below 120 and the marker appears at the bottom
        // right, above 200.
        EXPECT_GT(copy.pixel(5, 5)[0], turned ? 0 : 200);
        EXPECT_LT(copy.pixel(5, 5)[0], turned ? 120 : 256);
        EXPECT_GT(copy.pixel(copy.width() - 5, copy.height() - 5)[0], turned ? 200 : 0);
        // Retake ends the review, so the next round opens its picker from the live screen.
        controller().buttonTouched(ViewController::kRetakeTag);
        advance(ViewController::kRetakeDuration + 0.05);
    }
}

TEST_F(ImportTest, ThePickedPictureIsNeitherCutByTheZoomNorCapped)
{
    // A threefold zoom applied to the file as a crop would leave 600 by 400 of its 1800 by 1200
    // pixels, so the full size below shows that the zoom was not used.
    controller().cameraView()->zoomSlider()->setValue(3.0f);
    controller().zoomSliderChanged(3.0f);
    ui::ImagePicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    choose(*picker, fixture("Landscape_1.jpg"));
    EXPECT_EQ(controller().imageArray().front().picture.pixelWidth(), 1800);
    EXPECT_EQ(controller().imageArray().front().picture.pixelHeight(), 1200);
}

TEST_F(ImportTest, AFileThatCannotBeReadIsNamedAndTheCameraComesBack)
{
    const std::string cut = m_env.documents() + "-cut.jpg";
    auto whole = files::readAll(fixture("Landscape_3.jpg"));
    ASSERT_TRUE(whole);
    // The first third keeps the start of the JPEG, so the file still begins like a picture but its
    // data ends early.
    whole->resize(whole->size() / 3);
    ASSERT_TRUE(files::writeAtomically(cut, *whole));

    // Through the picker's failure report, and by opening the file directly.
    ui::ImagePicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    // The description comes from really reading the cut file, so this line relies on that read
    // failing.
    controller().didFailPicking(*picker, cut, photos::readPicture(cut).error().description);
    // One advance covers both the picker going away and the curtain lifting; the cover is expected
    // to be gone just below.
    advance(ui::Controller::kModalTransitionDuration + ViewController::kCurtainDuration + 0.1);
    ASSERT_NE(controller().messageLabel(), nullptr);
    EXPECT_NE(controller().messageLabel()->text().find(fs::path(cut).filename().string()), std::string::npos);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_TRUE(cameraRunning());

    // The first message has to be gone before the file is opened again. Both messages name the
    // same file, so a leftover one would satisfy the next wait.
    advance(ViewController::kMessageDuration + 0.5);
    EXPECT_EQ(controller().messageLabel(), nullptr) << "the message goes by itself";
    controller().openPictureFile(cut);
    ASSERT_TRUE(waitForMessage("-cut.jpg"));
    EXPECT_NE(controller().messageLabel()->text().find("-cut.jpg"), std::string::npos);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
    EXPECT_TRUE(cameraRunning());
    fs::remove(cut);

    // A named pipe under a picture's name is refused at once, not waited on.
    const std::string pipe = m_env.documents() + "-pipe.jpg";
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here: a reader that simply opened the path would hang.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    controller().openPictureFile(pipe);
    ASSERT_TRUE(waitForMessage("-pipe.jpg"));
    EXPECT_NE(controller().messageLabel()->text().find("-pipe.jpg"), std::string::npos);
    EXPECT_TRUE(cameraRunning());
    fs::remove(pipe);
}

// A file is read and made ready off the main thread while the live camera
// goes on: a shutter touched meanwhile wins, and the file is named as come
// too late instead of being laid over the still.
TEST_F(ImportTest, AFileThatIsReadyOnlyAfterTheShutterIsNotShownOverTheStill)
{
    // No turn of the loop comes between this call and the shutter, so the shutter is first however
    // quickly the file is ready.
    controller().openPictureFile(fixture("Landscape_1.jpg"));
    // The pipeline's answer comes on a later turn of the loop.
    controller().cameraViewButtonTouched(cv::kShutterTag);
    EXPECT_TRUE(waitForMessage("Landscape_1.jpg: the camera is busy"));
    ASSERT_TRUE(testsupport::runUntil(
        [&] {
            // Time is moved on inside the condition, so animations and timed steps progress while
            // the still is being made.
            advance(0.05);
            return controller().reviewImageView() != nullptr && !controller().imageArray().empty();
        },
        20));
    EXPECT_TRUE(controller().imageArray().front().still) << "the still is under review, not the file";
    EXPECT_EQ(controller().screenState(), screen::State::Reviewing);
}

// A name with control characters is shown escaped, and a long one keeps
// within the message's two lines.
TEST_F(ImportTest, ANameWithControlCharactersIsShownEscapedInTheMessage)
{
    // A hex escape in C++ takes in every hex digit that follows, so the characters after \x1b and
    // \x07 matter: "[" and "." end them.
    const std::string evil = m_env.documents() + "-evil\x1b[31m\nsecond line\x07.jpg";
    ASSERT_TRUE(files::writeAtomically(evil, std::string_view("not a picture")));
    controller().openPictureFile(evil);
    // Waits only for the part ahead of the first control character, so the wait is met whether or
    // not the rest is escaped, and the checks below then report the actual text.
    ASSERT_TRUE(waitForMessage("-evil"));
    const std::string shown = controller().messageLabel()->text();
    // The doubled backslashes stand for visible text: the newline must appear as a backslash and
    // an n, the other two as \x with two digits.
    EXPECT_NE(shown.find("-evil\\x1b[31m\\nsecond line\\x07.jpg"), std::string::npos) << shown;
    EXPECT_EQ(shown.find_first_of("\x1b\n\x07"), std::string::npos) << shown;
    fs::remove(evil);

    const std::string longName = m_env.documents() + "-" + std::string(200, 'x') + ".jpg";
    ASSERT_TRUE(files::writeAtomically(longName, std::string_view("not a picture")));
    advance(ViewController::kMessageDuration + 0.5);
    controller().openPictureFile(longName);
    // Looks for a run from the middle of the name, since the end may have been elided.
    ASSERT_TRUE(waitForMessage("xxxx"));
    ui::Label* label = controller().messageLabel();
    ASSERT_NE(label, nullptr);
    // Measured with the label's own font, width and line limit, so the result follows the label if
    // its layout changes.
    auto size = graphics::DrawingContext::measureWrappedText(label->text(), label->font(), label->bounds().width,
                                                             label->numberOfLines());
    EXPECT_LE(size.height, label->bounds().height) << "wrapped, then elided, within the box";
    fs::remove(longName);
}

// The real picker over the user's Pictures folder: a tap on a thumbnail
// brings that picture into the review.
TEST_F(ImportTest, ATapOnAThumbnailReviewsThatPicture)
{
    // The picture goes into the folder that holds the album. The count of 1 checked below makes
    // index 0 certain to be this file.
    fs::copy_file(fixture("Portrait_6.jpg"), fs::path(album()).parent_path() / "Portrait_6.jpg");
    ui::ImagePicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->itemCount(), 1u);
    picker->pick(0);
    ASSERT_TRUE(testsupport::runUntil([&] {
        advance(0.05);
        return controller().reviewImageView() != nullptr;
    }, 10));
    // EXIF orientation 6 is held as 3 in the app's own numbering; the tag's number is not carried
    // over as it is.
    EXPECT_EQ(controller().imageArray().front().orientation, 3u);
    EXPECT_EQ(controller().modalViewController(), nullptr);
}

// What a viewer makes of a saved photo, as the EXIF standard has it: the
// stored pixels turned by the Orientation tag that exiftool reads from the
// file. The upright reference is the fixture stored upright (orientation 1);
// the picture is compared on a coarse grid of brightness, which effects and
// a second JPEG encoding leave alike.
std::vector<double> grid(const graphics::Bitmap& bitmap, int exifOrientation)
{
    const int w = bitmap.width(), h = bitmap.height();
    const bool turned = exifOrientation >= 5;
    // Orientations 5 to 8 swap the sides: 1800 by 1200 stored pixels with orientation 6 are seen
    // as 1200 by 1800.
    const int dw = turned ? h : w, dh = turned ? w : h;
    // Maps backwards, from a point as seen to the stored pixel that belongs there, so every seen
    // point gets a value. With orientation 6, the seen top left (0, 0) comes from (0, h - 1), the
    // stored bottom left.
    auto source = [&](int x, int y) -> std::pair<int, int> {
        switch (exifOrientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        case 8: return {w - 1 - y, x};
        default: return {x, y};
        }
    };
    constexpr int kCells = 8;
    std::vector<double> cells(kCells * kCells, 0);
    for (int y = 0; y < dh; y += 2)
        for (int x = 0; x < dw; x += 2) {
            auto [sx, sy] = source(x, y);
            const std::uint8_t* p = bitmap.pixel(sx, sy);
            // The integer divisions must run left to right, so that the row is a whole number
            // before it is multiplied by 8. Seen at 1200 by 1800, the point (300, 900) gives row 4
            // and column 2, hence cell 34.
            cells[std::size_t(y * kCells / dh * kCells + x * kCells / dw)] += p[0] + p[1] + p[2];
        }
    // Zero mean, unit length: a dot product of two grids is their correlation.
    double mean = 0, length = 0;
    for (double c : cells)
        mean += c / double(cells.size());
    for (double& c : cells) {
        c -= mean;
        length += c * c;
    }
    // The floor keeps an evenly coloured picture from dividing by zero; its cells stay 0 and it
    // correlates with nothing.
    for (double& c : cells)
        c /= std::sqrt(std::max(length, 1e-9));
    cells.push_back(dw > dh ? 1 : -1);  // landscape or portrait, kept apart from the grid
    return cells;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.back() != b.back())
        return -1;  // one is wider than tall, the other not
    double sum = 0;
    // Stops one short of the end, because the last element is the shape mark and not a cell.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

std::optional<int> exiftoolOrientation(const std::string& path)
{
    // With -n the tag is printed as a number instead of words, and -s3 prints the bare value
    // without its name, which is what atoi needs below.
    FILE* pipe = popen(("exiftool -n -s3 -Orientation '" + path + "'").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // The pipe is closed before either result is looked at, so the child process is collected on
    // every path. A file without the tag gives no line to read, and that counts as no answer.
    const int status = pclose(pipe);
    if (!read || status != 0)
        return std::nullopt;
    return std::atoi(line);
}

// Uses EXPECT because the function returns a value. On failure the test is already marked as
// failed, and a 1 by 1 bitmap lets the caller run on.
graphics::Bitmap decodeFile(const std::string& path)
{
    auto bytes = files::readAll(path);
    EXPECT_TRUE(bytes) << path;
    auto decoded = graphics::codec::decode(bytes.value_or(graphics::codec::Bytes{}));
    EXPECT_TRUE(decoded) << path << ": " << decoded.error().description;
    return decoded ? **decoded : graphics::Bitmap(1, 1);
}

TEST_F(ImportTest, ASavedPhotoShowsInAViewerTheWayItsOrientationTagSays)
{
    for (const char* shape : {"Landscape", "Portrait"}) {
        const graphics::Bitmap reference = decodeFile(fixture(std::string(shape) + "_1.jpg"));
        // Reading the upright reference as if it had orientation 4 flips its rows, which gives the
        // top-to-bottom mirror image without a second fixture.
        const auto upright = grid(reference, 1), uprightMirrored = grid(reference, 4);
        for (int n = 1; n <= 8; ++n) {
            const std::string name = std::string(shape) + "_" + std::to_string(n) + ".jpg";
            SCOPED_TRACE(name);
            ui::ImagePicker* picker = openPicker();
            ASSERT_NE(picker, nullptr);
            choose(*picker, fixture(name));
            ASSERT_EQ(controller().imageArray().size(), 1u);
            const auto before = fs::is_directory(album()) ? std::distance(fs::directory_iterator(album()), {}) : 0;
            controller().buttonTouched(ViewController::kSaveTag);
            advance(ViewController::kSavingFadeDuration + 0.05);
            turnLoop();
            // Zero is also the count that the round before ended with, so the fade and a turn of
            // the loop come first, to let this save begin.
            ASSERT_TRUE(testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10));
            advance(ViewController::kSavingEndDuration + 0.05);
            ASSERT_EQ(std::distance(fs::directory_iterator(album()), {}), before + 1);
            std::string newest;
            fs::file_time_type newestTime;
            for (const auto& file : fs::directory_iterator(album()))
                if (newest.empty() || file.last_write_time() > newestTime) {
                    newest = file.path().string();
                    newestTime = file.last_write_time();
                }
            const std::optional<int> tag = exiftoolOrientation(newest);
            ASSERT_TRUE(tag) << "exiftool read no Orientation from " << newest;
            // The mirrored orientations (2, 4, 5, 7) are saved from the copy
            // turned half way that their review is made from: a viewer shows
            // the upright picture mirrored top to bottom.
            const bool mirrored = n == 2 || n == 4 || n == 5 || n == 7;
            // The pixels are turned by the tag found in the saved file, not by n, so pixels and
            // tag have to agree with each other. A picture of the wrong shape scores -1 and fails
            // at once.
            const double match = correlation(grid(decodeFile(newest), *tag), mirrored ? uprightMirrored : upright);
            EXPECT_GT(match, 0.9) << "a viewer turning the pixels by Orientation " << *tag
                                  << " shows another picture";
        }
    }
}

} // namespace
} // namespace screentest
