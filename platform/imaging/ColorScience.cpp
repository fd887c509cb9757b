#include "platform/imaging/ColorScience.h"

#include <algorithm>
#include <cmath>

namespace imaging::color {

namespace {

using Matrix = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

constexpr double kMinKelvin = 1667, kMaxKelvin = 25000;
constexpr double kTintUnit = 1e-4;

// XYZ to linear sRGB (D65).
constexpr Matrix kXyzToRgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                              0.0415560, 0.0556434,  -0.2040259, 1.0572252};

// Linear sRGB (D65) to XYZ.
constexpr Matrix kRgbToXyz = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                              0.0721750, 0.0193339, 0.1191920, 0.9503041};

Vec3 apply(const Matrix& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The Planckian locus by the cubic approximation of Kim et al.
std::array<double, 2> planckian(double t)
{
    // The cubics are fitted to this range only, so 1000 K gives the same white as 1667 K.
    t = std::clamp(t, kMinKelvin, kMaxKelvin);
    double t2 = t * t, t3 = t2 * t;
    double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                         : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    double x2 = x * x, x3 = x2 * x;
    double y = t <= 2222   ? -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683
        : t <= 4000        ? -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867
                           : 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

std::array<double, 2> xyToUv(std::array<double, 2> xy)
{
    // For example, xy (1/3, 1/3) gives d = 6.333 and uv (0.2105, 0.3158); uvToXy is the exact
    // inverse.
    double d = -2 * xy[0] + 12 * xy[1] + 3;
    return {4 * xy[0] / d, 6 * xy[1] / d};
}

std::array<double, 2> uvToXy(std::array<double, 2> uv)
{
    double d = 2 * uv[0] - 8 * uv[1] + 4;
    return {3 * uv[0] / d, 2 * uv[1] / d};
}

Vec3 whiteXyz(double kelvin, double tint)
{
    auto xy = whiteChromaticity(kelvin, tint);
    return {xy[0] / xy[1], 1, (1 - xy[0] - xy[1]) / xy[1]};
}

} // namespace

double srgbToLinear(double v)
{
    // Negative values must take the linear branch, since pow of a negative base with exponent 2.4
    // is NaN. The branches meet at 0.04045 / 12.92 = 0.0031308, the threshold in linearToSrgb.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

std::array<double, 2> whiteChromaticity(double kelvin, double tint)
{
    auto uv = xyToUv(planckian(kelvin));
    if (tint != 0) {
        // Off the locus along its normal, pointing towards magenta (below it).
        double t = std::clamp(kelvin, kMinKelvin + 1, kMaxKelvin - 1);
        // The locus direction comes from points 1 K either side. With t kept inside the limits
        // they stay distinct; at 1000 K both would otherwise clamp to 1667 and len would be zero.
        auto a = xyToUv(planckian(t - 1)), b = xyToUv(planckian(t + 1));
        double du = b[0] - a[0], dv = b[1] - a[1], len = std::hypot(du, dv);
        double nu = dv / len, nv = -du / len;
        // A line has two normals; the one with falling v is taken, so a tint of 10 moves the white
        // 0.001 towards magenta.
        if (nv > 0) {
            nu = -nu;
            nv = -nv;
        }
        uv = {uv[0] + nu * tint * kTintUnit, uv[1] + nv * tint * kTintUnit};
    }
    return uvToXy(uv);
}

std::array<double, 9> temperatureAdaptation(double sourceKelvin, double sourceTint, double targetKelvin,
                                            double targetTint)
{
    constexpr Matrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (std::isnan(sourceKelvin) || std::isnan(sourceTint) || std::isnan(targetKelvin) || std::isnan(targetTint))
        return kIdentity;
    if (sourceKelvin == targetKelvin && sourceTint == targetTint)
        return kIdentity;
    // Von Kries scaling on the sRGB primaries, as a camera's white-balance
    // gains work: each linear channel is scaled so that the source white
    // becomes the target white, both of luminance one.
    Vec3 source = apply(kXyzToRgb, whiteXyz(sourceKelvin, sourceTint));
    Vec3 target = apply(kXyzToRgb, whiteXyz(targetKelvin, targetTint));
    Matrix gains = {target[0] / source[0], 0, 0, 0, target[1] / source[1], 0, 0, 0, target[2] / source[2]};
    // A source white with a zero channel, or an infinite tint, yields a gain that is not finite.
    for (double g : gains)
        if (!std::isfinite(g))
            return kIdentity;
    return gains;
}

std::optional<std::array<double, 2>> neutralizingWhite(double sourceKelvin, double sourceTint,
                                                       std::array<double, 3> linearRgb)
{
    for (double c : linearRgb)
        if (!(c > 0) || !std::isfinite(c))
            return std::nullopt;
    // The gains scale each channel by target / source: the colour comes out
    // grey when the target white's components are the source's over the
    // colour's.
    Vec3 source = apply(kXyzToRgb, whiteXyz(sourceKelvin, sourceTint));
    Vec3 wanted = {source[0] / linearRgb[0], source[1] / linearRgb[1], source[2] / linearRgb[2]};
    Vec3 xyz = apply(kRgbToXyz, wanted);
    const double sum = xyz[0] + xyz[1] + xyz[2];
    if (!(sum > 0))
        return std::nullopt;
    const auto goal = xyToUv({xyz[0] / sum, xyz[1] / sum});

    // Newton's method on (mired, tint), from the nearest point of the locus:
    // whiteChromaticity is smooth and nearly linear in both there.
    auto uvOf = [](double mired, double tint) { return xyToUv(whiteChromaticity(1e6 / mired, tint)); };
    double bestMired = 1e6 / kMaxKelvin, bestDistance = INFINITY;
    for (double mired = 1e6 / kMaxKelvin; mired <= 1e6 / kMinKelvin; mired += 1) {
        auto uv = uvOf(mired, 0);
        double d = std::hypot(uv[0] - goal[0], uv[1] - goal[1]);
        if (d < bestDistance) {
            bestDistance = d;
            bestMired = mired;
        }
    }
    double mired = bestMired, tint = 0;
    for (int i = 0; i < 20; ++i) {
        auto uv = uvOf(mired, tint);
        const double fu = uv[0] - goal[0], fv = uv[1] - goal[1];
        if (std::hypot(fu, fv) < 1e-9)
            break;
        constexpr double kStep = 1e-3;
        auto um = uvOf(mired + kStep, tint), ut = uvOf(mired, tint + kStep);
        const double a = (um[0] - uv[0]) / kStep, b = (ut[0] - uv[0]) / kStep;
        const double c = (um[1] - uv[1]) / kStep, d = (ut[1] - uv[1]) / kStep;
        const double det = a * d - b * c;
        if (det == 0)
            return std::nullopt;
        mired = std::clamp(mired - (d * fu - b * fv) / det, 1e6 / kMaxKelvin, 1e6 / kMinKelvin);
        tint -= (a * fv - c * fu) / det;
    }
    // A goal beyond the locus's ends settles at an end, with the tint that
    // comes nearest there.
    const bool atEnd = mired <= 1e6 / kMaxKelvin || mired >= 1e6 / kMinKelvin;
    auto uv = uvOf(mired, tint);
    if (!std::isfinite(tint) || (!atEnd && std::hypot(uv[0] - goal[0], uv[1] - goal[1]) > 1e-6))
        return std::nullopt;
    return std::array<double, 2>{1e6 / mired, tint};
}

} // namespace imaging::color
