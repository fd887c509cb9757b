/*
 * Holds the picture under review and makes bitmaps from it. An entry starts in fromStill or
 * fromLibrary, and from then on a non-null still is what sends the size, review and full-size code
 * down the camera path instead of the library one. The review path fits the entry into a box,
 * draws it small, runs the effects on that small copy and takes the histogram from the result. The
 * full-size path copies the stored pixels out in RGBA order. Pixels of a still are read between a
 * lock and an unlock of its buffer.
 */
#include "screen/ImageEntry.h"

#include "effects/EffectChain.h"
#include "effects/Histogram.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <cmath>

namespace {

// The same object, whose last holder lets it go on a worker when that
// holder is the main thread: the pages of a still go back to the system
// without stalling the screen.
template <typename T>
std::shared_ptr<T> releasedOffMainThread(std::shared_ptr<T> owner)
{
    if (!owner)
        return owner;
    // Taken before the move below: function arguments have no fixed order of evaluation, so
    // calling owner.get() inside the return could find owner already emptied.
    T* object = owner.get();
    // The new pointer's deleter frees nothing itself; it holds the original owner and drops that
    // one reference. Moving the owner on into the queued block means the main thread keeps no
    // reference that could turn out to be the last.
    return std::shared_ptr<T>(object, [owner = std::move(owner)](T*) mutable {
        if (foundation::isMainThread())
            foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::Background)
                .async([owner = std::move(owner)]() mutable { owner.reset(); });
        else
            owner.reset();
    });
}

// Straight-alpha pixels laid over white, or null when they are all opaque.
std::shared_ptr<graphics::Bitmap> overWhite(const graphics::Bitmap& pixels)
{
    // The scan stops at the first pixel that is not opaque, and a fully opaque picture costs no
    // allocation.
    bool transparent = false;
    for (int y = 0; y < pixels.height() && !transparent; ++y) {
        const std::uint8_t* p = pixels.row(y);
        for (int x = 0; x < pixels.width(); ++x)
            if (p[x * 4 + 3] != 255) {
                transparent = true;
                break;
            }
    }
    if (!transparent)
        return nullptr;
    auto flat = graphics::Bitmap::make(pixels.width(), pixels.height());
    for (int y = 0; y < pixels.height(); ++y) {
        const std::uint8_t* from = pixels.row(y);
        std::uint8_t* to = flat->row(y);
        for (int x = 0; x < pixels.width() * 4; x += 4) {
            const int alpha = from[x + 3];
            // Adding 127 before dividing by 255 rounds to nearest. A channel of 100 at alpha 128
            // gives 12800 + 32385 + 127 = 45312, which becomes 177; alpha 0 gives pure white.
            for (int c = 0; c < 3; ++c)
                to[x + c] = std::uint8_t((from[x + c] * alpha + 255 * (255 - alpha) + 127) / 255);
            to[x + 3] = 255;
        }
    }
    return flat;
}

// The still's cut shrunk (or stretched) to width x height pixels in one
// pass over the camera's pixels, as RGBA.
std::shared_ptr<graphics::Bitmap> stillCopy(const ImageEntry& entry, int width, int height,
                                            imaging::RenderContext& renderer)
{
    const PixelRect cut = entry.stillCut;
    const float sx = float(width) / float(cut.width), sy = float(height) / float(cut.height);
    // Moves the cut's corner to the origin, where the requested rectangle starts. A cut from 1000
    // to 3000 drawn 500 wide has sx 0.25, so 1000 lands on 0 and 3000 on 500. The divisions need a
    // cut that is not empty, which makeReviewCopy checks first.
    const graphics::AffineTransform toCopy =
        graphics::AffineTransform::makeScale(sx, sy).translated(-float(cut.x), -float(cut.y));
    entry.still->lockBaseAddress(media::kLockReadOnly);
    auto copy = renderer.createImage(imaging::Image::fromPixelBuffer(entry.still)->transformed(toCopy),
                                     {0, 0, float(width), float(height)});
    entry.still->unlockBaseAddress(media::kLockReadOnly);
    return copy;
}

} // namespace

int ImageEntry::pixelWidth() const
{
    return still ? stillCut.width : picture.pixelWidth();
}

int ImageEntry::pixelHeight() const
{
    return still ? stillCut.height : picture.pixelHeight();
}

ImageEntry ImageEntry::fromStill(std::shared_ptr<media::PixelBuffer> still, const plist::Dictionary* exif,
                                  std::uint32_t orientation, float zoom)
{
    ImageEntry entry;
    if (still) {
        // The cut is reckoned from the still's size, so this must come before the still is moved
        // away. A zoom of 1 or less keeps the whole frame.
        entry.stillCut = zoom > 1.0f ? zoomCut(still->width(), still->height(), zoom)
                                     : PixelRect{0, 0, still->width(), still->height()};
        entry.still = releasedOffMainThread(std::move(still));
    }
    entry.orientation = orientation;
    entry.fromCamera = true;
    entry.exif = exif ? exif->deepCopy() : std::make_shared<plist::Dictionary>();
    return entry;
}

ImageEntry ImageEntry::fromLibrary(const graphics::Image& picture)
{
    ImageEntry entry;
    entry.orientation = std::uint32_t(picture.orientation());
    std::shared_ptr<const graphics::Bitmap> pixels = picture.pixels();
    if (pixels)
        if (auto flat = overWhite(*pixels))
            pixels = std::move(flat);
    entry.picture = graphics::Image(releasedOffMainThread(std::move(pixels)), picture.scale(), picture.orientation());
    entry.fromCamera = false;
    entry.exif = std::make_shared<plist::Dictionary>();
    entry.sourceExif = picture.fileExif();
    return entry;
}

PixelRect zoomCut(int width, int height, float zoom)
{
    const float w = float(width), h = float(height);
    const float cutW = w / zoom, cutH = h / zoom;
    const float x = (w - cutW) * 0.5f, y = (h - cutH) * 0.5f;
    // Rounding outwards keeps each partly covered pixel: 1000 wide at zoom 3 spans 333.33 to
    // 666.67, giving left 333, right 667 and width 334. The clamps keep the cut inside the picture
    // and its size from going negative.
    const int left = std::clamp(int(std::floor(x)), 0, width);
    const int top = std::clamp(int(std::floor(y)), 0, height);
    const int right = std::clamp(int(std::ceil(x + cutW)), left, width);
    const int bottom = std::clamp(int(std::ceil(y + cutH)), top, height);
    return {left, top, right - left, bottom - top};
}

graphics::Size reviewSize(int pixelWidth, int pixelHeight, float box)
{
    const float w = float(pixelWidth), h = float(pixelHeight);
    // The longer side takes the whole box: 4000x3000 in a box of 320 gives 320x240.
    if (w > h)
        return {box, h * box / w};
    if (w < h)
        return {w * box / h, box};
    return {box, box};
}

std::shared_ptr<const ReviewCopy> makeReviewCopy(const ImageEntry& entry, float box, float scale,
                                                 const SettingsTree& settings, imaging::RenderContext& renderer)
{
    if (entry.isEmpty())
        return nullptr;
    // Written as a negation so that NaN also falls back to 1.
    if (!(scale > 0))
        scale = 1;
    auto copy = std::make_shared<ReviewCopy>();
    copy->box = reviewSize(entry.pixelWidth(), entry.pixelHeight(), box);
    copy->scale = scale;
    const graphics::Rect shown{0, 0, copy->box.width * scale, copy->box.height * scale};

    std::shared_ptr<graphics::Bitmap> plain;
    if (entry.still) {
        // The bitmap needs whole pixels while `shown` stays fractional: a height of 426.88 makes
        // 427 rows. The minimum of 1 keeps a very thin picture from rounding to nothing.
        plain = stillCopy(entry, std::max(1, int(std::lround(shown.width))), std::max(1, int(std::lround(shown.height))),
                          renderer);
    } else if (auto context = graphics::DrawingContext::makeBitmap(copy->box, false, scale)) {
        // Stored order, or turned 180 degrees for the mirrored orientations.
        context->drawImage(entry.picture, {0, 0, copy->box.width, copy->box.height});
        plain = context->makeBitmapCopy();
    }
    if (!plain)
        return nullptr;

    imaging::ImageRef effected = effects::applyEffect(imaging::Image::fromBitmap(plain), settings);
    std::shared_ptr<graphics::Bitmap> rendered = renderer.createImage(effected, shown);
    if (!rendered)
        return nullptr;
    // Counted from the rendered pixels, so it must run before `rendered` is moved into the copy.
    copy->histogram = std::make_shared<const effects::Histogram>(effects::histogramOf(
        rendered->row(0), rendered->width(), rendered->height(), rendered->bytesPerRow(), effects::PixelOrder::RGBA));
    copy->plain = std::move(plain);
    copy->effected = std::move(rendered);
    return copy;
}

std::shared_ptr<graphics::Bitmap> storedPixels(const ImageEntry& entry)
{
    if (entry.isEmpty())
        return nullptr;
    if (!entry.still)
        return std::make_shared<graphics::Bitmap>(*entry.picture.pixels());
    // The cut, with blue and red swapped into place.
    const PixelRect cut = entry.stillCut;
    auto bitmap = graphics::Bitmap::make(cut.width, cut.height);
    entry.still->lockBaseAddress(media::kLockReadOnly);
    for (int y = 0; y < cut.height; ++y) {
        // Starts at the cut's corner: for a cut at 333,250 the first row read is 250, from byte
        // 1332, at four bytes a pixel.
        const std::uint8_t* from = entry.still->row(cut.y + y) + std::size_t(cut.x) * 4;
        std::uint8_t* to = bitmap->row(y);
        for (int x = 0; x < cut.width * 4; x += 4) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = from[x + 3];
        }
    }
    entry.still->unlockBaseAddress(media::kLockReadOnly);
    return bitmap;
}
