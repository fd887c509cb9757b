/*
 * Checks that the filter functions only describe work: each wraps its input image in a new one
 * holding a single step, and no pixels are rendered here. A table pairs each call with the step it
 * must record, and the result is compared by input, extent and step. The vignette has a test of
 * its own because its step also stores the input's extent.
 */
#include "platform/imaging/Filter.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

ImageRef smallImage()
{
    return Image::fromBitmap(graphics::Bitmap::make(4, 3));
}

// Each typed call adds exactly its own step, with the values given, over
// the very input; without an input there is no output.
TEST(Filter, EachFilterAddsItsStepOverTheInput)
{
    // The lambdas capture nothing, so they convert to plain function pointers and each can be
    // called twice, with an image and with null.
    struct Case {
        const char* name;
        ImageRef (*make)(const ImageRef&);
        PixelStep expected;
    };
    const Case cases[] = {
        {"temperature",
         [](const ImageRef& in) { return filters::temperatureAndTint(in, Vector(6500, 0), Vector(4000, 12)); },
         TemperatureStep{6500, 0, 4000, 12}},
        {"tone curve",
         [](const ImageRef& in) {
             // The points are out of order in x and must be recorded as given; sorting is no
             // business of the filter.
             return filters::toneCurve(in, {Vector(0, 0.1f), Vector(0.8f, 0.25f), Vector(0.5f, 0.5f),
                                            Vector(0.1f, 0.75f), Vector(1, 1)});
         },
         ToneCurveStep{{graphics::Point{0, 0.1f}, {0.8f, 0.25f}, {0.5f, 0.5f}, {0.1f, 0.75f}, {1, 1}}}},
        {"colour controls", [](const ImageRef& in) { return filters::colorControls(in, 1.4f, -0.1f, 0.9f); },
         ColorControlsStep{1.4f, -0.1f, 0.9f}},
        {"colour matrix",
         [](const ImageRef& in) {
             return filters::colorMatrix(in, {.r = Vector(0, 1, 0, 0), .bias = Vector(0.1f, 0, 0, 0)});
         },
         ColorMatrixStep{{{{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, {0.1f, 0, 0, 0}}},
        {"colour table", [](const ImageRef& in) { return filters::colorLut(in, nullptr, 0.25f); },
         LutStep{nullptr, 0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = smallImage();
        auto output = c.make(input);
        ASSERT_TRUE(output);
        // The same image object, not an equal copy.
        EXPECT_EQ(output->input(), input);
        EXPECT_EQ(output->extent(), input->extent());
        ASSERT_TRUE(output->step());
        EXPECT_EQ(*output->step(), c.expected);
        EXPECT_FALSE(c.make(nullptr));
    }
    // The matrix's rows left out keep the identity's.
    EXPECT_EQ(std::get<ColorMatrixStep>(*filters::colorMatrix(smallImage(), {})->step()), ColorMatrixStep{});
}

TEST(Filter, VignetteMeasuresItsInputsExtent)
{
    // Scaling 4 by 3 by two gives an extent of 8 by 6, which tells the transformed extent from the
    // bitmap's size.
    auto input = smallImage()->transformed(graphics::AffineTransform::makeScale(2, 2));
    auto output = filters::vignette(input, 1.5f, 2.0f);
    ASSERT_TRUE(output);
    EXPECT_EQ(std::get<VignetteStep>(*output->step()), (VignetteStep{1.5f, 2.0f, {0, 0, 8, 6}}));
    EXPECT_FALSE(filters::vignette(nullptr, 1.5f, 2.0f));
}

} // namespace
} // namespace imaging
