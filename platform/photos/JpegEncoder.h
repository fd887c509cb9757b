#pragma once

// The one JPEG encoder of the system, on TurboJPEG: stills, saved photos and
// rendered pictures all come through here. Pure functions over 8-bit pixels
// someone else owns; safe on any thread.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace photos {

using Bytes = std::vector<std::uint8_t>;

// The quality of stills and saved photos.
inline constexpr int kPhotoQuality = 92;

// The largest Exif block a JPEG holds: one APP1 segment, whose 16-bit
// length counts itself and the "Exif\0\0" header too.
inline constexpr std::size_t kMaxExifBytes = 65535 - 2 - 6;

enum class ChromaSubsampling { Half /* 4:2:0, as cameras write */, Full /* 4:4:4 */ };

// A baseline JPEG of the pixels (alpha dropped) at the quality (1..100).
// The Exif block (TIFF header onwards), if given, goes into an APP1 segment
// right after the start of the image, in place of the JFIF header. Nothing
// when the quality is out of range, the view is empty, the block does not
// fit one segment or the encoder fails.
std::optional<Bytes> encodeJpeg(const graphics::codec::PixelView& pixels, int quality,
                                std::span<const std::uint8_t> exif = {},
                                ChromaSubsampling chroma = ChromaSubsampling::Half);
std::optional<Bytes> encodeJpeg(const graphics::Bitmap& bitmap, int quality, std::span<const std::uint8_t> exif = {},
                                ChromaSubsampling chroma = ChromaSubsampling::Half);

} // namespace photos
