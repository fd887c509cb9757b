#pragma once

// Renders image recipes into pixels. All per-pixel steps of a recipe run
// fused in one pass over row bands: each pixel is read once (8-bit or float),
// every step runs in float32 SIMD registers, and the result is written once.
// The hardware kind spreads the bands over a persistent process-wide thread
// pool; the software kind renders on the calling thread. Both give the same
// pixels.
//
// Any thread may render with a context; renders on one context take turns.
// outputImageMaximumSize() and its setter may be called from any thread at
// any time, also while the context renders.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"
#include "platform/imaging/Image.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace media { class PixelBuffer; }

namespace imaging {

struct RenderOptions {
    bool softwareRenderer = false;
    // The largest output, in whole pixels per side: large enough by default
    // for a 48-megapixel still in either orientation.
    graphics::Size outputImageMaximumSize{16384, 16384};
};

class RenderContext {
public:
    static std::unique_ptr<RenderContext> create(RenderOptions options = {});
    ~RenderContext();

    bool isSoftware() const { return m_options.softwareRenderer; }

    // Writes the part `bounds` of the image (image coordinates) into the
    // buffer's rectangle of the same size starting at its first row and
    // column, as BGRA8; the rest of the buffer keeps its pixels. Fractional
    // sizes are rounded to the nearest pixel and clipped to the buffer. The
    // image may read the very buffer being written: the result is as if
    // the whole source had been read first. The buffer must be locked.
    // False, with the buffer untouched, when there is nothing to render or
    // the rectangle written (or an image the recipe needs on the way) is
    // larger than outputImageMaximumSize().
    bool render(const ImageRef& image, media::PixelBuffer& buffer, graphics::Rect bounds);

    // A new RGBA8 bitmap of the part `rect` of the image (sizes rounded to
    // the nearest pixel); nullptr for an empty rectangle, no image, or a
    // size above outputImageMaximumSize().
    std::shared_ptr<graphics::Bitmap> createImage(const ImageRef& image, graphics::Rect rect);

    // The part `rect` as unclamped RGBA float pixels (tests, tools).
    std::shared_ptr<FloatPixels> createFloatImage(const ImageRef& image, graphics::Rect rect);

    // The largest image this renderer produces, in pixels. The setter rounds
    // down to whole pixels; a side below one pixel renders nothing.
    graphics::Size outputImageMaximumSize() const;
    void setOutputImageMaximumSize(graphics::Size size);

    struct Scratch;

private:
    explicit RenderContext(RenderOptions options);

    // Fits whole pixels: no size that exceeds the limit passes by rounding.
    bool fitsLimit(int width, int height) const;

    RenderOptions m_options;
    std::atomic<graphics::Size> m_maximumSize;
    std::mutex m_mutex;  // one render at a time; guards the scratch memory
    std::unique_ptr<Scratch> m_scratch;
};

} // namespace imaging
