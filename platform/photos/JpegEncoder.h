#pragma once

// The JPEG encoder is the codec's (platform/graphics/ImageCodec.h); these
// names stay for the camera's still output until it hands over pixels.

#include "platform/graphics/ImageCodec.h"

namespace photos {
using graphics::codec::ChromaSubsampling;
using graphics::codec::encodeJpeg;
using graphics::codec::kMaxExifBytes;
using graphics::codec::kPhotoQuality;
} // namespace photos
