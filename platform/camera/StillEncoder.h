#pragma once

// Encodes a BGRA still as baseline JPEG with TurboJPEG and embeds an EXIF
// dictionary (the keys of media/ExifKeys.h) into the file. Any thread.

#include "platform/foundation/PropertyList.h"
#include "platform/media/PixelBuffer.h"

#include <optional>

namespace camera {

// nullopt when the quality is outside 1…100, the buffer is empty or an
// encoder fails.
std::optional<plist::Data> encodeJpeg(const media::PixelBuffer& pixels, int quality,
                                      const plist::Dictionary* exif);

} // namespace camera
