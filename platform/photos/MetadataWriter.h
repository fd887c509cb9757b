#pragma once

// The metadata writer is the codec's (platform/graphics/ImageMetadata.h);
// these names stay for the camera's still output until it hands over pixels.

#include "platform/graphics/ImageMetadata.h"

namespace photos::metadata {
using graphics::metadata::exifBlock;
using graphics::metadata::PixelSize;
} // namespace photos::metadata
