/*
 * Runs one pixel through one step at a time: apply() wraps the pixel and its position in a
 * visitor, and the overload for the step's type returns the new pixel. Colour controls and the
 * colour matrix are both reduced to a 4x5 matrix and share one multiply, while the vignette is the
 * only step that uses the position. Nothing is kept between calls. Alpha passes through unchanged
 * except in the colour matrix step, and the matrix results are not clamped.
 */
#include "platform/imaging/Reference.h"

#include "platform/imaging/ColorScience.h"
#include "platform/imaging/ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace imaging::reference {

namespace {

Rgba applyAffine(const AffineMatrix& m, const Rgba& p)
{
    Rgba out;
    for (int i = 0; i < 4; ++i)
        out[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + m[i][3] * p[3] + m[i][4];
    return out;
}

struct Apply {
    Rgba p;
    double x, y;

    Rgba operator()(const TemperatureStep& s) const
    {
        // Nine coefficients in row order, valid only on linear values, hence the decoding before
        // the multiply and the encoding after it.
        auto m = color::temperatureAdaptation(s.neutralTemperature, s.neutralTint, s.targetTemperature,
                                              s.targetTint);
        double lin[3] = {color::srgbToLinear(p[0]), color::srgbToLinear(p[1]), color::srgbToLinear(p[2])};
        Rgba out = p;
        for (int i = 0; i < 3; ++i)
            out[i] = color::linearToSrgb(m[i * 3] * lin[0] + m[i * 3 + 1] * lin[1] + m[i * 3 + 2] * lin[2]);
        return out;
    }
    Rgba operator()(const VignetteStep& s) const
    {
        double f = vignetteFactor(s, x, y);
        return {p[0] * f, p[1] * f, p[2] * f, p[3]};
    }
    Rgba operator()(const ToneCurveStep& s) const
    {
        ToneCurve curve(s.points);
        return {curve.evaluate(p[0]), curve.evaluate(p[1]), curve.evaluate(p[2]), p[3]};
    }
    Rgba operator()(const LutStep& s) const
    {
        if (!s.lut)
            return p;
        const double strength = lutStrength(s.strength);
        auto v = s.lut->evaluate(p[0], p[1], p[2]);
        Rgba out = p;
        // Strength 0.25 with input 0.4 and table value 0.8 gives 0.3 + 0.2 = 0.5.
        for (int i = 0; i < 3; ++i)
            out[i] = (1 - strength) * p[i] + strength * v[i];
        return out;
    }
    Rgba operator()(const ColorControlsStep& s) const { return applyAffine(colorControlsMatrix(s), p); }
    Rgba operator()(const ColorMatrixStep& s) const { return applyAffine(colorMatrix(s), p); }
};

} // namespace

Rgba apply(const PixelStep& step, Rgba pixel, double x, double y)
{
    return std::visit(Apply{pixel, x, y}, step);
}

VignetteShape vignetteShape(const VignetteStep& step)
{
    // Radius 1 starts the falloff at the centre; each unit above moves its
    // start a quarter of the way out (3 starts half-way to the corner).
    double radius = std::isfinite(step.radius) ? step.radius : 1.0;
    // The 0.9 cap, reached at radius 4.6, keeps the divisor 1 - start in vignetteFactor() at 0.1
    // or more.
    double start = std::clamp((radius - 1) * 0.25, 0.0, 0.9);
    // Intensity 2 takes the corners to black.
    double strength = std::isfinite(step.intensity) ? std::clamp(step.intensity * 0.5, 0.0, 1.0) : 0.0;
    return {start, strength};
}

double vignetteFactor(const VignetteStep& step, double x, double y)
{
    const auto& e = step.extent;
    double halfDiagonal = 0.5 * std::hypot(double(e.width), double(e.height));
    // Written as a negation so that a NaN size also leaves the pixel unchanged, as an empty extent
    // does.
    if (!(halfDiagonal > 0))
        return 1;
    auto shape = vignetteShape(step);
    double d = std::hypot(x - (e.x + e.width * 0.5), y - (e.y + e.height * 0.5)) / halfDiagonal;
    double t = std::clamp((d - shape.start) / (1 - shape.start), 0.0, 1.0);
    // Smoothstep, flat at both ends: with start 0.5 and d 0.75, t and w are both 0.5, so strength
    // 0.5 gives a factor of 0.75.
    double w = t * t * (3 - 2 * t);
    return 1 - shape.strength * w;
}

AffineMatrix colorControlsMatrix(const ColorControlsStep& s)
{
    // Saturation about luma, then brightness as an offset, then contrast as
    // a factor about mid-grey: c' = k * (S c + b - 0.5) + 0.5.
    const double luma[3] = {kLumaRed, kLumaGreen, kLumaBlue};
    double sat = s.saturation, k = s.contrast;
    AffineMatrix m{};
    for (int i = 0; i < 3; ++i) {
        // The luma weights sum to 1, so each row sums to k and greys stay grey at any saturation.
        for (int j = 0; j < 3; ++j)
            m[i][j] = k * ((1 - sat) * luma[j] + (i == j ? sat : 0));
        // With contrast 2 and brightness 0 the offset is -0.5, which maps 0.5 to itself.
        m[i][4] = k * (s.brightness - 0.5) + 0.5;
    }
    m[3][3] = 1;
    return m;
}

AffineMatrix colorMatrix(const ColorMatrixStep& s)
{
    AffineMatrix m{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            m[i][j] = s.rows[i][j];
        m[i][4] = s.bias[i];
    }
    return m;
}

} // namespace imaging::reference
