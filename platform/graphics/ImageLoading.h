#pragma once

// Bundle images by base name and pixel cropping.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace graphics {

// The bundle's "name.png"; at scale 2 the denser "name@2x.png" first (the
// image then has scale 2, so its size in points stays the same). A missing
// or undecodable file gives a null image, silently: the element then shows
// nothing. Any thread. `scale` 0 means the screen scale set with
// setPreferredImageScale (2 unless changed).
Image imageNamed(std::string_view name, float scale = 0);
void setPreferredImageScale(float scale);
float preferredImageScale();

// A PNG file into straight-alpha RGBA; nothing when it cannot be read.
std::shared_ptr<Bitmap> loadPng(const std::string& path);
// Writes straight-alpha RGBA as a PNG file; false on failure.
bool writePng(const Bitmap& pixels, const std::string& path);

// A new bitmap of rect in stored-pixel coordinates, origin top left. The
// rect is rounded to whole pixels (origin down, far edge to nearest) and cut
// to the source; nothing when it misses the source entirely.
std::shared_ptr<Bitmap> crop(const Bitmap& pixels, Rect rect);

} // namespace graphics
