#pragma once

// Image metadata in files, the one place exiv2 is used: the Exif block of
// a JPEG (APP1) or PNG (eXIf), the fields of it this system reads, and the
// writer that turns a metadata dictionary (keys in MetadataKeys.h) into the
// EXIF, TIFF and GPS fields of a file. Safe on any thread.

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace graphics::metadata {

using Bytes = std::vector<std::uint8_t>;

// The Exif block (from the TIFF header on) of a JPEG or PNG file; nothing
// when the file carries none.
std::optional<Bytes> exifBlock(std::span<const std::uint8_t> file);

// The EXIF orientation 1..8 of an Exif block; 1 (upright) when it is
// missing, out of range or the block cannot be read.
int exifOrientation(std::span<const std::uint8_t> exif);

// Whether exiv2 reads the block as Exif with at least one tag: a block that
// only looks like Exif is not worth carrying into another file.
bool isReadable(std::span<const std::uint8_t> exif);

// The block re-encoded to at most maxBytes: the orientation first, then the
// other tags in their order as long as they fit (the thumbnail and other
// large values are what go). Nothing when the block cannot be read. A block
// that already fits comes back unchanged.
std::optional<Bytes> fitted(std::span<const std::uint8_t> exif, std::size_t maxBytes);

// The JPEG thumbnail that cameras embed in an Exif block, if any.
std::optional<Bytes> exifThumbnail(std::span<const std::uint8_t> exif);

// Writing. Besides what the dictionary names the writer writes what a
// camera app writes about itself: Make, Software, DateTime (now, local
// time), the resolution and the fields a reader needs to trust the Exif
// block.

inline constexpr const char* kMake = "Tonalix";

// "Tonalix <version>".
std::string software();

// The stored pixels' size: it wins over the pixel dimensions of the EXIF
// attachment, which name the still as taken, before any scaling.
struct PixelSize {
    int width = 0, height = 0;
};

// An Exif block (TIFF header onwards, ready for codec::encodeJpeg) for the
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

} // namespace graphics::metadata
