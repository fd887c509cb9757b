#pragma once

// A Cairo drawing context over a bitmap, in points with the origin at the top
// left and y down. Bitmap contexts (ImageContext) are what the review copy,
// the save resize and the curve line draw into; views draw their content
// (labels, buttons, the tab bar) through one as well. Main thread unless a
// context is made and used on one other thread only.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace graphics {

enum class LineCap { Butt, Round, Square };
enum class TextDrawingMode { Fill, Stroke, FillStroke };
enum class TextAlignment { Left, Center, Right };

class DrawingContext {
public:
    // A transparent (or, when opaque, black) context of sizeInPoints x scale
    // pixels, each side rounded up to a whole pixel and at least one.
    static std::unique_ptr<DrawingContext> makeBitmap(Size sizeInPoints, bool opaque, float scale);
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    Size size() const { return m_size; }
    float scale() const { return m_scale; }
    int pixelWidth() const;
    int pixelHeight() const;

    void saveState();
    void restoreState();
    void translate(float x, float y);
    void scaleBy(float sx, float sy);
    void concat(const AffineTransform& t);
    void clipToRect(Rect rect);

    void setLineWidth(float width);
    float lineWidth() const { return m_lineWidth; }
    void setLineCap(LineCap cap);
    void setShouldAntialias(bool antialias);
    void setStrokeColor(Color color);
    void setStrokeColor(float r, float g, float b, float a) { setStrokeColor(Color{r, g, b, a}); }
    void setFillColor(Color color);

    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void addRect(Rect rect);
    void addEllipse(Rect rect);
    void closePath();
    void strokePath();
    void fillPath();
    void fillRect(Rect rect, Color color);
    void clearRect(Rect rect);

    // How text drawn next renders its glyphs: filled with the fill colour,
    // outlined with the stroke colour and the current line width, or both.
    // The layout is the same in every mode.
    void setTextDrawingMode(TextDrawingMode mode);
    TextDrawingMode textDrawingMode() const { return m_textMode; }
    // Text in rect, vertically centred, aligned horizontally: one line, or up
    // to maxLines wrapped at words to the rect's width.
    // Fill mode uses `color`; stroke mode strokes with `color` too, so a
    // caller that wants distinct colours sets them per call. A shadow colour
    // with alpha > 0 draws the glyphs once more at the offset first.
    void drawText(std::string_view text, Rect rect, const Font& font, Color color, TextAlignment alignment,
                  std::optional<std::pair<Color, Size>> shadow = std::nullopt, int maxLines = 1);
    static Size measureText(std::string_view text, const Font& font);
    // The size of the text wrapped at words to `width`, in at most maxLines
    // lines, as drawText lays it out.
    static Size measureWrappedText(std::string_view text, const Font& font, float width, int maxLines);

    // The image's stored pixels stretched to fill rect: in stored order for
    // orientations 0 to 3, turned by 180 degrees for the mirrored ones (4 to
    // 7), which is what review copies rely on.
    void drawImage(const Image& image, Rect rect);
    // The stored pixels in stored order, orientation ignored, stretched.
    void drawPixels(const Bitmap& pixels, Rect rect);

    // The context's pixels as straight-alpha RGBA.
    std::shared_ptr<Bitmap> makeBitmapCopy() const;
    // An image of the pixels with the context's scale, orientation up.
    Image makeImage() const;

    cairo_t* cairo() const { return m_cr; }

private:
    DrawingContext(cairo_surface_t* surface, Size size, float scale);
    void applySource(Color color);

    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    Size m_size;
    float m_scale = 1;
    float m_lineWidth = 1;
    Color m_strokeColor = Color::black();
    Color m_fillColor = Color::black();
    TextDrawingMode m_textMode = TextDrawingMode::Fill;
};

// The current-context stack of the main thread: image contexts and view
// drawing push onto it, so code that draws (a label's text hook) finds the
// context with currentContext().
DrawingContext* currentContext();
void pushContext(DrawingContext* context);
void popContext();

// Begins a bitmap context and makes it current; end() closes it.
namespace ImageContext {
void begin(Size sizeInPoints, bool opaque, float scale);
// The current image context's pixels so far, at its scale, orientation up.
// A null image when no image context is open.
Image imageFromCurrentContext();
void end();
} // namespace ImageContext

// Converts a premultiplied Cairo ARGB32 buffer to straight RGBA.
std::shared_ptr<Bitmap> bitmapFromCairo(const unsigned char* data, int width, int height, int stride);
// The other way: a new Cairo ARGB32 surface holding the pixels premultiplied.
// The caller destroys it; check its status, as for any Cairo surface.
cairo_surface_t* surfaceFromBitmap(const Bitmap& pixels);

} // namespace graphics
