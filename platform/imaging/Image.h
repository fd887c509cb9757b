#pragma once

// A filter image: an immutable recipe with an extent. It is a source (a
// camera frame's BGRA8 pixel buffer, an RGBA8 bitmap or RGBA float pixels)
// plus steps (per-pixel filter steps and affine transforms). Nothing is
// computed until a RenderContext renders it. Images are shared as ImageRef
// across threads; identity matters (the effect chain hands back the very
// input when no step applies).
//
// Coordinates: the extent's origin is the source's first row and column, y
// grows downwards, one unit per source pixel.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"
#include "platform/imaging/PixelStep.h"

#include <memory>
#include <vector>

namespace media { class PixelBuffer; }

namespace imaging {

class Image;
using ImageRef = std::shared_ptr<const Image>;

// Straight-alpha RGBA float pixels, rows top to bottom without padding.
struct FloatPixels {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // width * height * 4

    const float* pixel(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};

class Image : public std::enable_shared_from_this<Image> {
public:
    enum class Kind { PixelBufferSource, BitmapSource, FloatSource, Transform, Step };

    // The buffer is read when the image is rendered; the caller keeps it
    // locked from here to the end of the render. nullptr for no buffer.
    static ImageRef fromPixelBuffer(std::shared_ptr<media::PixelBuffer> buffer);
    // The bitmap's pixels; extent = its pixel size. nullptr for no bitmap.
    static ImageRef fromBitmap(std::shared_ptr<const graphics::Bitmap> bitmap);
    static ImageRef fromFloatPixels(std::shared_ptr<const FloatPixels> pixels);

    // This image mapped through the transform (a scale about the origin
    // turns a W x H image into (W*sx) x (H*sy) with its extent at the
    // origin). Resampling is the renderer's: an area average when shrinking,
    // bilinear otherwise.
    ImageRef transformed(const graphics::AffineTransform& transform) const;

    // A per-pixel step over this image; the extent stays the same.
    ImageRef applyingStep(PixelStep step) const;

    graphics::Rect extent() const { return m_extent; }
    Kind kind() const { return m_kind; }

    // The recipe, for the renderer and for tests that inspect a chain.
    const ImageRef& input() const { return m_input; }                 // Transform and Step
    const PixelStep* step() const { return m_kind == Kind::Step ? &m_step : nullptr; }
    const graphics::AffineTransform& transform() const { return m_transform; }
    const std::shared_ptr<media::PixelBuffer>& pixelBuffer() const { return m_pixelBuffer; }
    const std::shared_ptr<const graphics::Bitmap>& bitmap() const { return m_bitmap; }
    const std::shared_ptr<const FloatPixels>& floatPixels() const { return m_floatPixels; }

    // Use the factories; public only for std::make_shared.
    struct Private {};
    Image(Private, Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
    graphics::Rect m_extent;
    ImageRef m_input;
    PixelStep m_step;
    graphics::AffineTransform m_transform;
    std::shared_ptr<media::PixelBuffer> m_pixelBuffer;
    std::shared_ptr<const graphics::Bitmap> m_bitmap;
    std::shared_ptr<const FloatPixels> m_floatPixels;
};

} // namespace imaging
