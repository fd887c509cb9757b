#pragma once

// Colour arithmetic in double precision: the sRGB transfer functions and the
// white-point adaptation behind the temperature step. The renderer bakes
// these into float constants once per render; tests use them as reference.

#include <array>
#include <optional>

namespace imaging::color {

// Encoded sRGB component to linear light and back. Both are extended
// beyond 0..1: the linear toe covers values below zero, the power segment
// values above one.
double srgbToLinear(double encoded);
double linearToSrgb(double linear);

// CIE xy chromaticity of the white of a correlated colour temperature (kelvin,
// on the Planckian locus, clamped to 1667..25000 K) moved off the locus by
// the tint (positive towards magenta: one unit is 1e-4 in CIE 1960 uv).
std::array<double, 2> whiteChromaticity(double kelvin, double tint);

// A 3x3 matrix, row major, on linear sRGB components: a colour that is
// neutral under the source white becomes neutral under the target white.
// It is diagonal (von Kries scaling on the sRGB primaries, both whites of
// luminance one, so white keeps its luminance): each channel is scaled on
// its own, which the 8-bit kernels exploit. A target below the source
// temperature warms the picture, above cools it; equal neutrals (or a NaN
// anywhere) give the identity.
std::array<double, 9> temperatureAdaptation(double sourceKelvin, double sourceTint, double targetKelvin,
                                            double targetTint);

// The target white (kelvin, tint) under which temperatureAdaptation from the
// source white makes a colour of these linear sRGB components neutral: the
// inverse of the adaptation, for a white point picked in a picture. Found
// on the whole range of whiteChromaticity; a colour that needs a white
// beyond its ends gets the end's kelvin. Nothing for a colour with a
// component at or below zero or not finite.
std::optional<std::array<double, 2>> neutralizingWhite(double sourceKelvin, double sourceTint,
                                                       std::array<double, 3> linearRgb);

} // namespace imaging::color
