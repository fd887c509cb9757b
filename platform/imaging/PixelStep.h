#pragma once

// The per-pixel steps a filter can add to an image, as plain parameter data.
// The renderer turns a run of them into one fused kernel. Colours are the
// stored component values (sRGB-encoded, nominally 0..1); values outside
// 0..1 pass from step to step and are clamped only when written to 8 bits.

#include "platform/graphics/Geometry.h"
#include "platform/imaging/ColorLut.h"

#include <array>
#include <variant>

namespace imaging {

// Chromatic adaptation from the white of one (kelvin, tint) neutral to the
// white of another, in linear light.
struct TemperatureStep {
    float neutralTemperature = 6500, neutralTint = 0;
    float targetTemperature = 6500, targetTint = 0;
    bool operator==(const TemperatureStep&) const = default;
};

// Darkening towards the corners, measured relative to `extent` (the extent
// of the step's input image).
struct VignetteStep {
    float intensity = 0;
    float radius = 1;
    graphics::Rect extent;
    bool operator==(const VignetteStep&) const = default;
};

// A smooth curve through five (x, y) points, applied to red, green and blue.
// The points are kept as given (unsorted, unclamped).
struct ToneCurveStep {
    std::array<graphics::Point, 5> points{};
    bool operator==(const ToneCurveStep&) const = default;
};

struct ColorControlsStep {
    float saturation = 1, brightness = 0, contrast = 1;
    bool operator==(const ColorControlsStep&) const = default;
};

// out = M * (r, g, b, a) + bias, rows R, G, B, A.
struct ColorMatrixStep {
    std::array<std::array<float, 4>, 4> rows{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    std::array<float, 4> bias{};
    bool operator==(const ColorMatrixStep&) const = default;
};

// A colour lookup table, mixed with its input: out = (1 - strength) * in +
// strength * table(in), strength clamped to 0..1 (NaN reads as 1). Alpha
// passes. No table: the step changes nothing.
struct LutStep {
    ColorLutRef lut;
    float strength = 1;
    bool operator==(const LutStep&) const = default;
};

using PixelStep =
    std::variant<TemperatureStep, VignetteStep, ToneCurveStep, ColorControlsStep, ColorMatrixStep, LutStep>;

// The strength a LutStep mixes with.
float lutStrength(float strength);

} // namespace imaging
