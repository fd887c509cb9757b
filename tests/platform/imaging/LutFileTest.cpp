// .cube text and Hald pictures read whole or refused with the line and the
// reason; the two forms of one table render the same picture.

#include "ReferenceRender.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/LutFile.h"
#include "platform/imaging/RenderContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace imaging {
namespace {

using ::testing::HasSubstr;

// A 2-point table whose colours are its lattice points (the identity), as
// .cube lines after `header`.
std::string identityCube(const std::string& header = "LUT_3D_SIZE 2\n", int colours = 8)
{
    std::string text = header;
    for (int i = 0; i < colours; ++i)
        text += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string((i >> 2) & 1) + "\n";
    return text;
}

std::vector<std::uint8_t> pngOfSize(int width, int height)
{
    auto bitmap = graphics::Bitmap::make(width, height);
    return *graphics::codec::encodePng(*bitmap);
}

std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST(LutFile, MalformedFilesAreRefusedWithTheLineAndTheReason)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        const char* error;  // the whole reason starts with this
    };
    const Case cases[] = {
        {"truncated", bytes(identityCube("LUT_3D_SIZE 2\n", 7)), "line 8: the table ends after 7 of its 8 colours"},
        {"too many colours", bytes(identityCube("LUT_3D_SIZE 2\n", 9)), "line 10: more colours than the 8"},
        {"two numbers", bytes("LUT_3D_SIZE 2\n0 0 0\n1 0\n"), "line 3: expected three numbers, found 2"},
        {"size 1", bytes(identityCube("LUT_3D_SIZE 1\n", 1)), "line 1: LUT_3D_SIZE 1 is outside 2 to 65"},
        {"size 66", bytes("# big\nLUT_3D_SIZE 66\n"), "line 2: LUT_3D_SIZE 66 is outside 2 to 65"},
        {"1D size 1", bytes("LUT_1D_SIZE 1\n0 0 0\n"), "line 1: LUT_1D_SIZE 1 is outside 2 to 65536"},
        {"ten gigabytes claimed", bytes("TITLE \"huge\"\nLUT_3D_SIZE 1500\n0 0 0\n"),
         "line 2: LUT_3D_SIZE 1500 is outside 2 to 65"},
        {"fractional size", bytes("LUT_3D_SIZE 2.5\n"), "line 1: LUT_3D_SIZE needs a whole number"},
        {"not a number", bytes("LUT_3D_SIZE 2\n0 0 0\n0.5 abc 0\n"), "line 3: \"abc\" is not a number"},
        {"NaN", bytes("LUT_3D_SIZE 2\n0 0 0\nnan 0 0\n"), "line 3: \"nan\" is not a finite number"},
        {"infinity", bytes("LUT_3D_SIZE 2\n0 inf 0\n"), "line 2: \"inf\" is not a finite number"},
        {"outside the domain", bytes("LUT_3D_SIZE 2\n0 0 0\n1.5 0 0\n"), "line 3: 1.5 is outside the domain 0 to 1"},
        {"below a wide domain", bytes("DOMAIN_MIN -1 -1 -1\nLUT_3D_SIZE 2\n0 0 0\n0 -1.5 0\n"),
         "line 4: -1.5 is outside the domain -1 to 1"},
        {"empty domain", bytes(identityCube("LUT_3D_SIZE 2\nDOMAIN_MIN 0 1 0\nDOMAIN_MAX 1 1 1\n")),
         "line 4: the domain is empty"},
        {"colour before the size", bytes("0 0 0\nLUT_3D_SIZE 2\n"), "line 1: a colour before LUT_3D_SIZE"},
        {"keyword inside the table", bytes("LUT_3D_SIZE 2\n0 0 0\nTITLE \"late\"\n"),
         "line 3: TITLE after the table has begun"},
        {"two tables", bytes("LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n"), "line 2: a second table size"},
        {"unknown keyword", bytes("LUT_3D_SIZ 2\n"), "line 1: unknown keyword \"LUT_3D_SIZ\""},
        {"no size at all", bytes("# nothing\n"), "no LUT_3D_SIZE or LUT_1D_SIZE"},
        {"binary", {0, 1, 2, 3, 0, 9}, "line 1: not text"},
        {"picture not a Hald size", pngOfSize(100, 100), "the picture is 100 x 100 pixels, not a Hald table"},
        {"Hald side but not square", pngOfSize(64, 8), "the picture is 64 x 8 pixels, not a Hald table"},
        {"truncated PNG", [] {
             auto png = pngOfSize(64, 64);
             png.resize(png.size() / 2);
             return png;
         }(), ""},
    };
    for (const auto& c : cases) {
        auto result = lutfile::parse(c.data);
        EXPECT_FALSE(result) << c.name;
        EXPECT_FALSE(result.error.empty()) << c.name;
        EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << c.name << ": " << result.error;
    }
}

TEST(LutFile, FilesAboveTheLimitAreRefusedBeforeTheyAreRead)
{
    // A sparse file: refused from its size alone, so the test reads nothing.
    std::string path = ::testing::TempDir() + "/huge.cube";
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(10) << 30), 0);
    ::close(fd);
    auto result = lutfile::readFile(path);
    ::unlink(path.c_str());
    EXPECT_FALSE(result);
    EXPECT_THAT(result.error, HasSubstr(path));
    EXPECT_THAT(result.error, HasSubstr("larger than the limit"));
}

TEST(LutFile, ReadsTitlesCommentsDomainsAndBothKinds)
{
    std::string text = "# made by hand\r\nTITLE \"Warm # fade\"\r\n\r\nDOMAIN_MIN 0 0 -0.5\r\nDOMAIN_MAX 1 2 1.5 # wide\r\n"
                       "LUT_3D_SIZE 2\r\n";
    for (int i = 0; i < 8; ++i)
        text += "  " + std::to_string(i & 1) + "\t" + std::to_string(((i >> 1) & 1) * 2) + " 1e-1  # colour\r\n";
    auto lut = lutfile::parseCube(text);
    ASSERT_TRUE(lut) << lut.error;
    EXPECT_EQ(lut.lut->title(), "Warm # fade");
    EXPECT_EQ(lut.lut->kind(), ColorLut::Kind::ThreeD);
    EXPECT_EQ(lut.lut->domainMax(), (ColorLut::Rgb{1, 2, 1.5f}));
    auto v = lut.lut->evaluate(0.25, 1, 7);
    EXPECT_NEAR(v[0], 0.25, 1e-6);
    EXPECT_NEAR(v[1], 1, 1e-6);
    EXPECT_NEAR(v[2], 0.1, 1e-6);

    auto oneD = lutfile::parseCube("LUT_1D_SIZE 3\n0 0 1\n0.25 0.5 0.5\n1 1 0\n");
    ASSERT_TRUE(oneD) << oneD.error;
    auto w = oneD.lut->evaluate(0.75, 0.25, 0.5);
    EXPECT_NEAR(w[0], 0.625, 1e-6);
    EXPECT_NEAR(w[1], 0.25, 1e-6);
    EXPECT_NEAR(w[2], 0.5, 1e-6);

    // Written out and read back: the same table.
    auto again = lutfile::parseCube(lutfile::cubeText(*lut.lut, "first line\nsecond line"));
    ASSERT_TRUE(again) << again.error;
    EXPECT_EQ(again.lut->title(), "Warm # fade");
    EXPECT_EQ(again.lut->domainMin(), lut.lut->domainMin());
    for (std::size_t i = 0; i < lut.lut->table().size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(again.lut->table()[i][c], lut.lut->table()[i][c], 1e-6);
}

// A table of 8-bit colours, so that its Hald picture holds it exactly.
ColorLutRef bytewiseTable(int size)
{
    std::vector<ColorLut::Rgb> table;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                double x = r / (size - 1.0), y = g / (size - 1.0), z = b / (size - 1.0);
                double colour[3] = {0.9 * x * x + 0.1 * z, std::sqrt(y) * 0.8 + 0.1 * x, 1 - 0.7 * z - 0.2 * y * x};
                ColorLut::Rgb rgb;
                for (int c = 0; c < 3; ++c)
                    rgb[c] = float(std::lround(std::clamp(colour[c], 0.0, 1.0) * 255) / 255.0);
                table.push_back(rgb);
            }
    return *ColorLut::make(ColorLut::Kind::ThreeD, size, std::move(table), {0, 0, 0}, {1, 1, 1}, "bytewise");
}

TEST(LutFile, HaldAndCubeFormsOfOneTableRenderTheSamePicture)
{
    auto table = bytewiseTable(16);  // Hald level 4
    auto png = lutfile::haldPng(*table);
    ASSERT_TRUE(png);
    auto hald = lutfile::parse(*png, "from hald");
    ASSERT_TRUE(hald) << hald.error;
    EXPECT_EQ(hald.lut->size(), 16);
    EXPECT_EQ(hald.lut->title(), "from hald");
    auto cube = lutfile::parseCube(lutfile::cubeText(*table));
    ASSERT_TRUE(cube) << cube.error;

    auto picture = testing::noiseBitmap(257, 31, 5);
    auto context = RenderContext::create({.softwareRenderer = true});
    graphics::Rect extent{0, 0, 257, 31};
    auto fromHald = context->createImage(Image::fromBitmap(picture)->applyingStep(LutStep{hald.lut}), extent);
    auto fromCube = context->createImage(Image::fromBitmap(picture)->applyingStep(LutStep{cube.lut}), extent);
    ASSERT_TRUE(fromHald && fromCube);
    int worst = 0;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 257 * 4; ++x)
            worst = std::max(worst, std::abs(int(fromHald->row(y)[x]) - int(fromCube->row(y)[x])));
    EXPECT_EQ(worst, 0);

    // A Hald table finer than the largest lattice is sampled down to it.
    std::vector<ColorLut::Rgb> identity;
    const int fine = 81;  // level 9
    auto bitmap = graphics::Bitmap::make(729, 729);
    for (int i = 0; i < fine * fine * fine; ++i) {
        std::uint8_t* p = bitmap->pixel(i % 729, i / 729);
        p[0] = std::uint8_t(std::lround((i % fine) * 255.0 / (fine - 1)));
        p[1] = std::uint8_t(std::lround((i / fine % fine) * 255.0 / (fine - 1)));
        p[2] = std::uint8_t(std::lround((i / fine / fine) * 255.0 / (fine - 1)));
        p[3] = 255;
    }
    auto sampled = lutfile::fromHald(*bitmap);
    ASSERT_TRUE(sampled) << sampled.error;
    EXPECT_EQ(sampled.lut->size(), ColorLut::kMax3DSize);
    for (double v : {0.0, 0.3, 0.77, 1.0}) {
        auto out = sampled.lut->evaluate(v, 1 - v, v / 2);
        EXPECT_NEAR(out[0], v, 1.0 / 255);
        EXPECT_NEAR(out[1], 1 - v, 1.0 / 255);
        EXPECT_NEAR(out[2], v / 2, 1.0 / 255);
    }
}

} // namespace
} // namespace imaging
