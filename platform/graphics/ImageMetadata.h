#pragma once

// Image metadata in files: the Exif block of a JPEG (APP1) or PNG (eXIf),
// and the fields of it this system reads, through exiv2 (the writer is
// platform/photos/MetadataWriter).

#include <cstdint>
#include <optional>
#include <span>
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

} // namespace graphics::metadata
