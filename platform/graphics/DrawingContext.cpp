/*
 * Draws shapes, pictures and text into Cairo image surfaces and converts pixels between Cairo's
 * premultiplied words and the straight RGBA of Bitmap. A context scales its user space once, when
 * constructed, so callers work in points while the surface holds pixels. Text is drawn and
 * measured through Pango layouts that are built the same way under one lock. Two per-thread lists
 * work together: a stack of plain pointers to current contexts, and the owners of those opened by
 * ImageContext, where begin adds to both and end removes from both.
 */
#include "platform/graphics/DrawingContext.h"

#include "platform/foundation/Log.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace graphics {

namespace {

// Pango's font maps are not safe to share between threads; text is drawn
// mostly on the main thread, so one lock is enough.
std::mutex& textMutex()
{
    static std::mutex mutex;
    return mutex;
}

PangoFontMap* fontMap()
{
    // Built on first use and kept for the life of the process. The FreeType kind is asked for
    // first because the font configuration can only be set on a fontconfig-based map; if the
    // default map is used instead, the type check below decides whether it can take it.
    static PangoFontMap* map = [] {
        fonts::ensureLoaded();
        PangoFontMap* m = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!m)
            m = pango_cairo_font_map_new();
        if (PANGO_IS_FC_FONT_MAP(m) && fonts::configuration())
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m), fonts::configuration());
        // One point is one drawing unit.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(m), 72);
        return m;
    }();
    return map;
}

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};

// Callers hold textMutex, since the layout draws on the shared font map. The result is a single
// line; callers that wrap switch that off and set a width.
std::unique_ptr<PangoLayout, LayoutDeleter> makeLayout(cairo_t* cr, std::string_view text, const Font& font)
{
    PangoContext* context = pango_font_map_create_context(fontMap());
    pango_cairo_context_set_resolution(context, 72);
    // Picks up the transform and surface options of the target. Measuring passes null and lays out
    // without them.
    if (cr)
        pango_cairo_update_context(cr, context);
    PangoLayout* layout = pango_layout_new(context);
    // The layout keeps its own reference to the context.
    g_object_unref(context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in Pango units, 1024 to a drawing unit, and does not depend on the
    // resolution: size 12 becomes 12288.
    pango_font_description_set_absolute_size(desc, double(font.size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    pango_layout_set_single_paragraph_mode(layout, true);
    return std::unique_ptr<PangoLayout, LayoutDeleter>(layout);
}

// The stack does not own its contexts: whoever pushes one keeps it alive until it is off the
// stack.
std::vector<DrawingContext*>& contextStack()
{
    // Each thread draws into its own stack of current contexts.
    thread_local std::vector<DrawingContext*> stack;
    return stack;
}

// Owners of the open image contexts, innermost last. Growing the vector moves the owners and not
// the contexts, so the pointers held by the context stack stay valid.
thread_local std::vector<std::unique_ptr<DrawingContext>> t_imageContexts;

} // namespace

std::unique_ptr<DrawingContext> DrawingContext::makeBitmap(Size sizeInPoints, bool opaque, float scale)
{
    // Written as a negation so that NaN falls back to 1 as well as zero and negative scales.
    if (!(scale > 0))
        scale = 1;
    // The small slack absorbs float error before rounding up: a product of 100.0004 gives 100
    // pixels and not 101. An empty size ends up as one pixel.
    int w = std::max(1, int(std::ceil(sizeInPoints.width * scale - 1e-3f)));
    int h = std::max(1, int(std::ceil(sizeInPoints.height * scale - 1e-3f)));
    cairo_surface_t* surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
    // Cairo reports failure through the surface's status and not a null pointer. The 1 x 1
    // replacement still gives the caller a context; its size() remains the requested one, while
    // pixelWidth() and pixelHeight() tell the real extent.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        foundation::log("Could not make a %d x %d bitmap context.", w, h);
        cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    }
    auto context = std::unique_ptr<DrawingContext>(new DrawingContext(surface, sizeInPoints, scale));
    if (opaque)
        context->fillRect({0, 0, sizeInPoints.width, sizeInPoints.height}, Color::black());
    return context;
}

// Takes over the caller's reference to the surface, which the destructor releases. After the
// scaling one user unit is one point: at scale 2 a rectangle 10 wide covers 20 pixels.
DrawingContext::DrawingContext(cairo_surface_t* surface, Size size, float scale)
    : m_surface(surface), m_cr(cairo_create(surface)), m_size(size), m_scale(scale)
{
    cairo_scale(m_cr, scale, scale);
    cairo_set_line_width(m_cr, m_lineWidth);
}

DrawingContext::~DrawingContext()
{
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
}

int DrawingContext::pixelWidth() const { return cairo_image_surface_get_width(m_surface); }
int DrawingContext::pixelHeight() const { return cairo_image_surface_get_height(m_surface); }

void DrawingContext::saveState() { cairo_save(m_cr); }
void DrawingContext::restoreState()
{
    // Cairo brings back its own line width, so the member is read back to match. The colours and
    // the text mode live in members outside Cairo's state and keep their latest values.
    cairo_restore(m_cr);
    m_lineWidth = float(cairo_get_line_width(m_cr));
}
void DrawingContext::translate(float x, float y) { cairo_translate(m_cr, x, y); }
void DrawingContext::scaleBy(float sx, float sy) { cairo_scale(m_cr, sx, sy); }
void DrawingContext::concat(const AffineTransform& t)
{
    cairo_matrix_t m;
    // The order is Cairo's xx, yx, xy, yy, x0, y0, so x becomes a*x + c*y + tx. Later drawing goes
    // through t first and then through the transform that was already set.
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(m_cr, &m);
}
void DrawingContext::clipToRect(Rect rect)
{
    // A path still being built would otherwise become part of the clip. Clipping intersects with
    // the clip in force, so the area can only shrink until restoreState brings the earlier one
    // back.
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(m_cr);
}

void DrawingContext::setLineWidth(float width)
{
    m_lineWidth = width;
    cairo_set_line_width(m_cr, width);
}

void DrawingContext::setLineCap(LineCap cap)
{
    cairo_set_line_cap(m_cr, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                             : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
}

void DrawingContext::setShouldAntialias(bool antialias)
{
    cairo_set_antialias(m_cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void DrawingContext::setStrokeColor(Color color) { m_strokeColor = color; }
void DrawingContext::setFillColor(Color color) { m_fillColor = color; }

// Cairo has one source for strokes and fills alike, so the colour is set just before each
// operation.
void DrawingContext::applySource(Color c) { cairo_set_source_rgba(m_cr, c.red, c.green, c.blue, c.alpha); }

void DrawingContext::moveTo(float x, float y) { cairo_move_to(m_cr, x, y); }
void DrawingContext::lineTo(float x, float y) { cairo_line_to(m_cr, x, y); }
void DrawingContext::addRect(Rect r) { cairo_rectangle(m_cr, r.x, r.y, r.width, r.height); }
void DrawingContext::addEllipse(Rect r)
{
    if (r.isEmpty())
        return;
    // A unit circle is added under a transform that maps it to the rectangle. Cairo converts
    // points as they are added and does not save the path with the state, so the ellipse outlives
    // the restore, and a later stroke has an even line width because the stretch is gone by then.
    cairo_save(m_cr);
    cairo_translate(m_cr, r.x + r.width / 2, r.y + r.height / 2);
    cairo_scale(m_cr, r.width / 2, r.height / 2);
    // Without this, a line would join the current point to the start of the arc.
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(m_cr);
}
void DrawingContext::closePath() { cairo_close_path(m_cr); }

// Stroking consumes the path, as filling does in fillPath: to do both, build the path twice.
void DrawingContext::strokePath()
{
    applySource(m_strokeColor);
    cairo_stroke(m_cr);
}

void DrawingContext::fillPath()
{
    applySource(m_fillColor);
    cairo_fill(m_cr);
}

void DrawingContext::fillRect(Rect rect, Color color)
{
    // Discards any path the caller has begun, so that it is not filled too. The stored fill colour
    // is left alone.
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.x, rect.y, rect.width, rect.height);
    applySource(color);
    cairo_fill(m_cr);
}

void DrawingContext::clearRect(Rect rect)
{
    cairo_save(m_cr);
    // Clearing ignores the source colour and sets the pixels to zero; the restore below brings the
    // previous operator back.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

void DrawingContext::setTextDrawingMode(TextDrawingMode mode) { m_textMode = mode; }

void DrawingContext::drawText(std::string_view text, Rect rect, const Font& font, Color color,
                              TextAlignment alignment, std::optional<std::pair<Color, Size>> shadow, int maxLines)
{
    if (text.empty())
        return;
    // Held until the glyphs are rendered, because rendering uses the shared font map as well as
    // layout does.
    std::lock_guard lock(textMutex());
    auto layout = makeLayout(m_cr, text, font);
    if (maxLines > 1) {
        pango_layout_set_single_paragraph_mode(layout.get(), false);
        pango_layout_set_width(layout.get(), int(rect.width * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        // A negative height is a line count for each paragraph and not a length: -2 allows two
        // lines before the ellipsis.
        pango_layout_set_height(layout.get(), -maxLines);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        pango_layout_set_alignment(layout.get(), alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                                 : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                                     : PANGO_ALIGN_LEFT);
    }
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    float x = rect.x;
    // Pango has already aligned the wrapped lines within the width, so the block counts as wide as
    // the rect and is not shifted again, apart from the cut fraction: at width 100.5, centring
    // moves it by 0.25.
    if (maxLines > 1)
        logical.width = int(rect.width);
    if (alignment == TextAlignment::Center)
        x = rect.x + (rect.width - float(logical.width)) / 2;
    else if (alignment == TextAlignment::Right)
        x = rect.maxX() - float(logical.width);
    // A text 20 high in a rect at y 10 with height 50 starts at 25. Text taller than the rect
    // sticks out equally above and below.
    float y = rect.y + (rect.height - float(logical.height)) / 2;

    // One pass over the glyphs at an offset, in one colour for both fill and outline. Both passes
    // share the layout, so the shadow has exactly the shape of the text.
    auto render = [&](float ox, float oy, Color c) {
        cairo_save(m_cr);
        cairo_new_path(m_cr);
        cairo_move_to(m_cr, x + ox, y + oy);
        applySource(c);
        if (m_textMode == TextDrawingMode::Fill || m_textMode == TextDrawingMode::FillStroke) {
            pango_cairo_show_layout(m_cr, layout.get());
        }
        if (m_textMode == TextDrawingMode::Stroke || m_textMode == TextDrawingMode::FillStroke) {
            // The outline is placed at the current point, so the position is set again after a
            // possible fill.
            cairo_move_to(m_cr, x + ox, y + oy);
            pango_cairo_layout_path(m_cr, layout.get());
            cairo_set_line_width(m_cr, m_lineWidth);
            // Round joins avoid the long spikes that mitred joins make at sharp glyph corners.
            cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(m_cr);
        }
        cairo_restore(m_cr);
    };
    // Drawn first so that the text covers its shadow.
    if (shadow && shadow->first.alpha > 0)
        render(shadow->second.width, shadow->second.height, shadow->first);
    render(0, 0, color);
}

// Measures one line, line breaks included, in whole units. No target context is needed, so this
// works before anything is drawn.
Size DrawingContext::measureText(std::string_view text, const Font& font)
{
    std::lock_guard lock(textMutex());
    auto layout = makeLayout(nullptr, text, font);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return {float(logical.width), float(logical.height)};
}

Size DrawingContext::measureWrappedText(std::string_view text, const Font& font, float width, int maxLines)
{
    if (text.empty())
        return {0, 0};
    std::lock_guard lock(textMutex());
    auto layout = makeLayout(nullptr, text, font);
    pango_layout_set_single_paragraph_mode(layout.get(), false);
    pango_layout_set_width(layout.get(), int(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // The floor of one keeps the value negative and thus a line count; a maxLines of -3 would
    // otherwise turn into a positive height.
    pango_layout_set_height(layout.get(), -std::max(1, maxLines));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return {float(logical.width), float(logical.height)};
}

// Wraps straight RGBA as a premultiplied Cairo surface.
cairo_surface_t* surfaceFromBitmap(const Bitmap& pixels)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width(), pixels.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    // Cairo wants a flush before its pixels are touched directly and a dirty mark afterwards, or
    // it may work from stale content.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < pixels.height(); ++y) {
        const std::uint8_t* src = pixels.row(y);
        auto* dst = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < pixels.width(); ++x, src += 4) {
            std::uint32_t a = src[3];
            // Adding 127 rounds to the nearest value: 201 at alpha 128 gives 25728 / 255, which is
            // 101 here and would be 100 if cut off.
            std::uint32_t r = (src[0] * a + 127) / 255, g = (src[1] * a + 127) / 255, b = (src[2] * a + 127) / 255;
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}


namespace {

// The pixels reduced by whole factors into a Cairo surface: each pixel of
// the surface is the mean of an fx by fy block, reckoned on premultiplied
// values so transparent pixels do not bleed their colour. A large picture
// drawn small (a review copy of a still) then costs one pass over its
// pixels instead of the filter's many taps per pixel.
cairo_surface_t* reducedSurfaceFromBitmap(const Bitmap& pixels, int fx, int fy)
{
    // Columns and rows beyond a whole number of blocks are left out: 1003 pixels at factor 4 give
    // 250, and the last 3 are not read. Neither factor may exceed its side, or the surface would
    // be empty; drawPixels ensures this by dividing by at least 1.
    const int width = pixels.width() / fx, height = pixels.height() / fy;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint32_t count = std::uint32_t(fx * fy);
    // Totals for one output row: three colours weighted by alpha, then alpha. A pixel adds at most
    // 255 * 255 = 65025 to a 32-bit total, so a block of 256 by 256 pixels still fits.
    std::vector<std::uint32_t> sums(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = y * fy; row < (y + 1) * fy; ++row) {
            const std::uint8_t* src = pixels.row(row);
            for (int x = 0; x < width; ++x) {
                std::uint32_t* sum = &sums[std::size_t(x) * 4];
                for (int k = 0; k < fx; ++k, src += 4) {
                    const std::uint32_t alpha = src[3];
                    sum[0] += src[0] * alpha;
                    sum[1] += src[1] * alpha;
                    sum[2] += src[2] * alpha;
                    sum[3] += alpha;
                }
            }
        }
        auto* dst = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        // The colour totals carry an extra factor of 255 from the alpha weight, and the result is
        // already premultiplied. For a 2 by 2 block with one opaque pixel of red 200 and three
        // transparent ones, red is (51000 + 510) / 1020 = 50 and alpha is (255 + 2) / 4 = 64,
        // which is still about 200 when read as straight colour.
        const std::uint32_t colourDivisor = count * 255;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t* sum = &sums[std::size_t(x) * 4];
            const std::uint32_t r = (sum[0] + colourDivisor / 2) / colourDivisor;
            const std::uint32_t g = (sum[1] + colourDivisor / 2) / colourDivisor;
            const std::uint32_t b = (sum[2] + colourDivisor / 2) / colourDivisor;
            const std::uint32_t a = (sum[3] + count / 2) / count;
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace

void DrawingContext::drawPixels(const Bitmap& pixels, Rect rect)
{
    if (pixels.isEmpty() || rect.isEmpty())
        return;
    // How many device pixels the rectangle covers, whatever the current
    // transform: a picture that many times larger is first reduced by the
    // whole factor, the filter does the rest.
    double deviceWidth = rect.width, deviceHeight = 0, zero = 0, height = rect.height;
    cairo_user_to_device_distance(m_cr, &deviceWidth, &zero);
    double dx = 0;
    cairo_user_to_device_distance(m_cr, &dx, &height);
    // Each side went through the transform as a vector, and its length is taken here, so a rotated
    // or flipped context gives the same factors as an upright one.
    deviceWidth = std::hypot(deviceWidth, zero);
    deviceHeight = std::hypot(dx, height);
    // 3000 pixels over 700 device pixels give factor 4, so the filter only has to bring 750 down
    // to 700. A side under one device pixel keeps factor 1, which also avoids dividing by zero.
    const int fx = deviceWidth >= 1 ? std::max(1, int(pixels.width() / deviceWidth)) : 1;
    const int fy = deviceHeight >= 1 ? std::max(1, int(pixels.height() / deviceHeight)) : 1;
    // Both directions must shrink by at least two; a picture squeezed along one side only is left
    // to the filter.
    const bool reduce = fx >= 2 && fy >= 2;
    cairo_surface_t* source = reduce ? reducedSurfaceFromBitmap(pixels, fx, fy) : surfaceFromBitmap(pixels);
    const int sourceWidth = reduce ? pixels.width() / fx : pixels.width();
    const int sourceHeight = reduce ? pixels.height() / fy : pixels.height();
    cairo_save(m_cr);
    cairo_translate(m_cr, rect.x, rect.y);
    // User space now counts source pixels. Using the size of the surface actually drawn makes a
    // reduced picture fill the same rectangle as a full one.
    cairo_scale(m_cr, rect.width / sourceWidth, rect.height / sourceHeight);
    cairo_set_source_surface(m_cr, source, 0, 0);
    // Repeats the border pixels outwards, so that the filter does not blend transparency into the
    // picture's edges.
    cairo_pattern_set_extend(cairo_get_source(m_cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_GOOD);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, 0, 0, sourceWidth, sourceHeight);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_surface_destroy(source);
}

void DrawingContext::drawImage(const Image& image, Rect rect)
{
    if (image.isNull())
        return;
    // Relies on the mirrored orientations being numbered from UpMirrored upwards.
    if (int(image.orientation()) >= int(Orientation::UpMirrored)) {
        cairo_save(m_cr);
        // Turned by 180 degrees about the rectangle's centre.
        cairo_translate(m_cr, rect.x + rect.width / 2, rect.y + rect.height / 2);
        // Negating both axes is a half turn, and a rectangle centred on the origin lands on
        // itself.
        cairo_scale(m_cr, -1, -1);
        drawPixels(*image.pixels(), {-rect.width / 2, -rect.height / 2, rect.width, rect.height});
        cairo_restore(m_cr);
        return;
    }
    drawPixels(*image.pixels(), rect);
}

std::shared_ptr<Bitmap> bitmapFromCairo(const unsigned char* data, int width, int height, int stride)
{
    auto bitmap = Bitmap::make(width, height);
    for (int y = 0; y < height; ++y) {
        auto* src = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        std::uint8_t* dst = bitmap->row(y);
        for (int x = 0; x < width; ++x, dst += 4) {
            std::uint32_t p = src[x];
            std::uint32_t a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            // A fully transparent pixel has no colour to recover, and dividing by its alpha would
            // fail.
            if (a == 0) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
            } else {
                // Undoes the premultiplication with rounding: 101 at alpha 128 gives (25755 + 64)
                // / 128 = 201. The cap covers a component larger than its alpha, which would not
                // fit a byte.
                dst[0] = std::uint8_t(std::min<std::uint32_t>(255, (r * 255 + a / 2) / a));
                dst[1] = std::uint8_t(std::min<std::uint32_t>(255, (g * 255 + a / 2) / a));
                dst[2] = std::uint8_t(std::min<std::uint32_t>(255, (b * 255 + a / 2) / a));
                dst[3] = std::uint8_t(a);
            }
        }
    }
    return bitmap;
}

std::shared_ptr<Bitmap> DrawingContext::makeBitmapCopy() const
{
    // Finishes pending drawing so that the memory read below is up to date.
    cairo_surface_flush(m_surface);
    auto bitmap = bitmapFromCairo(cairo_image_surface_get_data(m_surface), pixelWidth(), pixelHeight(),
                                  cairo_image_surface_get_stride(m_surface));
    if (cairo_image_surface_get_format(m_surface) == CAIRO_FORMAT_RGB24) {
        // The unused byte of an opaque surface is not alpha.
        for (int y = 0; y < bitmap->height(); ++y) {
            auto* src = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(m_surface)
                                                                + std::size_t(y) * std::size_t(cairo_image_surface_get_stride(m_surface)));
            for (int x = 0; x < bitmap->width(); ++x) {
                std::uint8_t* d = bitmap->pixel(x, y);
                // Colour in this format is not premultiplied, so it is copied afresh from the
                // surface, replacing what the conversion above made by dividing by the unused
                // byte.
                d[0] = std::uint8_t(src[x] >> 16);
                d[1] = std::uint8_t(src[x] >> 8);
                d[2] = std::uint8_t(src[x]);
                d[3] = 255;
            }
        }
    }
    return bitmap;
}

Image DrawingContext::makeImage() const { return Image(makeBitmapCopy(), m_scale, Orientation::Up); }

// Null when nothing has been pushed on this thread, so code that draws has to check.
DrawingContext* currentContext()
{
    auto& stack = contextStack();
    return stack.empty() ? nullptr : stack.back();
}

void pushContext(DrawingContext* context) { contextStack().push_back(context); }

void popContext()
{
    auto& stack = contextStack();
    if (!stack.empty())
        stack.pop_back();
}

namespace ImageContext {

void begin(Size sizeInPoints, bool opaque, float scale)
{
    // The owner is stored first, and the stack then borrows its pointer. Contexts nest: the newest
    // is current until its end().
    t_imageContexts.push_back(DrawingContext::makeBitmap(sizeInPoints, opaque, scale));
    pushContext(t_imageContexts.back().get());
}

Image imageFromCurrentContext()
{
    if (t_imageContexts.empty())
        return {};
    // Takes the innermost image context, even if another context has been pushed on top of it
    // since. The pixels are copied, so drawing can go on afterwards.
    return t_imageContexts.back()->makeImage();
}

void end()
{
    if (t_imageContexts.empty())
        return;
    auto& stack = contextStack();
    // Removed by pointer and not by popping the top, so a context pushed after begin() stays
    // current. This comes before the owner goes, since destroying it would leave a dangling
    // pointer on the stack.
    std::erase(stack, t_imageContexts.back().get());
    t_imageContexts.pop_back();
}

} // namespace ImageContext

} // namespace graphics
