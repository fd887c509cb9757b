/*
 * Runs the render command in this process and checks its exit status, its error text and the files
 * it writes. The fixture supplies a temporary directory, settings files and an error stream that
 * run() rewinds and errors() reads back, so errors() speaks of the latest run and must be called
 * before the next. Where exact pixels matter, they come from calling the effect chain directly.
 * Status 0 means the pictures were written, perhaps with a warning, 1 that at least one picture
 * failed, and 2 that the arguments or the settings file could not be used.
 */
#include "render/RenderCommand.h"

#include "settings/SettingsTree.h"
#include "effects/EffectChain.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/imaging/RenderContext.h"

#include <exiv2/exif.hpp>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;
using graphics::codec::Bytes;

// Carries Exif orientation 6, the value the tests look for in the output.
const std::string kPicture = std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/Landscape_6.jpg";

// Reads the file anew on each call, so changes made through one SettingsTree do not reach the
// next.
std::shared_ptr<plist::Dictionary> defaultSettings()
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    EXPECT_TRUE(root);
    return root;
}

// gtest builds a new fixture object for every test, so no file or error text passes from one test
// to another.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonalix-render-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
        m_err = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(m_err);
        fs::remove_all(m_dir);
    }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // A settings file with every step of the chain active.
    std::string writeSettings(bool active)
    {
        SettingsTree tree(defaultSettings());
        // Without this block the file holds the values from resources, under which a render is
        // expected to leave the pixels as they are.
        if (active) {
            auto p = tree.parameters();
            p.setFloat("Temperature", 4000);
            p.setFloat("VignetteIntensity", 1);
            p.setFloat("VignetteRadius", 1.5f);
            p.setFloat("Saturation", 1.2f);
            p.setUnsigned("MatrixIndex", 3);
            tree.curve().setFloat("Y2", 0.3f);
        }
        // The two variants have different names and can exist side by side; a second call with the
        // same flag replaces the file.
        std::string file = path(active ? "active.plist" : "neutral.plist");
        EXPECT_TRUE(files::writeAtomically(file, *tree.serializeXml()));
        return file;
    }

    int run(std::vector<std::string> args)
    {
        // Makes the stream position after the run equal to the length of what the run wrote. Tests
        // that call runRenderCommand directly with m_err have to do this themselves.
        std::rewind(m_err);
        return runRenderCommand(args, m_err);
    }

    std::string errors()
    {
        std::fflush(m_err);
        // Takes the length from where the last run stopped writing; older bytes behind that point
        // are ignored. The read ends at the same position, so errors() can be called again in a
        // failure message.
        long size = std::ftell(m_err);
        std::string text(std::size_t(size), '\0');
        std::rewind(m_err);
        if (size > 0 && std::fread(text.data(), 1, text.size(), m_err) != text.size())
            return {};
        return text;
    }

    std::string m_dir;
    std::FILE* m_err = nullptr;
};

// What the chain makes of the picture in this process.
std::shared_ptr<graphics::Bitmap> expected(const std::string& settingsFile, const graphics::Bitmap& picture)
{
    SettingsTree tree(plist::readFile(settingsFile));
    // The chain gets a copy, so the caller's decoded picture stays available for further
    // comparison.
    auto input = std::make_shared<graphics::Bitmap>(picture);
    auto image = effects::applyEffect(imaging::Image::fromBitmap(input), tree);
    // The callers compare against this byte for byte, so the reference has to come from a renderer
    // that rounds just as the command does.
    return imaging::RenderContext::create({.softwareRenderer = true})->createImage(image, image->extent());
}

// The orientation tag and the stored pixel order belong together. If the pixels were turned
// upright while the tag stayed 6, a viewer would turn them a second time.
TEST_F(RenderCommand, AppliesTheChainAndKeepsOrientationInBothFormats)
{
    std::string settings = writeSettings(true);
    Bytes original = *files::readAll(kPicture);
    auto source = graphics::codec::decode(original);
    ASSERT_TRUE(source);
    auto want = expected(settings, **source);

    ASSERT_EQ(run({"--settings", settings, kPicture, path("out.png")}), 0) << errors();
    // The capital letters check that the extension is matched without regard to case.
    ASSERT_EQ(run({"--settings", settings, kPicture, path("out.JPG")}), 0) << errors();

    for (const char* name : {"out.png", "out.JPG"}) {
        Bytes file = *files::readAll(path(name));
        auto exif = graphics::metadata::exifBlock(file);
        ASSERT_TRUE(exif) << name;
        EXPECT_EQ(graphics::metadata::exifOrientation(*exif), 6) << name;
        auto got = graphics::codec::decode(file);
        ASSERT_TRUE(got) << name;
        // Stored pixel order: the picture is not turned upright.
        ASSERT_EQ((*got)->width(), (*source)->width());
        ASSERT_EQ((*got)->height(), (*source)->height());
    }
    // PNG is lossless, so its rows must equal the chain's output exactly. The JPEG is only checked
    // for its format here; its pixels have their own test.
    auto png = graphics::codec::decode(*files::readAll(path("out.png")));
    for (int y = 0; y < (*png)->height(); ++y)
        ASSERT_EQ(0, std::memcmp((*png)->row(y), want->row(y), want->bytesPerRow())) << "row " << y;
    EXPECT_EQ(graphics::codec::sniff(*files::readAll(path("out.JPG"))), graphics::codec::FileFormat::JPEG);
}

// A JPEG into a JPEG renders band by band between the decoder and the
// encoder (in strips on several threads for a large file with restarts):
// the vignette still centred on the whole picture and every band where it
// belongs, the file decodes to the chain's pixels encoded as a photo is.
TEST_F(RenderCommand, AJpegRenderedBandByBandHoldsTheWholeChainsPixels)
{
    std::string settings = writeSettings(true);
    // Neither side is a multiple of 8, so the last JPEG blocks are only partly filled at the right
    // and the bottom.
    auto large = graphics::Bitmap::make(2100, 1043);
    for (int y = 0; y < large->height(); ++y)
        for (int x = 0; x < large->width(); ++x) {
            std::uint8_t* p = large->pixel(x, y);
            // Red grows from 0 to 255 across and green from 0 to 255 down, for example 127 at row
            // 521. Green thus tells roughly which row a band came from, and the faster blue
            // pattern shows smaller shifts.
            p[0] = std::uint8_t(x * 255 / 2099), p[1] = std::uint8_t(y * 255 / 1042);
            p[2] = std::uint8_t((x * 7 + y * 3) % 256), p[3] = 255;
        }
    ASSERT_TRUE(files::writeAtomically(path("large.jpg"), *graphics::codec::encodeJpeg(*large, 92)));
    for (const std::string& input : {kPicture, path("large.jpg")}) {
        SCOPED_TRACE(input);
        auto source = graphics::codec::decode(*files::readAll(input));
        ASSERT_TRUE(source);
        // JPEG loses detail, so the reference goes through the encoder and decoder as well. The
        // rows can only be equal if the command also encodes at quality 92.
        auto want = graphics::codec::decode(*graphics::codec::encodeJpeg(*expected(settings, **source), 92));
        ASSERT_TRUE(want);
        ASSERT_EQ(run({"--settings", settings, "--jobs", "1", input, path("banded.jpg")}), 0) << errors();
        auto got = graphics::codec::decode(*files::readAll(path("banded.jpg")));
        ASSERT_TRUE(got);
        ASSERT_EQ((*got)->height(), (*want)->height());
        for (int y = 0; y < (*got)->height(); ++y)
            ASSERT_EQ(0, std::memcmp((*got)->row(y), (*want)->row(y), (*want)->bytesPerRow())) << "row " << y;
    }
}

TEST_F(RenderCommand, NeutralSettingsKeepThePixels)
{
    std::string settings = writeSettings(false);
    // The output is a PNG because a second JPEG encoding would change the pixels by itself.
    ASSERT_EQ(run({"--settings", settings, kPicture, path("same.png")}), 0) << errors();
    auto source = graphics::codec::decode(*files::readAll(kPicture));
    auto got = graphics::codec::decode(*files::readAll(path("same.png")));
    ASSERT_TRUE(got);
    for (int y = 0; y < (*got)->height(); ++y)
        ASSERT_EQ(0, std::memcmp((*got)->row(y), (*source)->row(y), (*source)->bytesPerRow()));
}

TEST_F(RenderCommand, ReportsBadInputsAndStillRendersTheRest)
{
    std::string settings = writeSettings(true);
    // The name says JPEG and the content does not, so the refusal has to come from the bytes.
    ASSERT_TRUE(files::writeAtomically(path("notes.jpg"), std::string_view("not a picture")));
    std::string missing = path("missing.jpg");
    int status = run({"--settings", settings, missing, path("notes.jpg"), kPicture, "-o", path("out")});
    EXPECT_EQ(status, 1);
    std::string text = errors();
    EXPECT_NE(text.find(missing + ": cannot read"), std::string::npos) << text;
    EXPECT_NE(text.find(path("notes.jpg") + ": not a JPEG or PNG"), std::string::npos) << text;
    // One line for each of the two failures, and none for the picture that worked.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // The test never makes the folder, so the command has to create it, and the picture keeps its
    // own name inside.
    EXPECT_TRUE(files::exists(path("out/Landscape_6.jpg")));
}

TEST_F(RenderCommand, NeverOverwritesAnInput)
{
    std::string settings = writeSettings(true);
    fs::copy_file(kPicture, path("in.jpg"));
    Bytes before = *files::readAll(path("in.jpg"));
    // The link is another name for the same file, so comparing path strings would not reveal that
    // the output is the input.
    fs::create_symlink(path("in.jpg"), path("link.jpg"));

    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), path("in.jpg")}), 1);
    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), path("link.jpg")}), 1);
    // With the inputs' own folder as the target, the result would land on in.jpg itself.
    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), "-o", m_dir}), 1);
    EXPECT_NE(errors().find("would overwrite an input"), std::string::npos);
    EXPECT_EQ(*files::readAll(path("in.jpg")), before);

    // Two inputs of the same name into one folder: the second is refused
    // rather than replacing the first one's result.
    fs::create_directory(path("a"));
    fs::copy_file(kPicture, path("a/in.jpg"));
    // Both inputs would become out/in.jpg. The first is written, and the clash still makes the
    // status 1.
    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), path("a/in.jpg"), "-o", path("out")}), 1);
    EXPECT_NE(errors().find("already written"), std::string::npos);
}

// Many pictures render side by side: each failure is named once, every good
// picture is written, and a terminal (only a terminal) sees the count go up.
TEST_F(RenderCommand, ABatchInParallelNamesEachFailureAndShowsProgressOnlyOnATerminal)
{
    std::string settings = writeSettings(true);
    // Three jobs for eight pictures, so a job has to take on further pictures, including after a
    // bad one.
    std::vector<std::string> args = {"--settings", settings, "--jobs", "3"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = path("in" + std::to_string(i) + ".jpg");
        if (i == 2 || i == 5)
            ASSERT_TRUE(files::writeAtomically(name, std::string_view("not a picture")));
        else
            fs::copy_file(kPicture, name);
        args.push_back(name);
    }
    args.insert(args.end(), {"-o", path("out")});

    // Used for both runs: the two bad pictures are named and have no output, the other six are
    // written.
    auto check = [&](const std::string& text) {
        for (int bad : {2, 5})
            EXPECT_NE(text.find(path("in" + std::to_string(bad) + ".jpg") + ": not a JPEG or PNG"), std::string::npos)
                << text;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(files::exists(path("out/in" + std::to_string(i) + ".jpg")), i != 2 && i != 5) << i;
    };
    ASSERT_EQ(run(args), 1);
    std::string plain = errors();
    check(plain);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 2) << plain;
    // The progress count starts with a bracket, as in [8/8], and nothing else in the expected text
    // holds one.
    EXPECT_EQ(plain.find('['), std::string::npos) << "progress on a file: " << plain;

    // Without this the first run's pictures would satisfy the second check even if the second run
    // wrote none.
    fs::remove_all(path("out"));
    int terminal = -1, side = -1;
    // The command writes to side, which is a real terminal to it, and the test reads the same text
    // from terminal. A temporary file cannot show the progress line, since the command leaves it
    // out there.
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    std::FILE* tty = fdopen(side, "w");
    ASSERT_TRUE(tty);
    // Nothing reads the other end while the command runs, so its whole output has to fit into the
    // terminal's buffer.
    EXPECT_EQ(runRenderCommand(args, tty), 1);
    // Flushes what is still buffered and closes side as well, because the stream owns the
    // descriptor.
    std::fclose(tty);
    std::string seen;
    // Lets the loop below end once the buffer is empty instead of waiting for more text.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;)
        seen.append(chunk, std::size_t(n));
    close(terminal);
    check(seen);
    // The count reaches 8 although two pictures fail, so failures are counted as done too.
    EXPECT_NE(seen.find("[8/8] "), std::string::npos) << seen;
    // The progress line is taken away at the end.
    EXPECT_TRUE(seen.ends_with("\r\x1b[K")) << seen;
}

TEST_F(RenderCommand, UsageErrors)
{
    std::string settings = writeSettings(true);
    // Each list breaks one rule, among them a missing output, an unknown output format, three
    // files without a folder, and an option with no value after it. 0x10 must be refused, not read
    // as hexadecimal 16.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--settings", settings},
        {"--settings", settings, kPicture},
        {"--settings", settings, kPicture, path("out.tiff")},
        {"--settings", settings, kPicture, path("a.jpg"), path("b.jpg")},
        {"--settings", path("none.plist"), kPicture, path("out.jpg")},
        {"--bogus", kPicture, path("out.jpg")},
        {"--settings"},
        {"--settings", settings, "--jobs", "0", kPicture, path("out.jpg")},
        {"--settings", settings, "-j", "0x10", kPicture, path("out.jpg")},
        {"--settings", settings, "--jobs", "-2", kPicture, path("out.jpg")},
        {"--settings", settings, kPicture, path("out.jpg"), "--jobs"},
    };
    for (const auto& args : cases)
        EXPECT_EQ(run(args), 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(files::exists(path("out.jpg")));
}

// A small opaque picture as a PNG, with the Exif block if given.
Bytes pngPicture(std::span<const std::uint8_t> exif = {})
{
    auto bitmap = graphics::Bitmap::make(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            auto* p = bitmap->pixel(x, y);
            // The largest values are 39 x 6 = 234 and 29 x 8 = 232, so nothing wraps in a byte.
            // Alpha is 255 throughout, which the test for RGB output depends on.
            p[0] = std::uint8_t(x * 6), p[1] = std::uint8_t(y * 8), p[2] = 90, p[3] = 255;
        }
    return *graphics::codec::encodePng(*bitmap, exif);
}

// Exif with an orientation, a camera make and a description longer than a
// JPEG segment holds, laid out by hand (exiv2's own writer would drop the
// long value).
Bytes oversizedExif()
{
    const std::string make = "Tonalix test camera";
    const std::size_t descriptionSize = 70000;
    // A TIFF header: MM for big-endian, the number 42, and the first directory at offset 8. The
    // helpers below therefore write the high byte first.
    Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto put16 = [&](unsigned v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); };
    auto put32 = [&](std::size_t v) {
        b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    // Offset of the first value: 8 bytes of header, 2 for the entry count, three entries of 12 and
    // 4 for the link to the next directory, 50 in all. The description starts there, the make at
    // 70050, and the whole block is 70070 bytes. Adding an entry changes this sum and the count
    // written below.
    const std::size_t values = 8 + 2 + 3 * 12 + 4;
    put16(3);
    put16(0x010E), put16(2), put32(descriptionSize), put32(values);                    // ImageDescription
    put16(0x010F), put16(2), put32(make.size() + 1), put32(values + descriptionSize);  // Make
    // A single 16-bit value fits into the entry itself, so 6 stands where the others have an
    // offset, followed by two bytes of padding. The entries have to stay in ascending order of
    // tag.
    put16(0x0112), put16(3), put32(1), put16(6), put16(0);                             // Orientation
    put32(0);
    // The counts in the entries include the closing zero, so 69999 letters and one zero make up
    // the 70000.
    b.insert(b.end(), descriptionSize - 1, 'd');
    b.push_back(0);
    b.insert(b.end(), make.begin(), make.end());
    b.push_back(0);
    return b;
}

TEST_F(RenderCommand, HostileInputsFailWithTheReasonAndTheBatchGoesOn)
{
    std::string settings = writeSettings(true);
    Bytes good = *files::readAll(kPicture);
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here.
    // The command has to look at the kind of file first.
    ASSERT_EQ(mkfifo(path("pipe.jpg").c_str(), 0600), 0);
    ASSERT_TRUE(files::writeAtomically(path("cut.jpg"), Bytes(good.begin(), good.begin() + 2000)));
    Bytes forged = good;
    // Looks for the first baseline or progressive frame header. Height and width follow its
    // marker, length and precision at i + 5 and i + 7; they become 0x2000 = 8192 and 0x8000 =
    // 32768, so a small file claims some 268 million pixels.
    for (std::size_t i = 2; i + 9 < forged.size(); ++i)
        if (forged[i] == 0xFF && (forged[i + 1] == 0xC0 || forged[i + 1] == 0xC2)) {
            forged[i + 5] = 0x20, forged[i + 6] = 0x00, forged[i + 7] = 0x80, forged[i + 8] = 0x00;
            break;
        }
    forged.resize(15000);
    // The file still ends with a proper end marker, so the truncation has to be noticed from the
    // missing picture data.
    forged.insert(forged.end(), {0xFF, 0xD9});
    ASSERT_TRUE(files::writeAtomically(path("forged.jpg"), forged));
    auto start = std::chrono::steady_clock::now();
    int status = run({"--settings", settings, path("pipe.jpg"), path("cut.jpg"), path("forged.jpg"), kPicture, "-o",
                      path("out")});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 1);
    std::string text = errors();
    for (const std::string& line : {path("pipe.jpg") + ": cannot read the file: a named pipe, not a regular file\n",
                                    path("cut.jpg") + ": the file is truncated\n",
                                    path("forged.jpg") + ": the file is truncated\n"})
        EXPECT_NE(text.find("tonalix render: " + line), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_TRUE(files::exists(path("out/Landscape_6.jpg")));
    EXPECT_FALSE(files::exists(path("out/cut.jpg")));
    // Only a hang guard: reading the pipe would wait for a writer forever.
    EXPECT_LT(seconds, 60.0);

    // A settings file that is a pipe is refused at once, with the reason.
    ASSERT_EQ(mkfifo(path("Settings.plist").c_str(), 0600), 0);
    // Status 2 and not 1: without settings no picture can be rendered at all.
    EXPECT_EQ(run({"--settings", path("Settings.plist"), kPicture, path("x.jpg")}), 2);
    EXPECT_NE(errors().find("cannot read the settings file " + path("Settings.plist") + ": a named pipe"),
              std::string::npos)
        << errors();
}

TEST_F(RenderCommand, CarriesOnlyReadableExifAndFitsItIntoAJpeg)
{
    std::string settings = writeSettings(true);
    // The header is valid, but the directory claims 0xFFFF = 65535 entries and only three bytes
    // follow. Such a block is left out and the picture is still written with status 0.
    const Bytes garbage = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 1, 2, 3};
    ASSERT_TRUE(files::writeAtomically(path("garbage.png"), pngPicture(garbage)));
    ASSERT_TRUE(files::writeAtomically(path("big.png"), pngPicture(oversizedExif())));

    ASSERT_EQ(run({"--settings", settings, path("garbage.png"), path("garbage-out.png")}), 0) << errors();
    EXPECT_FALSE(graphics::metadata::exifBlock(*files::readAll(path("garbage-out.png"))));

    ASSERT_EQ(run({"--settings", settings, path("big.png"), path("big-out.jpg")}), 0) << errors();
    // The digits are the start of the block's size, 70070 bytes. The loss is only a warning, since
    // the run above returned 0.
    EXPECT_NE(errors().find(path("big.png") + ": the Exif data (700"), std::string::npos) << errors();
    EXPECT_NE(errors().find("kept the orientation and the tags that fit"), std::string::npos) << errors();
    auto exif = graphics::metadata::exifBlock(*files::readAll(path("big-out.jpg")));
    ASSERT_TRUE(exif);
    // A JPEG segment's length field reaches 65535 and counts its own 2 bytes; the Exif identifier
    // takes 6 more, which leaves 65527.
    EXPECT_LE(exif->size(), 65527u);
    EXPECT_EQ(graphics::metadata::exifOrientation(*exif), 6);
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exif->data(), std::uint32_t(exif->size()));
    // The make is stored behind the long description, so it must survive although the description
    // cannot fit.
    EXPECT_EQ(data["Exif.Image.Make"].toString(), "Tonalix test camera");
    // A PNG holds the whole block.
    ASSERT_EQ(run({"--settings", settings, path("big.png"), path("big-out.png")}), 0) << errors();
    EXPECT_GT(graphics::metadata::exifBlock(*files::readAll(path("big-out.png")))->size(), 70000u);
}

TEST_F(RenderCommand, WritesOpaquePngsAsRgbAndSaysWhyAWriteFailed)
{
    std::string settings = writeSettings(true);
    ASSERT_TRUE(files::writeAtomically(path("in.png"), pngPicture()));
    ASSERT_EQ(run({"--settings", settings, path("in.png"), path("out.png")}), 0) << errors();
    Bytes out = *files::readAll(path("out.png"));
    ASSERT_GT(out.size(), 26u);
    // After the 8-byte signature come the chunk's length and type, then width and height, 4 bytes
    // each; bit depth is byte 24 and colour type byte 25. Type 2 has no alpha, while 6 would.
    EXPECT_EQ(out[25], 2) << "colour type: RGB";

    fs::create_directory(path("folder.png"));
    // The name has a valid extension and passes the argument check, so the failure belongs to the
    // picture and gives 1, not 2.
    EXPECT_EQ(run({"--settings", settings, path("in.png"), path("folder.png")}), 1);
    EXPECT_NE(errors().find("cannot write " + path("folder.png") + ": a folder, not a regular file"),
              std::string::npos)
        << errors();
}

// NaN, infinity or a number beyond a float's range in one effect value:
// that value renders as the default (here: the neutral contrast, so the
// picture matches the plain settings), the command says which, and the rest
// of the file still applies.
TEST_F(RenderCommand, AnUnusableNumberRendersAsTheDefaultAndIsNamed)
{
    const std::string neutral = writeSettings(false);
    ASSERT_EQ(run({"--settings", neutral, kPicture, path("plain.png")}), 0) << errors();
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so it only
    // becomes unusable when narrowed.
    const char* bad[] = {"nan", "inf", "1e39"};
    for (const char* number : bad) {
        SCOPED_TRACE(number);
        std::string text = *files::readText(neutral);
        // The number is put into the XML text itself, so it passes through the plist reader just
        // as a hand-edited file would.
        const std::size_t at = text.find("<key>Contrast</key>");
        ASSERT_NE(at, std::string::npos);
        const std::size_t start = text.find("<real>", at), end = text.find("</real>", at);
        // The 7 is the length of the closing real tag, so the old element is replaced whole.
        text.replace(start, end - start + 7, std::string("<real>") + number + "</real>");
        const std::string file = path(std::string("bad-") + number + ".plist");
        ASSERT_TRUE(files::writeAtomically(file, text));
        const std::string out = path(std::string("bad-") + number + ".png");
        ASSERT_EQ(run({"--settings", file, kPicture, out}), 0) << errors();
        EXPECT_NE(errors().find("Contrast"), std::string::npos) << errors();
        // The complete files are compared, not just the pixels.
        EXPECT_EQ(*files::readAll(out), *files::readAll(path("plain.png")));
    }
}

// A picture of a grey under a warm light, with a white strip: the white
// point on the grey makes it grey in the output whatever temperature the
// file had, the values chosen are printed, and a point that cannot be used
// is named.
TEST_F(RenderCommand, AWhitePointMakesItsSquareGreyAndPrintsTheValues)
{
    graphics::Bitmap picture(80, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            std::uint8_t* p = picture.pixel(x, y);
            const bool strip = x >= 70;
            // The grey has more red than blue, 150 against 116, as under warm light. The strip
            // from column 70 on is neutral and brighter, so a choice based on the brightest part
            // instead of the given point would leave the grey tinted.
            p[0] = strip ? 250 : 150, p[1] = strip ? 250 : 131, p[2] = strip ? 250 : 116, p[3] = 255;
        }
    ASSERT_TRUE(files::writeAtomically(path("warm.png"), *graphics::codec::encodePng(picture)));
    const std::string settings = writeSettings(false);
    SettingsTree tree(plist::readFile(settings));
    // A temperature away from the default shows that the result follows from the point and not
    // from the value in the file.
    tree.parameters().setFloat("Temperature", 4000);
    ASSERT_TRUE(files::writeAtomically(settings, *tree.serializeXml()));

    std::FILE* out = std::tmpfile();
    std::rewind(m_err);
    const std::vector<std::string> args = {"--settings", settings, "--white-point", "30,20", path("warm.png"),
                                           path("grey.png")};
    // Called directly because run() passes no output stream. The chosen values go to out, apart
    // from the errors.
    ASSERT_EQ(runRenderCommand(args, m_err, out), 0)
        << errors();
    std::fflush(out);
    std::rewind(out);
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    std::fclose(out);
    EXPECT_NE(std::string(line).find("Temperature"), std::string::npos) << line;
    EXPECT_NE(std::string(line).find("Tint"), std::string::npos) << line;

    auto got = graphics::codec::decode(*files::readAll(path("grey.png")));
    ASSERT_TRUE(got);
    // The same point that was given as the white point. Two levels are allowed for rounding to 8
    // bits.
    const std::uint8_t* p = (*got)->pixel(30, 20);
    EXPECT_LE(std::abs(p[0] - p[1]), 2) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    EXPECT_LE(std::abs(p[2] - p[1]), 2) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    // The settings file is only read.
    EXPECT_EQ(SettingsTree(plist::readFile(settings)).parameters().floatValue("Temperature"), 4000);

    EXPECT_EQ(run({"--settings", settings, "--white-point", "30", path("warm.png"), path("a.png")}), 2);
    EXPECT_EQ(run({"--settings", settings, "--white-point", "-3,4", path("warm.png"), path("a.png")}), 2);
    // The columns run from 0 to 79, so 80 is one too far. That is known only once the picture's
    // size is, hence a picture failure with status 1, while the two malformed points above are
    // usage errors.
    EXPECT_EQ(run({"--settings", settings, "--white-point", "80,20", path("warm.png"), path("a.png")}), 1);
    EXPECT_NE(errors().find("outside the picture"), std::string::npos) << errors();
    EXPECT_FALSE(files::exists(path("a.png")));
}

} // namespace
} // namespace app
