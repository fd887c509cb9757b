// Build-time generator of the eight look buttons of the effect panel.
//
// Each button is a round thumbnail of one sample picture, drawn here, sent
// through the real effect chain with that look selected and every other
// parameter neutral, so a button shows exactly what its look does. Two
// forms per look: "MatrixN" (the selected look: full colour, accent ring)
// and "MatrixNOff" (dimmed, thin ring), each at 1x and 2x.
//
// Usage: tonalix_lookthumbs OUTPUT_DIR

#include "settings/SettingsTree.h"
#include "effects/EffectChain.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imaging/RenderContext.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Side of the square button in points: 51 pixels at 1x and 102 at 2x.
constexpr int kButtonPoints = 51;
constexpr unsigned kLookCount = 8;
constexpr double kAccent[3] = {1.0, 178 / 255.0, 26 / 255.0};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Returns a square surface that starts fully transparent and is released through its deleter.
Surface makeSurface(int size)
{
    return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), &cairo_surface_destroy);
}

// A small colourful landscape in a unit square: sky, sun, hills, water and
// a red flower, so every look (warm, cool, grey from one channel, negative)
// changes something visible.
void drawSampleScene(cairo_t* cr, double size)
{
    cairo_save(cr);
    // From here on coordinates and line widths are fractions of the side, with y growing
    // downwards. The stem width of 0.03 is about 1.5 pixels on a 51-pixel surface.
    cairo_scale(cr, size, size);

    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 0.6);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.10, 0.32, 0.78);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.62, 0.85, 0.98);
    // Fills the entire square, not just the sky, which is what makes the scene opaque as
    // bitmapFromSurface requires. Below the gradient's end at 0.6 its last colour simply
    // continues.
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_set_source(cr, sky);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this only gives up the local one.
    cairo_pattern_destroy(sky);

    cairo_arc(cr, 0.68, 0.30, 0.14, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1.0, 0.78, 0.15);
    cairo_fill(cr);

    cairo_move_to(cr, 0, 0.62);
    cairo_curve_to(cr, 0.25, 0.42, 0.45, 0.45, 0.62, 0.58);
    cairo_curve_to(cr, 0.78, 0.50, 0.90, 0.52, 1, 0.56);
    cairo_line_to(cr, 1, 1);
    cairo_line_to(cr, 0, 1);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.20, 0.62, 0.22);
    cairo_fill(cr);

    // Shapes are painted back to front; this strip covers the lower part of the hills.
    cairo_rectangle(cr, 0, 0.80, 1, 0.20);
    cairo_set_source_rgb(cr, 0.08, 0.45, 0.70);
    cairo_fill(cr);

    cairo_set_source_rgb(cr, 0.12, 0.40, 0.10);
    cairo_set_line_width(cr, 0.03);
    cairo_move_to(cr, 0.30, 0.80);
    cairo_line_to(cr, 0.30, 0.62);
    cairo_stroke(cr);
    for (int petal = 0; petal < 5; ++petal) {
        // Petals sit 72 degrees apart on a circle of radius 0.065, the first at (0.365, 0.56).
        // Filling clears the path, so no line joins one petal to the next.
        double angle = petal * 2 * M_PI / 5;
        cairo_arc(cr, 0.30 + 0.065 * std::cos(angle), 0.56 + 0.065 * std::sin(angle), 0.055, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, 0.90, 0.12, 0.22);
        cairo_fill(cr);
    }
    cairo_arc(cr, 0.30, 0.56, 0.04, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1.0, 0.92, 0.55);
    cairo_fill(cr);

    cairo_restore(cr);
}

// Cairo keeps premultiplied native-endian ARGB; the scene is opaque, so
// only the byte order changes.
std::shared_ptr<graphics::Bitmap> bitmapFromSurface(cairo_surface_t* surface)
{
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    auto bitmap = graphics::Bitmap::make(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride, since cairo may pad them beyond four bytes per pixel.
        auto* in = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* out = bitmap->pixel(x, y);
            // Shifting the whole 32-bit value works on either byte order: 0xff1a52c7 becomes the
            // bytes 1a, 52, c7, ff.
            out[0] = std::uint8_t(in[x] >> 16);
            out[1] = std::uint8_t(in[x] >> 8);
            out[2] = std::uint8_t(in[x]);
            out[3] = 0xff;
        }
    }
    return bitmap;
}

Surface surfaceFromBitmap(const graphics::Bitmap& bitmap)
{
    // RGB24 ignores the top byte of each pixel, so any alpha in the rendered look is dropped and
    // the picture paints as opaque.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width(), bitmap.height()),
                    &cairo_surface_destroy);
    int stride = cairo_image_surface_get_stride(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint8_t* in = bitmap.pixel(x, y);
            out[x] = std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
        }
    }
    // Tells cairo that the pixels were changed behind its back, so it does not use stale cached
    // content.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Every effect parameter neutral except the look; the variant looks use
// their first variant.
std::shared_ptr<plist::Dictionary> lookSettings(unsigned look)
{
    auto curve = plist::Dictionary::make();
    // Equal X and Y values put all five points on the diagonal, such as (0.25, 0.25), so the curve
    // maps each level to itself. The keys count from 1, X1 to X5 and Y1 to Y5.
    const float identity[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        curve->set("X" + std::to_string(i + 1), identity[i]);
        curve->set("Y" + std::to_string(i + 1), identity[i]);
    }
    auto parameters = plist::Dictionary::make();
    parameters->set("Saturation", 1.0f);
    parameters->set("Contrast", 1.0f);
    parameters->set("Brightness", 0.0f);
    parameters->set("Temperature", 6500.0f);
    parameters->set("VignetteIntensity", 0.0f);
    parameters->set("VignetteRadius", 1.0f);
    parameters->set("Curve", curve);
    parameters->set("MatrixIndex", look);
    parameters->set("XProIndex", 0u);
    parameters->set("BWIndex", 0u);
    auto root = plist::Dictionary::make();
    root->set("Parameters", parameters);
    return root;
}

enum class ButtonForm { Selected, Off };

// Clips the look to a circle, dims it for the Off form, then strokes the ring and writes the PNG.
// The look must already be kButtonPoints * scale pixels on each side, because it is painted
// without scaling. Returns false after reporting a failed write.
bool writeButton(const graphics::Bitmap& look, int scale, ButtonForm form, const std::string& path)
{
    int size = kButtonPoints * scale;
    Surface surface = makeSurface(size);
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    // The inset leaves room for the ring, which is stroked half inside and half outside the
    // radius. At 1x the radius is 25.5 - 1.5 = 24, and the 2.5-wide ring reaches 25.25, just
    // within the edge.
    double centre = size / 2.0, radius = size / 2.0 - 1.5 * scale;

    cairo_arc(cr.get(), centre, centre, radius, 0, 2 * M_PI);
    // Saved before clipping so that the restore lifts the clip; otherwise the outer half of the
    // ring would be cut off.
    cairo_save(cr.get());
    cairo_clip(cr.get());
    Surface picture = surfaceFromBitmap(look);
    cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
    cairo_paint(cr.get());
    if (form == ButtonForm::Off) {
        // A dark layer at 0.32 opacity keeps 68% of the picture. A red channel of 1.0 ends at 0.68
        // + 0.32 * 0.08, about 0.71.
        cairo_set_source_rgba(cr.get(), 0.08, 0.09, 0.11, 0.32);
        cairo_paint(cr.get());
    }
    cairo_restore(cr.get());

    if (form == ButtonForm::Selected) {
        cairo_set_source_rgb(cr.get(), kAccent[0], kAccent[1], kAccent[2]);
        cairo_set_line_width(cr.get(), 2.5 * scale);
    } else {
        cairo_set_source_rgba(cr.get(), 1, 1, 1, 0.4);
        cairo_set_line_width(cr.get(), 1.0 * scale);
    }
    // The circle has to be drawn again because clipping consumed the first path.
    cairo_arc(cr.get(), centre, centre, radius, 0, 2 * M_PI);
    cairo_stroke(cr.get());

    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "tonalix_lookthumbs: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, while a failed render or write exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // The directory must already exist, as nothing here creates it.
    const std::string outputDir = argv[1];
    auto context = imaging::RenderContext::create({.softwareRenderer = true});

    // The scene is redrawn for each scale instead of being enlarged, so the 2x buttons carry real
    // detail. Two scales, eight looks and two forms give 32 files.
    for (int scale : {1, 2}) {
        int size = kButtonPoints * scale;
        Surface scene = makeSurface(size);
        {
            // The inner scope ends this context before the surface is read.
            Context cr(cairo_create(scene.get()), &cairo_destroy);
            drawSampleScene(cr.get(), size);
        }
        imaging::ImageRef source = imaging::Image::fromBitmap(bitmapFromSurface(scene.get()));
        const std::string suffix = scale == 1 ? ".png" : "@2x.png";

        for (unsigned look = 0; look < kLookCount; ++look) {
            // Each look gets new settings, while the source image is shared by all looks of one
            // scale.
            SettingsTree settings(lookSettings(look));
            imaging::ImageRef effected = effects::applyEffect(source, settings);
            auto pixels = context->createImage(effected, {0, 0, float(size), float(size)});
            if (!pixels) {
                std::fprintf(stderr, "tonalix_lookthumbs: look %u did not render\n", look);
                return 1;
            }
            const std::string base = outputDir + "/Matrix" + std::to_string(look);
            // The first failure stops the run with a nonzero exit; files already written stay in
            // place.
            if (!writeButton(*pixels, scale, ButtonForm::Selected, base + suffix)
                || !writeButton(*pixels, scale, ButtonForm::Off, base + "Off" + suffix))
                return 1;
        }
    }
    return 0;
}
