#pragma once

// The filters an image can be given, one function each. A filter describes
// its output as a new image recipe (the input with one more pixel step); it
// computes no pixels itself. Every parameter is a typed argument, so a
// filter this platform does not have cannot be asked for, and nothing is
// shared between calls or threads.
//
// Each function returns nullptr when the input image is null.

#include "platform/imaging/Image.h"
#include "platform/imaging/Vector.h"

#include <array>

namespace imaging::filters {

// Chromatic adaptation from the white of `neutral` to the white of
// `targetNeutral`, each a (kelvin, tint) pair in x and y.
ImageRef temperatureAndTint(const ImageRef& input, Vector neutral, Vector targetNeutral);

// Darkening towards the corners of the input's extent, or of `frame` (in
// the input's coordinates) when the input is only part of the picture.
ImageRef vignette(const ImageRef& input, float intensity, float radius);
ImageRef vignette(const ImageRef& input, float intensity, float radius, graphics::Rect frame);

// A smooth curve through five (x, y) points, in the order given: the step
// sorts them itself.
ImageRef toneCurve(const ImageRef& input, const std::array<Vector, 5>& points);

ImageRef colorControls(const ImageRef& input, float saturation, float brightness, float contrast);

// out = (r, g, b, a rows) * in + bias.
struct ColorMatrix {
    Vector r{1, 0, 0, 0}, g{0, 1, 0, 0}, b{0, 0, 1, 0}, a{0, 0, 0, 1}, bias{0, 0, 0, 0};
};
ImageRef colorMatrix(const ImageRef& input, const ColorMatrix& matrix);

// The colour table mixed in by `strength` (0..1; see LutStep).
ImageRef colorLut(const ImageRef& input, ColorLutRef lut, float strength);

} // namespace imaging::filters
