#pragma once

// The one metadata writer of the system, on exiv2: turns a metadata
// dictionary (keys in MetadataKeys.h) into the EXIF, TIFF and GPS fields of
// a JPEG. Besides what the dictionary names it writes what a camera app
// writes about itself: Make, Software, DateTime (now, local time), the
// resolution and the fields a reader needs to trust the Exif block. Safe on
// any thread.

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace photos::metadata {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kMake = "Tonalix";

// "Tonalix <version>".
std::string software();

// The stored pixels' size: it wins over the pixel dimensions of the EXIF
// attachment, which name the still as taken, before any scaling.
struct PixelSize {
    int width = 0, height = 0;
};

// An Exif block (TIFF header onwards, ready for encodeJpeg) for the
// dictionary. Entries of the wrong type or out of range are left out, and
// so is a GPS dictionary without a usable position. Nothing only if exiv2
// cannot encode the block.
//
// With a `source` block (a picture saved again through the effects) the
// source's fields are kept, date taken, camera, location and author
// included: the dictionary only fills in what the source lacks, except the
// orientation, the pixel size and Software, which describe the new file.
// The source's thumbnail, a picture of the unedited file, is left out. A
// source exiv2 cannot read counts as none.
std::optional<Bytes> exifBlock(const plist::Dictionary& metadata, std::optional<PixelSize> size = {},
                               std::span<const std::uint8_t> source = {});

// Writes the dictionary's fields into a JPEG in memory or on disk, over
// what the file carries; the pixel size is the file's own. False when the
// file is not a readable JPEG or cannot be written.
bool writeInto(Bytes& jpeg, const plist::Dictionary& metadata);
bool writeIntoFile(const std::string& path, const plist::Dictionary& metadata);

// The block with its orientation set (a new block when `exif` is empty);
// nothing if the block cannot be read or written.
std::optional<Bytes> withOrientation(std::span<const std::uint8_t> exif, int orientation);

} // namespace photos::metadata
