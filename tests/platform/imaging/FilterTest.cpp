/*
 * Checks how a filter looked up by name turns keyed values into one processing step on an output
 * image. Filter::named gives a filter or nothing, setDefaults and setValue fill it, and
 * outputImage wraps the input with the finished step, which the tests unpack from its variant. No
 * pixels are rendered here; results are judged by the step's fields and the image's extent.
 */
#include "platform/imaging/Filter.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

ImageRef smallImage()
{
    return Image::fromBitmap(graphics::Bitmap::make(4, 3));
}

TEST(Filter, LooksFiltersUpByPublishedName)
{
    for (const char* name : {"CITemperatureAndTint", "CIVignette", "CIToneCurve", "CIColorControls", "CIColorMatrix"}) {
        auto filter = Filter::named(name);
        ASSERT_TRUE(filter) << name;
        EXPECT_EQ(filter->name(), name);
        // Two filters sharing state would let one caller's setValue change another's output.
        EXPECT_NE(Filter::named(name).get(), filter.get());  // a new filter per call
    }
    EXPECT_FALSE(Filter::named("CISepiaTone"));
    EXPECT_FALSE(Filter::named(""));
}

TEST(Filter, KeysInAnyOrderAndUnknownKeysIgnored)
{
    std::vector<std::string> lines;
    foundation::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto input = smallImage();
    auto filter = Filter::named("CIColorMatrix");
    filter->setDefaults();
    EXPECT_FALSE(filter->outputImage());  // no input yet
    filter->setValue("inputRVector", Vector(0, 1, 0, 0));
    filter->setValue("inputBogus", 3.0f);
    filter->setValue("inputGVector", 2.0f);  // wrong kind
    filter->setValue("inputImage", input);
    auto output = filter->outputImage();
    // The sink holds a reference to the local lines, so it is removed before the ASSERT below,
    // which returns from the test on failure.
    foundation::resetLogSink();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->input(), input);
    EXPECT_EQ(output->extent(), input->extent());
    const auto& step = std::get<ColorMatrixStep>(*output->step());
    EXPECT_EQ(step.rows[0], (std::array<float, 4>{0, 1, 0, 0}));
    EXPECT_EQ(step.rows[1], (std::array<float, 4>{0, 1, 0, 0}));  // default kept
#ifndef NDEBUG
    // Two lines match the two refused setValue calls, the unknown key and the wrong kind.
    EXPECT_EQ(lines.size(), 2u);
#endif

    // setDefaults puts everything back, the input image included.
    filter->setDefaults();
    EXPECT_FALSE(filter->outputImage());
    EXPECT_EQ(std::get<Vector>(*filter->value("inputRVector")), Vector(1, 0, 0, 0));
}

TEST(Filter, VignetteMeasuresItsInputsExtent)
{
    auto input = smallImage()->transformed(graphics::AffineTransform::makeScale(2, 2));
    auto filter = Filter::named("CIVignette");
    filter->setDefaults();
    filter->setValue("inputImage", input);
    filter->setValue("inputIntensity", 1.5f);
    filter->setValue("inputRadius", 2.0f);
    auto step = std::get<VignetteStep>(*filter->outputImage()->step());
    // The 4 x 3 bitmap scaled by two has an 8 x 6 extent, and that is what the step must carry.
    EXPECT_EQ(step, (VignetteStep{1.5f, 2.0f, {0, 0, 8, 6}}));
}

} // namespace
} // namespace imaging
