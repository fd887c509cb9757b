/*
 * Builds the nodes of an image recipe. The three factories wrap a source as a leaf with its extent
 * at the origin; transformed() and applyingStep() add a node that points back to the image they
 * were called on. A node gets its extent when it is made, so sizes are known before rendering.
 */
#include "platform/imaging/Image.h"

#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// Bounding box of the mapped corners, as a rotation or flip can make any corner the smallest.
// Scaling x by -1 turns x 0..100 into -100..0, so minX is -100 and the width 100.
graphics::Rect transformedRect(const graphics::AffineTransform& t, const graphics::Rect& r)
{
    graphics::Point corners[] = {t.apply({r.x, r.y}), t.apply({r.maxX(), r.y}), t.apply({r.x, r.maxY()}),
                                 t.apply({r.maxX(), r.maxY()})};
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

} // namespace

ImageRef Image::fromPixelBuffer(std::shared_ptr<media::PixelBuffer> buffer)
{
    if (!buffer)
        return nullptr;
    auto image = std::make_shared<Image>(Private{}, Kind::PixelBufferSource);
    // The size is read first because the move below empties the pointer.
    image->m_extent = {0, 0, float(buffer->width()), float(buffer->height())};
    image->m_pixelBuffer = std::move(buffer);
    return image;
}

ImageRef Image::fromBitmap(std::shared_ptr<const graphics::Bitmap> bitmap)
{
    if (!bitmap)
        return nullptr;
    auto image = std::make_shared<Image>(Private{}, Kind::BitmapSource);
    image->m_extent = {0, 0, float(bitmap->width()), float(bitmap->height())};
    image->m_bitmap = std::move(bitmap);
    return image;
}

ImageRef Image::fromFloatPixels(std::shared_ptr<const FloatPixels> pixels)
{
    if (!pixels)
        return nullptr;
    auto image = std::make_shared<Image>(Private{}, Kind::FloatSource);
    image->m_extent = {0, 0, float(pixels->width), float(pixels->height)};
    image->m_floatPixels = std::move(pixels);
    return image;
}

ImageRef Image::transformed(const graphics::AffineTransform& transform) const
{
    auto image = std::make_shared<Image>(Private{}, Kind::Transform);
    // Keeps this image, and through it the whole chain, alive. Throws std::bad_weak_ptr if no
    // shared_ptr owns it.
    image->m_input = shared_from_this();
    image->m_transform = transform;
    image->m_extent = transformedRect(transform, m_extent);
    return image;
}

ImageRef Image::applyingStep(PixelStep step) const
{
    auto image = std::make_shared<Image>(Private{}, Kind::Step);
    image->m_input = shared_from_this();
    image->m_step = std::move(step);
    image->m_extent = m_extent;
    return image;
}

} // namespace imaging
