// The arithmetic the design leaves to us: its shape, not its every value.

#include "platform/imaging/ColorScience.h"
#include "platform/imaging/Reference.h"
#include "platform/imaging/ToneCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace imaging {
namespace {

reference::Rgba adapt(double target, reference::Rgba pixel)
{
    return reference::apply(TemperatureStep{6500, 0, float(target), 0}, pixel, 0, 0);
}

TEST(Temperature, WarmsBelowCoolsAboveAndKeepsNeutralAtTheSource)
{
    reference::Rgba grey = {0.5, 0.5, 0.5, 1};
    auto same = adapt(6500, grey);
    for (int c = 0; c < 3; ++c)
        EXPECT_DOUBLE_EQ(same[c], 0.5);
    double previousRatio = INFINITY;
    for (double kelvin : {3000.0, 4500.0, 6000.0, 6500.0, 8000.0, 10000.0}) {
        auto p = adapt(kelvin, grey);
        double ratio = p[0] / p[2];
        EXPECT_LT(ratio, previousRatio) << kelvin;  // red over blue falls as the target rises
        previousRatio = ratio;
        if (kelvin < 6500) {
            EXPECT_GT(ratio, 1.05) << kelvin;
        }
        if (kelvin > 6500) {
            EXPECT_LT(ratio, 0.95) << kelvin;
        }
        // White keeps its luminance.
        auto white = adapt(kelvin, {1, 1, 1, 1});
        double y = 0.2126 * color::srgbToLinear(white[0]) + 0.7152 * color::srgbToLinear(white[1])
            + 0.0722 * color::srgbToLinear(white[2]);
        EXPECT_NEAR(y, 1.0, 0.02) << kelvin;
    }
    // A target of 0 K (missing setting) or NaN gives finite colours.
    for (double odd : {0.0, -100.0, 1e9, double(NAN)})
        for (double v : adapt(odd, grey))
            EXPECT_TRUE(std::isfinite(v)) << odd;
}

TEST(Temperature, TransferFunctionsRoundTrip)
{
    for (double v = -0.2; v <= 1.5; v += 0.01)
        EXPECT_NEAR(color::linearToSrgb(color::srgbToLinear(v)), v, 1e-12) << v;
}

TEST(ToneCurve, ThroughThePointsMonotoneAndFlatOutside)
{
    const graphics::Point points[] = {{0.705f, 0.795f}, {0, 0}, {1, 1}, {0.295f, 0.205f}, {0.485f, 0.505f}};
    ToneCurve curve(points);
    for (const auto& p : points)
        EXPECT_NEAR(curve.evaluate(p.x), p.y, 1e-6);
    double previous = -1;
    for (double x = -0.5; x <= 1.5; x += 0.001) {
        double y = curve.evaluate(x);
        EXPECT_GE(y, previous - 1e-12) << x;
        previous = y;
    }
    EXPECT_EQ(curve.evaluate(-3), 0);
    EXPECT_EQ(curve.evaluate(7), 1);
}

TEST(ToneCurve, DegeneratePoints)
{
    // Repeated x merge into their mean y; all points equal give a constant;
    // non-finite points are dropped.
    const graphics::Point repeated[] = {{0.5f, 0.2f}, {0.5f, 0.6f}, {0, 0}, {1, 1}, {1, 0.8f}};
    ToneCurve merged(repeated);
    EXPECT_NEAR(merged.evaluate(0.5), 0.4, 1e-6);
    EXPECT_NEAR(merged.evaluate(1), 0.9, 1e-6);
    const graphics::Point zeros[5] = {};
    ToneCurve constant(zeros);
    EXPECT_EQ(constant.segmentCount(), 0);
    EXPECT_EQ(constant.evaluate(0.7), 0);
    const graphics::Point odd[] = {{NAN, 0.5f}, {0, 0.1f}, {1, 0.9f}, {INFINITY, 0}, {0.5f, 0.5f}};
    EXPECT_NEAR(ToneCurve(odd).evaluate(0.5), 0.5, 1e-6);
}

TEST(Vignette, OneAtTheCentreFallingToTheCornersRelativeToTheExtent)
{
    VignetteStep full{1, 1.5f, {0, 0, 4032, 3024}};
    VignetteStep review{1, 1.5f, {0, 0, 300, 225}};
    EXPECT_DOUBLE_EQ(reference::vignetteFactor(full, 2016, 1512), 1);
    double previous = 1;
    for (int step = 0; step <= 20; ++step) {
        double t = step / 20.0;
        double f = reference::vignetteFactor(full, 2016 + t * 2016, 1512 + t * 1512);
        EXPECT_LE(f, previous + 1e-12);
        previous = f;
        // The same relative place in a small review copy looks alike.
        EXPECT_NEAR(reference::vignetteFactor(review, 150 + t * 150, 112.5 + t * 112.5), f, 1e-9);
    }
    EXPECT_NEAR(previous, 0.5, 1e-9);  // intensity 1: half at the corners
    EXPECT_GT(reference::vignetteFactor({1, 3, full.extent}, 3000, 2200),
              reference::vignetteFactor({1, 1, full.extent}, 3000, 2200));  // larger radius starts further out
    EXPECT_NEAR(reference::vignetteFactor({2, 1, full.extent}, 0, 0), 0, 1e-9);  // intensity 2: black corners
}

} // namespace
} // namespace imaging
