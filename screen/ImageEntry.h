#pragma once

// The one picture under review, and the review's small copies of it.
//
// A camera still stays the camera's own pixel buffer (BGRA) with the part
// the zoom kept: nothing is decoded, converted or copied at full size before
// the review shows, and the saved photo is rendered straight from those
// pixels, so the picture goes through one lossy encode, for its file. A
// library picture is the bitmap decoded from its file.
//
// The big buffers an entry holds are handed to a worker when their last
// holder lets them go on the main thread, so freeing them never stalls it.

#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/imaging/Image.h"

#include <cstdint>
#include <memory>
#include <vector>

class SettingsTree;

namespace effects {
struct Histogram;
}
namespace imaging {
class RenderContext;
}
namespace media {
class PixelBuffer;
}

// A rectangle of whole pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// What the review shows of an entry, at the scale it is shown: the picture
// fitted into the review's box, in stored order (turned 180 degrees for the
// mirrored orientations, as the review's image view expects), once without
// and once through the effects, and the histogram of the effected copy.
struct ReviewCopy {
    graphics::Size box;  // points, as reckoned (not rounded to pixels)
    float scale = 1;     // pixels per point
    std::shared_ptr<const graphics::Bitmap> plain;
    std::shared_ptr<const graphics::Bitmap> effected;
    std::shared_ptr<const effects::Histogram> histogram;
};

struct ImageEntry {
    // A library picture: stored pixels as decoded, never turned. Null for a
    // camera still.
    graphics::Image picture;
    // A camera still: the camera's pixels, and the part of them that is the
    // picture (the middle the zoom showed). Null for a library picture.
    std::shared_ptr<media::PixelBuffer> still;
    PixelRect stillCut;
    // How the stored pixels are turned for display, 0 to 7.
    std::uint32_t orientation = 0;
    // A camera still, or a picture from the library. Nothing reads it.
    bool fromCamera = false;
    // The still's EXIF attachment, or an empty dictionary.
    std::shared_ptr<plist::Dictionary> exif;
    // A library picture's own Exif block, carried into the saved photo.
    std::shared_ptr<const std::vector<std::uint8_t>> sourceExif;
    // The review's copies, once made; they do not depend on the orientation.
    std::shared_ptr<const ReviewCopy> review;

    // The picture's size in stored pixels (the cut, for a still).
    int pixelWidth() const;
    int pixelHeight() const;
    bool isEmpty() const { return pixelWidth() <= 0 || pixelHeight() <= 0; }

    // A still from the camera: its pixels, its EXIF (copied; null for none),
    // the orientation from how the device was held, and the middle 1/zoom
    // of it as the viewfinder showed it.
    static ImageEntry fromStill(std::shared_ptr<media::PixelBuffer> still, const plist::Dictionary* exif,
                                 std::uint32_t orientation, float zoom);
    // A picture from a file or the picker: its own orientation, its own
    // metadata, and any transparency laid over the review's white, so the
    // review and the saved photo show the same picture.
    static ImageEntry fromLibrary(const graphics::Image& picture);
};

// The middle 1/zoom of a picture, as the viewfinder showed it: reckoned in
// single precision and widened to whole pixels.
PixelRect zoomCut(int width, int height, float zoom);

// The review copy's size in points: the picture fitted into the box.
graphics::Size reviewSize(int pixelWidth, int pixelHeight, float box);

// The review's copies of the entry at `scale` pixels a point, through the
// effects as the settings are now; null when nothing could be made. Any
// thread: a still is shrunk from the camera's pixels in one pass.
std::shared_ptr<const ReviewCopy> makeReviewCopy(const ImageEntry& entry, float box, float scale,
                                                 const SettingsTree& settings, imaging::RenderContext& renderer);

// The entry's stored pixels as a new RGBA bitmap of its pixel size (a
// still's cut converted); any thread. The review never needs it.
std::shared_ptr<graphics::Bitmap> storedPixels(const ImageEntry& entry);
