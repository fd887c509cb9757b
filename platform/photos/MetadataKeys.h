#pragma once

// The metadata keys are the codec's (platform/graphics/MetadataKeys.h);
// this name stays for the camera's still output until it hands over pixels.

#include "platform/graphics/MetadataKeys.h"

namespace photos {
namespace keys = graphics::metadata::keys;
} // namespace photos
