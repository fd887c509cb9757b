/*
 * Tests drawing into bitmaps, cropping, and loading images from the bundle. The drawing tests make
 * a context of a given size in points and scale, draw, and inspect a copy of its pixels, either at
 * chosen positions or through the box around the inked area. Expected positions are in pixels, so
 * at scale 2 they are twice the point values. The bundle tests write their own PNGs to a temporary
 * directory and point the process's main bundle at it, which has to be undone after each test.
 */
#include "platform/foundation/Bundle.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageLoading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace graphics {
namespace {

// The box around every pixel with alpha above the threshold.
struct Box {
    // Starts inside out, so the first inked pixel replaces all four limits. The limits are
    // inclusive, and an untouched box keeps a count of 0 and a maximum of -1.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1, count = 0;
};

// With threshold 0 even a faint antialiased edge counts; with 128 only pixels more than about half
// covered do.
Box inkBox(const Bitmap& b, int threshold = 0)
{
    Box box;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            if (b.pixel(x, y)[3] > threshold) {
                box.minX = std::min(box.minX, x);
                box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y);
                box.maxY = std::max(box.maxY, y);
                ++box.count;
            }
        }
    }
    return box;
}

TEST(ImageContext, SizesInPointsTimesScaleAndStartsTransparent)
{
    ImageContext::begin({300, 224.07f}, false, 2);
    ASSERT_NE(currentContext(), nullptr);
    currentContext()->fillRect({0, 0, 10, 10}, Color{1, 0, 0, 1});
    // The image has to be taken while the context is still current. It stays readable after end,
    // as the checks below rely on, whereas asking again without a context gives a null image.
    Image image = ImageContext::imageFromCurrentContext();
    ImageContext::end();
    EXPECT_EQ(currentContext(), nullptr);
    EXPECT_TRUE(ImageContext::imageFromCurrentContext().isNull());

    EXPECT_EQ(image.pixelWidth(), 600);
    // 224.07 * 2 = 448.14, and the partial row is rounded up so that nothing at the edge is lost.
    EXPECT_EQ(image.pixelHeight(), 449);
    EXPECT_EQ(image.scale(), 2);
    EXPECT_EQ(image.orientation(), Orientation::Up);
    const std::uint8_t* red = image.pixels()->pixel(5, 5);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[3], 255);
    // 10 points are 20 pixels at scale 2; beyond them nothing was drawn.
    EXPECT_EQ(image.pixels()->pixel(19, 19)[3], 255);
    EXPECT_EQ(image.pixels()->pixel(21, 21)[3], 0);
}

TEST(DrawingContext, StrokedSegmentsWithRoundCapsAndClipping)
{
    auto ctx = DrawingContext::makeBitmap({170, 170}, false, 1);
    ctx->setLineWidth(4);
    ctx->setLineCap(LineCap::Round);
    ctx->setShouldAntialias(true);
    ctx->setStrokeColor(0.3f, 0.3f, 0.3f, 1);
    // Four separate segments, the last running out of the context.
    float points[][4] = {{10, 160, 50, 120}, {50, 120, 90, 90}, {90, 90, 130, 40}, {130, 40, 400, -100}};
    // The last segment ends at (400, -100), far outside the 170 x 170 bitmap, so drawing has to
    // clip it.
    for (auto& p : points) {
        ctx->moveTo(p[0], p[1]);
        ctx->lineTo(p[2], p[3]);
        ctx->strokePath();
    }
    auto bitmap = ctx->makeBitmapCopy();
    Box box = inkBox(*bitmap);
    // The round cap reaches half the line width beyond the first point.
    EXPECT_EQ(box.minX, 8);
    // The first point is at y 160 and the cap adds 2, so ink ends at 162. Row 161 is the last one
    // fully within that, and row 162 may catch a trace of antialiasing.
    EXPECT_GE(box.maxY, 161);
    EXPECT_LE(box.maxY, 162);
    // The midpoint of the second segment, well inside the 4-wide line and therefore fully opaque.
    // Its grey is 0.3 * 255 = 76.5.
    const std::uint8_t* mid = bitmap->pixel(70, 105);
    EXPECT_NEAR(mid[0], 77, 2);
    EXPECT_EQ(mid[3], 255);
}

TEST(DrawingContext, WithoutAntialiasingEdgesAreHard)
{
    auto ctx = DrawingContext::makeBitmap({40, 40}, false, 1);
    ctx->setShouldAntialias(false);
    ctx->setLineWidth(3);
    ctx->setStrokeColor(Color::whiteColor());
    ctx->moveTo(0, 0);
    // The slope of 33 in 40 crosses pixels at many different fractions, so antialiasing would
    // leave partial alpha somewhere along the line.
    ctx->lineTo(40, 33);
    ctx->strokePath();
    auto bitmap = ctx->makeBitmapCopy();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            int a = bitmap->pixel(x, y)[3];
            ASSERT_TRUE(a == 0 || a == 255) << x << ", " << y;
        }
}

TEST(DrawingContext, TextModesShareOneLayout)
{
    Font font = Font::named("GillSans-Bold", 10);
    EXPECT_TRUE(font.bold);
    Size measured = DrawingContext::measureText("AUTOFOCUS", font);
    EXPECT_GT(measured.width, 40);
    EXPECT_LT(measured.width, 100);
    // One point is one unit: 10-point text is about 12 units high.
    EXPECT_NEAR(measured.height, 12, 2);
    // The bundled faces lay text out the same on every machine, and the bold
    // name gives the bold face.
    EXPECT_NEAR(measured.width, 69, 1);
    EXPECT_NEAR(DrawingContext::measureText("AUTOFOCUS", Font::system(10)).width, 62, 1);

    // Each call gets a fresh 200 x 56 pixel context, so the three results differ only by mode and
    // line width.
    auto draw = [&](TextDrawingMode mode, float lineWidth) {
        auto ctx = DrawingContext::makeBitmap({100, 28}, false, 2);
        ctx->setTextDrawingMode(mode);
        ctx->setLineWidth(lineWidth);
        ctx->drawText("AUTOFOCUS", {0, 0, 100, 28}, font, Color::whiteColor(), TextAlignment::Center);
        return ctx->makeBitmapCopy();
    };
    auto filled = draw(TextDrawingMode::Fill, 1);
    auto stroked = draw(TextDrawingMode::Stroke, 0.5f);
    auto thick = draw(TextDrawingMode::Stroke, 4);
    Box f = inkBox(*filled, 128), s = inkBox(*stroked, 128), t = inkBox(*thick, 128);
    EXPECT_GT(f.count, 300);
    // The outline covers fewer pixels than the filled glyphs but sits in the
    // same place; a wider line grows it outward.
    EXPECT_LT(s.count, f.count);
    // Two pixels are one point at this scale.
    EXPECT_NEAR(s.minX, f.minX, 2);
    EXPECT_NEAR(s.maxX, f.maxX, 2);
    EXPECT_NEAR(s.minY, f.minY, 2);
    EXPECT_LT(t.minX, f.minX);
    EXPECT_GT(t.count, f.count);
    // Centred horizontally.
    EXPECT_NEAR(f.minX, filled->width() - 1 - f.maxX, 3);
}

TEST(DrawingContext, ShadowsDrawAtTheirOffset)
{
    auto ctx = DrawingContext::makeBitmap({60, 20}, false, 1);
    // The text is centred in the left 30 points and the shadow falls 20 further right. A narrow
    // letter keeps the two apart, so each colour can be found by itself.
    ctx->drawText("I", {0, 0, 30, 20}, Font::boldSystem(14), Color{1, 0, 0, 1}, TextAlignment::Center,
                  std::make_pair(Color{0, 0, 1, 1}, Size{20, 0}));
    Box red, blue;
    auto bitmap = ctx->makeBitmapCopy();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            const std::uint8_t* p = bitmap->pixel(x, y);
            // The same alpha limit for both colours picks the same edge of the glyph in each. If
            // either colour were missing, its minX would stay at 1 << 30 and the difference below
            // could not be 20.
            if (p[3] > 200 && p[0] > 200)
                red.minX = std::min(red.minX, x);
            if (p[3] > 200 && p[2] > 200)
                blue.minX = std::min(blue.minX, x);
        }
    EXPECT_EQ(blue.minX - red.minX, 20);
}

// Red on the left and blue on the right, both opaque, so a swap of the sides shows in a single
// channel.
std::shared_ptr<Bitmap> twoByOne()
{
    auto b = Bitmap::make(2, 1);
    std::uint8_t left[4] = {255, 0, 0, 255}, right[4] = {0, 0, 255, 255};
    std::copy_n(left, 4, b->pixel(0, 0));
    std::copy_n(right, 4, b->pixel(1, 0));
    return b;
}

TEST(DrawingContext, DrawImageKeepsStoredOrderExceptForMirroredOrientations)
{
    for (int o = 0; o < 8; ++o) {
        SCOPED_TRACE(o);
        auto ctx = DrawingContext::makeBitmap({20, 10}, false, 1);
        // The two pixels are stretched to 10 columns each. The checks read columns 1 and 18, far
        // from the middle, where scaling may blend the colours.
        ctx->drawImage(Image(twoByOne(), 1, Orientation(o)), {0, 0, 20, 10});
        auto bitmap = ctx->makeBitmapCopy();
        // Orientation values 4 to 7 swap left and right; 0 to 3 must draw the pixels as stored.
        bool turned = o >= 4;
        EXPECT_EQ(bitmap->pixel(1, 5)[0], turned ? 0 : 255);
        EXPECT_EQ(bitmap->pixel(18, 5)[2], turned ? 0 : 255);
    }
}

TEST(Crop, CutsStoredPixelsWithRounding)
{
    auto big = Bitmap::make(2592, 1936);
    // Marks the first and last pixels inside the cut: 648 + 1295 is the last column of a 1296-wide
    // rectangle starting at 648. An offset of one in either direction would lose a mark.
    big->pixel(648, 484)[0] = 7;
    big->pixel(648 + 1295, 484 + 967)[1] = 9;
    auto cut = crop(*big, {648, 484, 1296, 968});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width(), 1296);
    EXPECT_EQ(cut->height(), 968);
    EXPECT_EQ(cut->pixel(0, 0)[0], 7);
    EXPECT_EQ(cut->pixel(1295, 967)[1], 9);

    // 863.9 becomes 864. Truncating would give 863, and widening to whole pixels on both sides,
    // 100 to 965, would give 865.
    auto fractional = crop(*big, {100.4f, 0, 863.9f, 1936});
    ASSERT_TRUE(fractional);
    EXPECT_EQ(fractional->width(), 864);
    // Only the part inside the picture is kept: 2592 - 2500 = 92 by 1936 - 1900 = 36. A rectangle
    // wholly outside gives no bitmap at all.
    auto overhanging = crop(*big, {2500, 1900, 500, 500});
    ASSERT_TRUE(overhanging);
    EXPECT_EQ(overhanging->width(), 92);
    EXPECT_EQ(overhanging->height(), 36);
    EXPECT_FALSE(crop(*big, {3000, 0, 10, 10}));
}

// Gives each test a small bundle of its own: one picture in two densities, one in a single
// density, and a text file with a PNG name.
class BundleImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's
        // directories.
        dir = std::filesystem::temp_directory_path() / ("tonalix-images-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        writeSolid("Retake.png", 10, 8);
        writeSolid("Retake@2x.png", 20, 16);
        writeSolid("Plain.png", 5, 5);
        std::FILE* f = std::fopen((dir / "Broken.png").c_str(), "wb");
        std::fputs("not a png", f);
        std::fclose(f);
        foundation::Bundle::setMainPath(dir.string());
    }
    void TearDown() override
    {
        // The main path is shared by the whole process, so it is put back for later tests, and
        // before the directory it points to is deleted.
        foundation::Bundle::setMainPath(TONALIX_BUNDLE_DIR);
        std::filesystem::remove_all(dir);
    }
    // Half-transparent pixels expose a change of alpha form: premultiplied, the green of 200 would
    // be stored as about 100. A failed assertion ends only this helper, not the SetUp that called
    // it.
    void writeSolid(const char* name, int w, int h)
    {
        Bitmap b(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = b.pixel(x, y);
                p[0] = 10;
                p[1] = 200;
                p[2] = 30;
                p[3] = 128;
            }
        ASSERT_TRUE(writePng(b, (dir / name).string()));
    }
    std::filesystem::path dir;
};

TEST_F(BundleImages, LoadsByBaseNameAndPrefersTheDenserFile)
{
    Image dense = imageNamed("Retake", 2);
    ASSERT_FALSE(dense.isNull());
    EXPECT_EQ(dense.pixelWidth(), 20);
    EXPECT_EQ(dense.scale(), 2);
    // 20 x 16 pixels at scale 2 measure 10 x 8 points, the same as the single-density file, so
    // layout doesn't depend on which one is loaded.
    EXPECT_EQ(dense.size(), (Size{10, 8}));
    // Straight alpha survives the file.
    const std::uint8_t* p = dense.pixels()->pixel(3, 3);
    EXPECT_NEAR(p[1], 200, 1);
    EXPECT_EQ(p[3], 128);

    Image single = imageNamed("Retake", 1);
    EXPECT_EQ(single.pixelWidth(), 10);
    EXPECT_EQ(single.scale(), 1);
    Image plain = imageNamed("Plain", 2);
    EXPECT_EQ(plain.scale(), 1) << "no @2x file: the plain one at its own scale";
    EXPECT_EQ(plain.size(), (Size{5, 5}));

    // An absent file, an unreadable one and an empty name all give a null image.
    EXPECT_TRUE(imageNamed("Missing").isNull());
    EXPECT_TRUE(imageNamed("Broken").isNull());
    EXPECT_TRUE(imageNamed("").isNull());
    // A named pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo((dir / "Pipe.png").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a loader without this
    // check would hang the test instead of failing it.
    EXPECT_EQ(loadPng((dir / "Pipe.png").string()), nullptr);
    EXPECT_EQ(loadPng((dir / "Retake.png").string())->width(), 10);
}

} // namespace
} // namespace graphics
