// One frame of the test camera's scene through the effect chain with every
// look, laid out as a contact sheet in the build folder's artefacts
// (artefacts/test-scene-looks.png), so the looks can be judged by eye on
// something that reads like a photograph.

#include "settings/SettingsTree.h"
#include "effects/EffectChain.h"
#include "platform/camera/TestScene.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/imaging/RenderContext.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 480, kHeight = 640;  // the upright live frame
constexpr unsigned kLookIndices = 8;        // no look, then the seven looks
// The gutter surrounds every tile, and the caption strip lies above its picture; all are in
// pixels.
constexpr int kColumns = 4, kGutter = 16, kCaption = 28;

std::shared_ptr<graphics::Bitmap> sceneFrame()
{
    auto scene = camera::TestScene::forSize(kWidth, kHeight, camera::TestScene::Framing::Landscape);
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    scene->drawFrame(bgra.data(), std::size_t(kWidth) * 4, 0);
    auto rgba = graphics::Bitmap::make(kWidth, kHeight);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        // The scene is drawn as BGRA and Bitmap holds RGBA, so red and blue change places. Alpha
        // is set to opaque whatever the scene wrote.
        rgba->data()[i] = bgra[i + 2];
        rgba->data()[i + 1] = bgra[i + 1];
        rgba->data()[i + 2] = bgra[i];
        rgba->data()[i + 3] = 0xff;
    }
    return rgba;
}

// Mean absolute difference per colour channel, on the 0 to 255 scale and without alpha. A
// difference of 6 in one channel of every pixel gives 2. Both bitmaps must have the same size, as
// only the bounds of a are used.
double meanDifference(const graphics::Bitmap& a, const graphics::Bitmap& b)
{
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c)
                total += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
    return total / (3.0 * a.width() * a.height());
}

TEST(SceneLooksTest, TheSceneThroughEachLookMakesAContactSheet)
{
    auto frame = sceneFrame();
    auto source = imaging::Image::fromBitmap(frame);
    auto context = imaging::RenderContext::create({.softwareRenderer = true});
    std::vector<std::shared_ptr<graphics::Bitmap>> tiles;
    for (unsigned look = 0; look < kLookIndices; ++look) {
        // The defaults are read again for every look, so the tiles differ in MatrixIndex alone.
        auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
        ASSERT_TRUE(root);
        SettingsTree settings(root);
        settings.parameters().setUnsigned("MatrixIndex", look);
        auto pixels = context->createImage(effects::applyEffect(source, settings), {0, 0, kWidth, kHeight});
        ASSERT_TRUE(pixels) << "look " << look;
        tiles.push_back(pixels);
    }
    EXPECT_EQ(meanDifference(*tiles[0], *frame), 0) << "with no look the frame is untouched";
    // Compares each pair once, 28 in all for eight tiles. A mean above 3 requires looks that
    // differ visibly, not just by rounding.
    for (unsigned a = 0; a < kLookIndices; ++a)
        for (unsigned b = a + 1; b < kLookIndices; ++b)
            EXPECT_GT(meanDifference(*tiles[a], *tiles[b]), 3) << "looks " << a << " and " << b;

    // Rounds up so that a last row which is only partly filled still gets its space: (8 + 4 - 1) /
    // 4 = 2.
    const int rows = (kLookIndices + kColumns - 1) / kColumns;
    // With the present constants the sheet is 4 * 496 + 16 = 2000 wide and 2 * 684 + 16 = 1384
    // high.
    const int sheetWidth = kColumns * (kWidth + kGutter) + kGutter;
    const int sheetHeight = rows * (kHeight + kCaption + kGutter) + kGutter;
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sheetWidth, sheetHeight);
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.08, 0.09, 0.11);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 18);
    for (unsigned look = 0; look < kLookIndices; ++look) {
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
        unsigned char* data = cairo_image_surface_get_data(tile);
        // Cairo decides the length of a row and may pad it, so rows are found through the stride
        // and not through the width.
        const int stride = cairo_image_surface_get_stride(tile);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = tiles[look]->pixel(x, y);
                // RGB24 stores a pixel in a native 32-bit word with red in bits 16 to 23 and blue
                // lowest; the top byte is unused. Building the word by shifts works for either
                // byte order.
                row[x] = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
            }
        }
        // The pixels were written behind cairo's back, so it must be told before the tile is used
        // as a source.
        cairo_surface_mark_dirty(tile);
        // Look 5 falls in column 1, row 1: left is 16 + 496 = 512 and top is 16 + 684 = 700, with
        // the picture starting at 728 under its caption.
        const double left = kGutter + int(look % kColumns) * (kWidth + kGutter);
        const double top = kGutter + int(look / kColumns) * (kHeight + kCaption + kGutter);
        cairo_set_source_surface(cr, tile, left, top + kCaption);
        cairo_paint(cr);
        // Gives up only this reference; the context keeps its own for as long as the tile is its
        // source.
        cairo_surface_destroy(tile);
        const std::string caption = look == 0 ? "MatrixIndex 0 (no look)" : "MatrixIndex " + std::to_string(look);
        // The tile is still the source at this point, so without a new colour the caption would be
        // painted with it.
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
        cairo_move_to(cr, left, top + kCaption - 8);
        cairo_show_text(cr, caption.c_str());
    }
    cairo_destroy(cr);
    const fs::path artefacts = fs::path(TONALIX_BUILD_DIR) / "artefacts";
    fs::create_directories(artefacts);
    const fs::path file = artefacts / "test-scene-looks.png";
    EXPECT_EQ(cairo_surface_write_to_png(sheet, file.c_str()), CAIRO_STATUS_SUCCESS) << file;
    // The sheet has to live until the PNG has been written, so it is released after the context
    // and the write.
    cairo_surface_destroy(sheet);
    // Puts the path of the sheet into GoogleTest's report, where it can be found without knowing
    // the build folder.
    RecordProperty("contact_sheet", file.string());
}

} // namespace
