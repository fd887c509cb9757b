#pragma once

// The keys of the EXIF dictionary that a still carries as its attachment:
// the codec's own (platform/graphics/MetadataKeys.h), by the name the
// capture side uses.

#include "platform/graphics/MetadataKeys.h"

namespace media {
namespace exif = graphics::metadata::keys::exif;
} // namespace media
