#pragma once

// The per-pixel arithmetic of every step, plainly, in double precision. This
// is the definition the fused SIMD renderer is tested against; the renderer
// itself never calls it.
//
// Working space: the stored component values (sRGB-encoded), used directly
// by the curve, the colour controls and the colour matrix. The temperature
// step alone converts to linear light and back inside itself.

#include "platform/imaging/PixelStep.h"

#include <array>

namespace imaging::reference {

using Rgba = std::array<double, 4>;

// Rec. 709 luma weights, the axis the saturation control scales about.
inline constexpr double kLumaRed = 0.2126, kLumaGreen = 0.7152, kLumaBlue = 0.0722;

// (x, y): the pixel's centre in image coordinates.
Rgba apply(const PixelStep& step, Rgba pixel, double x, double y);

// The vignette's darkening factor at a point (1 at the centre).
double vignetteFactor(const VignetteStep& step, double x, double y);

// Where the vignette starts, as a fraction of the centre-to-corner distance,
// and how strong it is at the corner, for the step's parameters.
struct VignetteShape {
    double start;
    double strength;
};
VignetteShape vignetteShape(const VignetteStep& step);

// The colour controls and the colour matrix as one affine map:
// out[i] = sum_j m[i][j] * in[j] + m[i][4].
using AffineMatrix = std::array<std::array<double, 5>, 4>;
AffineMatrix colorControlsMatrix(const ColorControlsStep& step);
AffineMatrix colorMatrix(const ColorMatrixStep& step);

} // namespace imaging::reference
