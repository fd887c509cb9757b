// Every SIMD target the binary carries, over a table of step sets and frame
// sizes, against the plain double-precision reference.

#include "ReferenceRender.h"

#include "platform/imaging/Image.h"
#include "platform/imaging/Kernels.h"
#include "platform/imaging/Program.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace imaging {
namespace {

using graphics::Point;
using graphics::Rect;

// The steps are made by a function because a vignette needs the extent of the frame, which changes
// with the size under test.
struct StepSet {
    const char* name;
    std::vector<PixelStep> (*make)(Rect extent);
};

// Fills the three colour rows only; the alpha row keeps the step's default, which is the identity.
ColorMatrixStep look(std::array<std::array<float, 4>, 3> rgb, std::array<float, 4> bias = {})
{
    ColorMatrixStep m;
    for (int i = 0; i < 3; ++i)
        m.rows[i] = rgb[i];
    m.bias = bias;
    return m;
}

// A smooth twist of the colours, sampled into a table over the domain.
ColorLutRef testLut(ColorLut::Kind kind, int size, ColorLut::Rgb low = {0, 0, 0}, ColorLut::Rgb high = {1, 1, 1})
{
    // Turns a grid index into the input value it stands for, end points included: with 9 entries
    // from -0.2 to 1.3, index 0 is -0.2, index 4 is 0.55 and index 8 is 1.3.
    auto at = [&](int i, int c) { return low[c] + (high[c] - low[c]) * float(i) / float(size - 1); };
    // Each output depends on more than one input, so a table read with swapped axes gives visibly
    // wrong colours. The inputs are clamped first because a wide domain samples values outside
    // 0..1; the results then stay between 0 and 0.95.
    auto twist = [](float r, float g, float b) {
        r = std::clamp(r, 0.0f, 1.0f), g = std::clamp(g, 0.0f, 1.0f), b = std::clamp(b, 0.0f, 1.0f);
        return ColorLut::Rgb{0.1f + 0.8f * (0.7f * r + 0.3f * g * b), 0.9f * std::sqrt(g * (0.8f + 0.2f * r)),
                             0.05f + 0.9f * (0.6f * b * b * (3 - 2 * b) + 0.4f * r)};
    };
    std::vector<ColorLut::Rgb> table;
    // A one-dimensional table has a separate curve for each channel, so the three differ in shape.
    // Red is clamped because a negative base with a fractional exponent would give NaN.
    if (kind == ColorLut::Kind::OneD) {
        for (int i = 0; i < size; ++i) {
            float r = at(i, 0), g = at(i, 1), b = at(i, 2);
            table.push_back({std::pow(std::clamp(r, 0.0f, 1.0f), 0.8f), g * g * (3 - 2 * g), 1 - (1 - b) * (1 - b)});
        }
    } else {
        // Red varies fastest and blue slowest, so an entry sits at r + size * (g + size * b). In a
        // table of size 17, (1, 2, 3) is entry 1 + 34 + 867 = 902.
        for (int b = 0; b < size; ++b)
            for (int g = 0; g < size; ++g)
                for (int r = 0; r < size; ++r)
                    table.push_back(twist(at(r, 0), at(g, 1), at(b, 2)));
    }
    return *ColorLut::make(kind, size, std::move(table), low, high);
}

// The tables are made once: the step sets run for every size and target.
template <int kSize, ColorLut::Kind kKind = ColorLut::Kind::ThreeD>
const ColorLutRef& sharedLut()
{
    // Each pair of template arguments has its own static, so the three step sets that ask for size
    // 17 share one table.
    static const ColorLutRef lut = testLut(kKind, kSize);
    return lut;
}

// Within a set the steps apply in the order listed. The sets run from single steps and their edge
// values to whole chains, and the name goes into the failure message.
const StepSet kStepSets[] = {
    {"warm", [](Rect) -> std::vector<PixelStep> { return {TemperatureStep{6500, 0, 3000, 0}}; }},
    {"cool", [](Rect) -> std::vector<PixelStep> { return {TemperatureStep{6500, 0, 10000, 0}}; }},
    {"zeroTarget", [](Rect) -> std::vector<PixelStep> { return {TemperatureStep{6500, 0, 0, 0}}; }},
    {"tinted", [](Rect) -> std::vector<PixelStep> { return {TemperatureStep{6500, 0, 5000, 40}}; }},
    {"vignette", [](Rect e) -> std::vector<PixelStep> { return {VignetteStep{1, 1, e}}; }},
    {"vignetteFar", [](Rect e) -> std::vector<PixelStep> { return {VignetteStep{2, 3, e}}; }},
    {"curveY5", [](Rect) -> std::vector<PixelStep> {
         // Only the last point leaves the diagonal, so this curve is nearly the identity and
         // differs mainly in the highlights.
         return {ToneCurveStep{{Point{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 0.98f}}}};
     }},
    {"curveS", [](Rect) -> std::vector<PixelStep> {
         return {ToneCurveStep{{Point{0, 0}, {0.295f, 0.205f}, {0.485f, 0.505f}, {0.705f, 0.795f}, {1, 1}}}};
     }},
    {"curveUnsortedRepeated", [](Rect) -> std::vector<PixelStep> {
         // The points are unsorted, two share x = 0.2 and merge into their mean y of 0.7, and one
         // lies outside 0..1 in both coordinates.
         return {ToneCurveStep{{Point{0.8f, 0.3f}, {0.2f, 0.9f}, {0.2f, 0.5f}, {1.2f, -0.1f}, {0.5f, 0.5f}}}};
     }},
    {"curveAllZero", [](Rect) -> std::vector<PixelStep> { return {ToneCurveStep{}}; }},
    {"controls", [](Rect) -> std::vector<PixelStep> { return {ColorControlsStep{1.4f, -0.1f, 1.3f}}; }},
    {"greyControls", [](Rect) -> std::vector<PixelStep> { return {ColorControlsStep{0, 0, 1}}; }},
    {"zeroControls", [](Rect) -> std::vector<PixelStep> { return {ColorControlsStep{0, 0, 0}}; }},
    {"negative", [](Rect) -> std::vector<PixelStep> {
         // Weight -1 and bias 1 turn each colour channel c into 1 - c, so 0.25 becomes 0.75.
         return {look({{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}}, {1, 1, 1, 0})};
     }},
    {"xpro", [](Rect) -> std::vector<PixelStep> {
         // The small offsets sit in the alpha column instead of the bias, so the fourth weight of
         // each row is exercised as well.
         return {look({{{0.7f, 0.2f, 0.1f, 0.025f}, {0.1f, 0.8f, 0.1f, -0.015f}, {0.1f, 0.1f, 0.8f, 0.045f}}})};
     }},
    {"lut2", [](Rect) -> std::vector<PixelStep> { return {LutStep{sharedLut<2>()}}; }},
    {"lut17", [](Rect) -> std::vector<PixelStep> { return {LutStep{sharedLut<17>()}}; }},
    {"lut33", [](Rect) -> std::vector<PixelStep> { return {LutStep{sharedLut<33>()}}; }},
    {"lut65", [](Rect) -> std::vector<PixelStep> { return {LutStep{sharedLut<65>()}}; }},
    {"lut1D", [](Rect) -> std::vector<PixelStep> { return {LutStep{sharedLut<1024, ColorLut::Kind::OneD>()}}; }},
    {"lutHalfStrength", [](Rect) -> std::vector<PixelStep> { return {LutStep{sharedLut<17>(), 0.5f}}; }},
    {"lutWideDomain", [](Rect) -> std::vector<PixelStep> {
         // The domain differs for each channel, so its 9 grid points are 0.1875 apart in red,
         // 0.125 in green and 0.1 in blue. One scale shared by the channels would show as an
         // error.
         static const ColorLutRef lut = testLut(ColorLut::Kind::ThreeD, 9, {-0.2f, 0, 0.1f}, {1.3f, 1, 0.9f});
         return {LutStep{lut}};
     }},
    // Colours pushed past 0..1 by a matrix reach the table clamped, and the
    // mix with the input takes them as they are.
    {"negativeThenLut", [](Rect) -> std::vector<PixelStep> {
         // Over inputs from 0 to 1, red runs from 1.2 down to -0.3 and green from -0.3 up to 1.7,
         // while blue stays within range.
         return {look({{{-1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -1, 0}}}, {1.2f, -0.3f, 1, 0}),
                 LutStep{sharedLut<17>(), 0.7f}};
     }},
    {"allSix", [](Rect e) -> std::vector<PixelStep> {
         // One step of each kind, with the table at the end.
         return {TemperatureStep{6500, 0, 4200, 0}, VignetteStep{0.8f, 1.5f, e},
                 ToneCurveStep{{Point{0, 0.05f}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 0.95f}}},
                 ColorControlsStep{1.2f, 0.05f, 1.1f},
                 look({{{0.709f, 0.209f, 0.209f, 0}, {0.409f, 0.609f, 0.082f, -0.05f},
                        {0.209f, 0.509f, 0.182f, -0.1f}}}),
                 LutStep{sharedLut<33>(), 0.8f}};
     }},
    {"allFive", [](Rect e) -> std::vector<PixelStep> {
         // The same values as allSix without the table, so a failure in allSix alone points at the
         // table or at its joining to the chain.
         return {TemperatureStep{6500, 0, 4200, 0}, VignetteStep{0.8f, 1.5f, e},
                 ToneCurveStep{{Point{0, 0.05f}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 0.95f}}},
                 ColorControlsStep{1.2f, 0.05f, 1.1f},
                 look({{{0.709f, 0.209f, 0.209f, 0}, {0.409f, 0.609f, 0.082f, -0.05f},
                        {0.209f, 0.509f, 0.182f, -0.1f}}})};
     }},
};

struct Size {
    int width, height;
};
// 1001 wide: whole chunks of the table's loop, a part chunk and a tail.
constexpr Size kSizes[] = {{1, 1}, {7, 3}, {1001, 3}, {1920, 1080}};

// Each step wraps the image made so far, so the first in the list is the innermost and is applied
// first.
ImageRef withSteps(ImageRef image, const std::vector<PixelStep>& steps)
{
    for (const auto& step : steps)
        image = image->applyingStep(step);
    return image;
}

// Counts channels off by more than one level and remembers the worst.
struct Mismatch {
    // Counts channels, not pixels: one bad pixel can add up to four.
    int count = 0;
    int worst = 0;
    std::string where;

    void compare(const std::uint8_t* got, const std::uint8_t* want, int x, int y)
    {
        for (int c = 0; c < 4; ++c) {
            int diff = std::abs(int(got[c]) - int(want[c]));
            // The order of the conditions matters. A difference of at most one stops before the
            // count; a larger one is counted, and the last test only decides whether it is a new
            // worst. Differences of 3, 2 and 5 give a count of 3 and a worst of 5. On a tie the
            // first place found is kept.
            if (diff > 1 && ++count && diff > worst) {
                worst = diff;
                where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c)
                    + ": got " + std::to_string(got[c]) + ", want " + std::to_string(want[c]);
            }
        }
    }
};

// One test instance for each frame size.
class KernelTargets : public ::testing::TestWithParam<Size> {
protected:
    // Zero hands the choice of target back to the processor's detection. It is done here because a
    // failed ASSERT leaves the test body early and would otherwise keep later tests on a single
    // target.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// The same noise goes through three paths: an RGBA bitmap rendered to a new image, a BGRA frame
// rendered onto itself, and a BGRA frame rendered into another. All are measured against one
// reference made in RGBA.
TEST_P(KernelTargets, EveryTargetMatchesTheReferenceWithinOneLevel)
{
    std::vector<std::unique_ptr<RenderContext>> contexts;
    // The order counts: the frame renders below take contexts.back(), which has to stay the
    // default context.
    contexts.push_back(RenderContext::create({.softwareRenderer = true}));
    contexts.push_back(RenderContext::create());
    {
        const Size size = GetParam();
        auto bitmap = testing::noiseBitmap(size.width, size.height, unsigned(size.width * 31 + size.height));
        // The same pixels as a camera frame, in BGRA byte order.
        auto frame = media::PixelBuffer::create(size.width, size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const auto* p = bitmap->pixel(x, y);
                auto* q = frame->row(y) + x * 4;
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
            }
        Rect extent{0, 0, float(size.width), float(size.height)};
        for (const auto& set : kStepSets) {
            auto steps = set.make(extent);
            // The reference doesn't depend on the SIMD target or the context, so it is rendered
            // once for each set and reused in the loops below.
            auto want = testing::referenceRender(*bitmap, steps);
            auto targets = hwy::SupportedAndGeneratedTargets();
            // With an empty list the loop below would check nothing and still pass.
            ASSERT_FALSE(targets.empty());
            for (auto target : targets) {
                hwy::SetSupportedTargetsForTest(target);
                // Stops if the kernels run on another target than the one asked for, since the
                // results below would then be credited to the wrong one.
                ASSERT_STREQ(kernelTargetName(), hwy::TargetName(target));
                std::string label = std::string(set.name) + " " + std::to_string(size.width) + "x"
                    + std::to_string(size.height) + " " + kernelTargetName();
                for (const auto& context : contexts) {
                    auto got = context->createImage(withSteps(Image::fromBitmap(bitmap), steps), extent);
                    ASSERT_TRUE(got) << label;
                    Mismatch m;
                    // The row check sits in the inner condition, so a row it rejects ends at once
                    // without comparing a pixel. The reference is packed without gaps between
                    // rows: in a frame 1001 wide, pixel (5, 2) starts at byte (2 * 1001 + 5) * 4 =
                    // 8028.
                    for (int y = 0; y < size.height; ++y)
                        for (int x = 0; x < size.width && testing::checkedRow(y, size.height); ++x)
                            m.compare(got->pixel(x, y), &want[(std::size_t(y) * size.width + x) * 4], x, y);
                    EXPECT_EQ(m.count, 0) << label << (context->isSoftware() ? " software" : " hardware")
                                          << ", worst " << m.where;
                }
                // The camera path: BGRA in, BGRA out, in place.
                auto buffer = media::PixelBuffer::create(size.width, size.height);
                // The render below overwrites its source, so each run needs a fresh copy of the
                // frame. Rows are copied one by one through row(), which makes no assumption about
                // the distance between them.
                for (int y = 0; y < size.height; ++y)
                    std::memcpy(buffer->row(y), frame->row(y), std::size_t(size.width) * 4);
                buffer->lockBaseAddress();
                // Source and destination are the same memory, so pixels must be read before their
                // results are stored over them.
                contexts.back()->render(withSteps(Image::fromPixelBuffer(buffer), steps), *buffer, extent);
                buffer->unlockBaseAddress();
                // A BGRA frame against the reference.
                auto frameMismatch = [&](const media::PixelBuffer& got) {
                    Mismatch m;
                    for (int y = 0; y < size.height; ++y)
                        for (int x = 0; x < size.width && testing::checkedRow(y, size.height); ++x) {
                            // Puts the bytes back into RGBA, so the same reference and the same
                            // channel numbers serve for frames.
                            const auto* q = got.row(y) + x * 4;
                            std::uint8_t rgba[4] = {q[2], q[1], q[0], q[3]};
                            m.compare(rgba, &want[(std::size_t(y) * size.width + x) * 4], x, y);
                        }
                    return m;
                };
                Mismatch m = frameMismatch(*buffer);
                EXPECT_EQ(m.count, 0) << label << " in place, worst " << m.where;
                // Into another frame: large ones are written past the caches.
                auto target = media::PixelBuffer::create(size.width, size.height);
                frame->lockBaseAddress();
                target->lockBaseAddress();
                // The frame is the source again in later runs, so this render must leave it
                // unchanged.
                contexts.back()->render(withSteps(Image::fromPixelBuffer(frame), steps), *target, extent);
                target->unlockBaseAddress();
                frame->unlockBaseAddress();
                Mismatch apart = frameMismatch(*target);
                EXPECT_EQ(apart.count, 0) << label << " into another frame, worst " << apart.where;
            }
        }
    }
}

// gtest allows only letters, digits and underscores in these names, hence forms such as 1001x3.
INSTANTIATE_TEST_SUITE_P(Sizes, KernelTargets, ::testing::ValuesIn(kSizes), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// The temperature step's transfer functions are approximations; over every
// 8-bit value, and over float values past one that earlier steps can leave,
// they must stay far inside one level, at the extremes of the adaptation too.
TEST(KernelTransfer, TemperatureIsCloseToTheReferenceOverEveryValue)
{
    // One column for each 8-bit value and 64 more for the values above one.
    constexpr int kWidth = 256 + 64;
    auto pixels = std::make_shared<FloatPixels>();
    pixels->width = kWidth;
    pixels->height = 3;
    pixels->rgba.resize(std::size_t(kWidth) * 3 * 4);
    for (int x = 0; x < kWidth; ++x) {
        // Every 8-bit value, then values from one to three.
        double v = x < 256 ? x / 255.0 : 1 + (x - 256) / 32.0;
        // A grey, a mixture and a pure red. For v = 0.2 the mixture is (0.2, 0.8, 0.1); above one
        // the min holds its green at 0 instead of letting it go negative.
        const double rows[3][3] = {{v, v, v}, {v, 1 - std::min(v, 1.0), v / 2}, {v, 0, 0}};
        for (int y = 0; y < 3; ++y)
            for (int c = 0; c < 4; ++c)
                pixels->rgba[(std::size_t(y) * kWidth + x) * 4 + c] = float(c < 3 ? rows[y][c] : 1);
    }
    // Float output keeps errors visible that rounding to 8 bits would hide.
    auto context = RenderContext::create({.softwareRenderer = true});
    const Rect extent{0, 0, float(kWidth), 3};
    // The targets reach from 0 K, a missing setting, to 25000 K, with a tint in either direction.
    const TemperatureStep steps[] = {{6500, 0, 0, 0}, {6500, 0, 3000, 0}, {6500, 0, 4500, -50},
                                     {6500, 0, 10000, 60}, {6500, 0, 25000, 0}};
    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& step : steps) {
            auto got = context->createFloatImage(Image::fromFloatPixels(pixels)->applyingStep(step), extent);
            ASSERT_TRUE(got);
            double worst = 0;
            std::string where;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const float* in = pixels->pixel(x, y);
                    auto want = reference::apply(step, {in[0], in[1], in[2], in[3]}, x + 0.5, y + 0.5);
                    // Alpha is left out; only the colours are compared.
                    for (int c = 0; c < 3; ++c) {
                        // Relative above one, where values are large.
                        double error = std::abs(got->pixel(x, y)[c] - want[c]) / std::max(1.0, std::abs(want[c]));
                        if (error > worst) {
                            worst = error;
                            where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel "
                                + std::to_string(c);
                        }
                    }
                }
            // The limit is a tenth of a level, about 0.0004. Above one it is relative: where 2.5
            // is wanted, being off by 0.001 already comes to 0.102 and fails.
            EXPECT_LT(worst * 255, 0.1) << kernelTargetName() << " " << step.targetTemperature << " K at " << where;
        }
    }
    // This test has no fixture to restore the targets, so it does so itself for the tests that
    // follow.
    hwy::SetSupportedTargetsForTest(0);
}

// On 8-bit pixels each channel of the temperature step is a function of its
// byte alone, which the chain kernels follow closely enough that rounding
// to a level is all that remains: across the slider's range and beyond,
// over every byte, on every target.
TEST(KernelTransfer, TemperatureOnBytesIsWithinRoundingOfTheReference)
{
    auto bitmap = graphics::Bitmap::make(256, 2);
    for (int x = 0; x < 256; ++x) {
        std::uint8_t* grey = bitmap->pixel(x, 0);
        std::uint8_t* mixed = bitmap->pixel(x, 1);
        grey[0] = grey[1] = grey[2] = std::uint8_t(x);
        // The product wraps at 256: x = 100 gives 700, stored as 188. Because 7 is odd, blue still
        // takes each byte value exactly once, as red and green do.
        mixed[0] = std::uint8_t(255 - x), mixed[1] = std::uint8_t(x), mixed[2] = std::uint8_t(x * 7);
        grey[3] = mixed[3] = 255;
    }
    std::vector<TemperatureStep> steps;
    // Steps of 250 are exact in a float, so 10000 itself is reached and the loop yields 29 steps.
    for (float kelvin = 3000; kelvin <= 10000; kelvin += 250)
        steps.push_back({6500, 0, kelvin, 0});
    // Two targets beyond the slider's range, two with a tint, and one half a kelvin from the
    // source, where the change is tiny.
    steps.insert(steps.end(), {{6500, 0, 2000, 0}, {6500, 0, 25000, 0}, {6500, 0, 4500, -50}, {6500, 0, 8000, 60},
                               {6500, 0, 6499.5f, 0}});
    auto context = RenderContext::create({.softwareRenderer = true});
    const Rect extent{0, 0, 256, 2};
    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& step : steps) {
            // Compiled only to ask which kernels suit the step. The program isn't handed to the
            // render below, and targets outside the range must still meet the same error limit.
            const PixelStep asStep = step;
            Program program;
            Program::compile({&asStep, 1}, program);
            // The slider's range takes the fast kernels; far outside it a
            // channel's gain can be too small for them, and the generic
            // kernels take over.
            if (step.targetTemperature >= 3000 && step.targetTemperature <= 10000) {
                EXPECT_TRUE(program.chain.usable) << step.targetTemperature << " K takes the generic kernels";
            }
            auto got = context->createImage(Image::fromBitmap(bitmap)->applyingStep(step), extent);
            ASSERT_TRUE(got);
            double worst = 0;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 256; ++x) {
                    const std::uint8_t* in = bitmap->pixel(x, y);
                    // The reference works in 0..1, so bytes are divided by 255 on the way in and
                    // its result is multiplied by 255 to compare in levels.
                    auto want = reference::apply(step, {in[0] / 255.0, in[1] / 255.0, in[2] / 255.0, 1}, 0, 0);
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(got->pixel(x, y)[c] - std::clamp(want[c], 0.0, 1.0) * 255));
                }
            // Rounding alone can be off by half a level, so 0.6 leaves a tenth of a level for the
            // kernels. The wanted value is clamped but not rounded, because a byte can't hold what
            // lies outside 0..255.
            EXPECT_LT(worst, 0.6) << kernelTargetName() << " " << step.targetTemperature << " K, tint "
                                  << step.targetTint;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
} // namespace imaging
