// Looks as files against outside tools: a look exported as .cube and applied
// by FFmpeg's lut3d filter, and a Hald table made and applied by
// ImageMagick, match what `tonalix render` makes of the same picture.

#include "render/LookCommand.h"
#include "render/RenderCommand.h"

#include "settings/SettingsTree.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/imaging/LutFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The std::string wrapper makes the + join two strings; two bare character pointers could not be
// added.
const std::string kPicture = std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/Landscape_0.jpg";

// ImageMagick 7 is `magick`; Debian's 6 is `convert`.
std::string imageMagick()
{
    for (const char* tool : {"/usr/bin/magick", "/usr/bin/convert"})
        if (fs::exists(tool))
            return tool;
    // With neither path present the bare name goes to the shell, which looks it up in PATH; if
    // that fails too, the caller's check of the tool's status reports it.
    return "convert";
}

// Each test works in a temporary directory of its own with its own error stream, so equal file
// names in different tests do not meet. The helpers run either command in this process and outside
// programs through the shell.
class LookCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/tonalix-look-XXXXXX";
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

    // Every colour step away from neutral; the vignette only when asked.
    std::string writeSettings(const std::string& name, bool active, bool vignette)
    {
        // Starts from the settings in resources, so what is not set below keeps its value there.
        // With both flags false the file only repeats those values.
        SettingsTree tree(plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist"));
        auto p = tree.parameters();
        if (active) {
            p.setFloat(settings::kTemperature, 4800);
            p.setFloat(settings::kSaturation, 1.25f);
            p.setFloat(settings::kContrast, 1.15f);
            p.setFloat(settings::kBrightness, 0.03f);
            p.setUnsigned(settings::kMatrixIndex, 3);
            for (std::size_t i = 0; i < settings::kCurvePointCount; ++i) {
                tree.curve().setFloat(settings::kCurveX[i], settings::kResetCurve[i].x);
                tree.curve().setFloat(settings::kCurveY[i], settings::kResetCurve[i].y);
            }
        }
        // The flag touches only these two values, so two files written with the same active flag
        // differ in the vignette alone and their colours can be compared.
        if (vignette) {
            p.setFloat(settings::kVignetteIntensity, 1.2f);
            p.setFloat(settings::kVignetteRadius, 1.5f);
        }
        std::string file = path(name);
        EXPECT_TRUE(files::writeAtomically(file, *tree.serializeXml()));
        return file;
    }

    // The photo as a PNG, so that every tool starts from the same pixels.
    std::string photoAsPng()
    {
        auto decoded = graphics::codec::decode(*files::readAll(kPicture));
        EXPECT_TRUE(decoded);
        std::string file = path("photo.png");
        EXPECT_TRUE(files::writeAtomically(file, *graphics::codec::encodePng(**decoded)));
        return file;
    }

    int look(std::vector<std::string> args)
    {
        // The stream is rewound but not cut. The position after the run is then the length of this
        // run's output, and longer text from an earlier run may still lie behind it.
        std::rewind(m_err);
        return runLookCommand(args, m_err);
    }
    int render(std::vector<std::string> args)
    {
        std::rewind(m_err);
        return runRenderCommand(args, m_err);
    }
    std::string errors()
    {
        std::fflush(m_err);
        // The position, not the file's size, says how much the last run wrote. Reading exactly
        // that many bytes puts the position back where it was, so a second call before the next
        // run returns the same text.
        long size = std::ftell(m_err);
        // ftell gives -1 when it fails, which counts as no text here.
        std::string text(std::size_t(std::max(size, 0L)), '\0');
        std::rewind(m_err);
        if (size > 0 && std::fread(text.data(), 1, text.size(), m_err) != text.size())
            return {};
        return text;
    }

    // Returns the status from std::system, 0 when the command succeeded. The text reaches the
    // shell unquoted, so paths in it must hold no spaces or shell characters. Each call replaces
    // tool.log, so toolLog() tells about the latest command only.
    int tool(const std::string& command) { return std::system((command + " 2>" + path("tool.log")).c_str()); }
    std::string toolLog() { return files::readText(path("tool.log")).value_or(""); }

    std::string m_dir;
    std::FILE* m_err = nullptr;
};

// Both values are in 8-bit levels. The mean runs over colour samples, not pixels: a single pixel
// that is 3 levels off in red alone gives a mean of 1 and a worst of 3.
struct Difference {
    double mean = 0;
    int worst = 0;
};

Difference compare(const std::string& a, const std::string& b)
{
    auto first = graphics::codec::decode(*files::readAll(a));
    auto second = graphics::codec::decode(*files::readAll(b));
    EXPECT_TRUE(first && second) << a << " " << b;
    // The decode results are tested before either is dereferenced. Pictures of unequal size cannot
    // be compared sample by sample, so the result is the largest difference possible, which also
    // fails the callers' upper limits.
    if (!first || !second || (*first)->width() != (*second)->width()
        || (*first)->height() != (*second)->height()) {
        ADD_FAILURE() << "the pictures differ in size";
        return {255, 255};
    }
    Difference d;
    double sum = 0;
    std::size_t count = 0;
    // Only the first three channels are compared; alpha is left out.
    for (int y = 0; y < (*first)->height(); ++y)
        for (int x = 0; x < (*first)->width(); ++x)
            for (int c = 0; c < 3; ++c) {
                int diff = std::abs(int((*first)->pixel(x, y)[c]) - int((*second)->pixel(x, y)[c]));
                sum += diff;
                ++count;
                d.worst = std::max(d.worst, diff);
            }
    d.mean = sum / double(count);
    return d;
}

// The export reads the settings with the vignette, the reference render those without. They match
// only if the export drops the vignette and keeps every colour step.
TEST_F(LookCommand, AnExportedCubeAppliedByFfmpegMatchesTheRenderWithoutTheVignette)
{
    const std::string photo = photoAsPng();
    const std::string withVignette = writeSettings("with.plist", true, true);
    const std::string withoutVignette = writeSettings("without.plist", true, false);
    ASSERT_EQ(look({"export", "--settings", withVignette, path("look.cube")}), 0) << errors();
    auto text = files::readText(path("look.cube"));
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("# a pixel is in the picture, which a colour table cannot hold."));
    // No --size is given, so this pins the default of 33 points a side.
    EXPECT_THAT(*text, HasSubstr("LUT_3D_SIZE 33\n"));

    // -nostdin keeps ffmpeg away from the test's input, and rgb24 makes it write plain 8-bit RGB
    // for compare().
    ASSERT_EQ(tool("ffmpeg -nostdin -loglevel error -y -i " + photo + " -vf lut3d=file=" + path("look.cube")
                   + ":interp=tetrahedral -pix_fmt rgb24 " + path("ffmpeg.png")),
              0)
        << toolLog();
    ASSERT_EQ(render({"--settings", withoutVignette, photo, path("ours.png")}), 0) << errors();
    Difference d = compare(path("ffmpeg.png"), path("ours.png"));
    std::printf("ffmpeg lut3d against tonalix render: mean %.3f, at most %d levels\n", d.mean, d.worst);
    // The table is interpolated between 33 points a side and both results are rounded to 8 bits,
    // so a small difference is allowed where equality would fail.
    EXPECT_LE(d.mean, 1.5);
    EXPECT_LE(d.worst, 4);

    // The Hald form of the same export applies as the .cube does.
    ASSERT_EQ(look({"export", "--settings", withVignette, "--format", "hald", path("look-hald.png")}), 0) << errors();
    // Neutral settings leave the look as the only thing that changes the picture, so this run
    // tests both the Hald export and the reading of it.
    ASSERT_EQ(render({"--settings", writeSettings("neutral.plist", false, false), "--look", path("look-hald.png"),
                      photo, path("via-hald.png")}),
              0)
        << errors();
    Difference viaHald = compare(path("via-hald.png"), path("ours.png"));
    EXPECT_LE(viaHald.mean, 1.5);
}

TEST_F(LookCommand, AHaldTableMadeByImageMagickRendersAsImageMagickAppliesIt)
{
    const std::string photo = photoAsPng();
    const std::string magick = imageMagick();
    // hald:8 is an identity table of 64 points a side in a 512 by 512 picture. The multiply acts
    // on red alone until +channel lifts the restriction, so a mix-up of the table's axes or
    // channels would show in the comparison.
    ASSERT_EQ(tool(magick + " hald:8 -modulate 105,140,92 -channel R -evaluate multiply 0.92 +channel -gamma 1.15 "
                   "-depth 8 " + path("magick-hald.png")),
              0)
        << toolLog();
    ASSERT_EQ(tool(magick + " " + photo + " " + path("magick-hald.png") + " -hald-clut -depth 8 " + path("magick.png")),
              0)
        << toolLog();
    ASSERT_EQ(render({"--settings", writeSettings("neutral.plist", false, false), "--look", path("magick-hald.png"),
                      photo, path("ours.png")}),
              0)
        << errors();
    Difference d = compare(path("magick.png"), path("ours.png"));
    std::printf("ImageMagick -hald-clut against tonalix render --look: mean %.3f, at most %d levels\n", d.mean, d.worst);
    EXPECT_LE(d.mean, 2.0);

    // Half the strength lands half-way between the photo and the full look.
    ASSERT_EQ(render({"--settings", writeSettings("neutral.plist", false, false), "--look", path("magick-hald.png"),
                      "--look-strength", "0.5", photo, path("half.png")}),
              0)
        << errors();
    // A sample of 100 that the full look turns into 140 should become 120, 20 levels from each. If
    // the strength were ignored, half.png would equal ours.png and the second mean would be 0.
    Difference fromPhoto = compare(path("half.png"), photo), fromLook = compare(path("half.png"), path("ours.png"));
    EXPECT_NEAR(fromPhoto.mean, fromLook.mean, 0.5);
}

TEST_F(LookCommand, MistakesAreUsageErrorsAndNothingIsWritten)
{
    const std::string settings = writeSettings("neutral.plist", false, false);
    ASSERT_TRUE(files::writeAtomically(path("bad.cube"), std::string("LUT_3D_SIZE 2\n0 0 0\n")));
    struct Case {
        std::vector<std::string> args;
        bool render;
        const char* error;
    };
    // 66 and 1 lie just outside the accepted sizes. 33 suits a .cube but not a Hald table, whose
    // side is a square number such as 4, 9 or 16. The strength of 1.5 comes with the broken
    // bad.cube, so the option has to be reported although the table is unusable too.
    const Case cases[] = {
        {{}, false, "say what to do: export"},
        {{"import", path("x.cube")}, false, "unknown command \"import\""},
        {{"export", "--settings", settings}, false, "no output file"},
        {{"export", "--settings", settings, "--size", "66", path("x.cube")}, false, "2 to 65 points a side, not 66"},
        {{"export", "--settings", settings, "--size", "1", path("x.cube")}, false, "2 to 65 points a side, not 1"},
        {{"export", "--settings", settings, "--size", "33", path("x.png")}, false, "a Hald table has 4, 9, 16"},
        {{"export", "--settings", settings, "--size", "x", path("x.cube")}, false, "--size needs a whole number"},
        {{"export", "--settings", settings, "--format", "3dl", path("x.cube")}, false, "--format is cube or hald"},
        {{"export", "--settings", path("missing.plist"), path("x.cube")}, false, "cannot read the settings file"},
        {{"--settings", settings, "--look", path("bad.cube"), kPicture, path("x.png")}, true,
         "bad.cube: line 2: the table ends after 1 of its 8 colours"},
        {{"--settings", settings, "--look", path("missing.cube"), kPicture, path("x.png")}, true, "missing.cube"},
        {{"--settings", settings, "--look", path("bad.cube"), "--look-strength", "1.5", kPicture, path("x.png")}, true,
         "--look-strength needs a number from 0 to 1"},
        {{"--settings", settings, "--look-strength", "0.5", kPicture, path("x.png")}, true,
         "--look-strength goes with --look FILE"},
    };
    // The cases share one directory, so a file left behind by one of them would fail the later
    // ones as well.
    for (const auto& c : cases) {
        int status = c.render ? render(c.args) : look(c.args);
        EXPECT_EQ(status, 2) << c.error;
        EXPECT_THAT(errors(), HasSubstr(c.error));
        EXPECT_FALSE(fs::exists(path("x.cube")) || fs::exists(path("x.png"))) << c.error;
    }
}

} // namespace
} // namespace app
