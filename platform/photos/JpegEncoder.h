#pragma once

// The JPEG encoder is the codec's (platform/graphics/ImageCodec.h); this
// name stays for the camera's still output until it hands over pixels.

#include "platform/graphics/ImageCodec.h"

#include <optional>

namespace photos {
using graphics::codec::ChromaSubsampling;
using graphics::codec::kMaxExifBytes;
using graphics::codec::kPhotoQuality;

inline std::optional<graphics::codec::Bytes> encodeJpeg(const graphics::codec::PixelView& pixels, int quality,
                                                        std::span<const std::uint8_t> exif = {},
                                                        ChromaSubsampling chroma = ChromaSubsampling::Half)
{
    return graphics::codec::encodeJpeg(pixels, quality, exif, chroma).optional();
}
} // namespace photos
