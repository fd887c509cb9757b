/*
 * Runs whole renders through a RenderContext and checks which pixels are written, how sizes are
 * rounded and when a render is refused. Images are built as recipes from a bitmap, frame or float
 * pixels, then drawn by createImage or createFloatImage into new storage, or by render into a
 * frame that is locked around the call. The parameterised tests run on both a software and a
 * default context, and expected pixels come from an untouched twin frame, the reference renderer
 * or values worked out by hand.
 */
#include "ReferenceRender.h"

#include "platform/imaging/Image.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace imaging {
namespace {

// The pixels depend only on position, so a second call gives an exact copy of a frame from before
// it was rendered into. Bytes wrap: at x = 16 the first channel is 256, stored as 0. Alpha is
// always 255.
std::shared_ptr<media::PixelBuffer> numberedFrame(int width, int height)
{
    auto frame = media::PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = frame->row(y) + x * 4;
            p[0] = std::uint8_t(x * 16), p[1] = std::uint8_t(y * 20), p[2] = std::uint8_t(x * 8 + y * 4), p[3] = 255;
        }
    return frame;
}

class RenderContexts : public ::testing::TestWithParam<bool> {
protected:
    // Built anew for each test, so a limit changed in one test cannot reach another.
    std::unique_ptr<RenderContext> context = RenderContext::create({.softwareRenderer = GetParam()});
};

TEST_P(RenderContexts, RenderFillsOnlyTheBoundsFromTheFirstRowAndColumn)
{
    auto frame = numberedFrame(6, 5);
    auto before = numberedFrame(6, 5);
    // The source is a separate frame with the same pixels, so this test does not depend on
    // in-place reading. The alpha row and its zero bias pass alpha through unchanged.
    auto negative = Image::fromPixelBuffer(numberedFrame(6, 5))
                        ->applyingStep(ColorMatrixStep{{{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}},
                                                       {1, 1, 1, 0}});
    frame->lockBaseAddress();
    context->render(negative, *frame, {0, 0, 3.4f, 2});
    frame->unlockBaseAddress();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c) {
                int was = before->row(y)[x * 4 + c];
                // A width of 3.4 covers three columns. At x = 2, y = 1 the first channel goes from
                // 32 to 223, while x = 3 and all rows from 2 down keep their bytes.
                int want = x < 3 && y < 2 && c < 3 ? 255 - was : was;
                ASSERT_EQ(frame->row(y)[x * 4 + c], want) << x << "," << y << "," << c;
            }
}

// The live downscale renders the half-size picture into the top-left
// quarter of the very buffer it reads: each output pixel is the mean of its
// 2 x 2 source pixels, as if the whole source were read before any write,
// and the rest of the buffer keeps the camera's pixels.
TEST_P(RenderContexts, InPlaceDownscaleReadsTheWholeSourceFirst)
{
    const int w = 64, h = 48;
    auto frame = numberedFrame(w, h);
    // The rendered frame loses its own source pixels, so expected values have to come from this
    // twin.
    auto original = numberedFrame(w, h);
    frame->lockBaseAddress();
    auto half = Image::fromPixelBuffer(frame)->transformed(graphics::AffineTransform::makeScale(0.5f, 0.5f));
    EXPECT_EQ(half->extent(), (graphics::Rect{0, 0, 32, 24}));
    context->render(half, *frame, {0, 0, 32, 24});
    frame->unlockBaseAddress();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int want = original->row(y)[x * 4 + c];
                if (x < w / 2 && y < h / 2) {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += original->row(2 * y + dy)[(2 * x + dx) * 4 + c];
                    // Adding 2 rounds the mean to nearest. The first channel of output pixel 0, 0
                    // averages 0, 16, 0 and 16: (32 + 2) / 4 gives 8.
                    want = (sum + 2) / 4;
                }
                ASSERT_NEAR(frame->row(y)[x * 4 + c], want, 1) << x << "," << y << "," << c;
            }
}

TEST_P(RenderContexts, CreateImageRoundsFractionalSizesAndRefusesTooLarge)
{
    auto bitmap = testing::noiseBitmap(10, 8, 5);
    auto image = Image::fromBitmap(bitmap);
    auto copy = context->createImage(image, {0, 0, 9.6f, 7.2f});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->width(), 10);
    EXPECT_EQ(copy->height(), 7);
    // No steps and no scaling, so the bytes must match exactly; 40 is ten pixels of four bytes.
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(0, std::memcmp(copy->row(y), bitmap->row(y), 40));

    auto limit = context->outputImageMaximumSize();
    EXPECT_GE(limit.width, 8192);
    EXPECT_GE(limit.height, 8192);
    // One past the limit, an empty width and a null image all give a null result.
    EXPECT_FALSE(context->createImage(image, {0, 0, limit.width + 1, 4}));
    EXPECT_FALSE(context->createImage(image, {0, 0, 0, 4}));
    EXPECT_FALSE(context->createImage(nullptr, {0, 0, 4, 4}));
}

TEST_P(RenderContexts, TheMaximumOutputSizeIsPerContextAndALargerRenderFailsCleanly)
{
    auto small = RenderContext::create(
        {.softwareRenderer = GetParam(), .outputImageMaximumSize = {2048, 2048}});
    EXPECT_EQ(small->outputImageMaximumSize(), (graphics::Size{2048, 2048}));
    EXPECT_EQ(context->outputImageMaximumSize(), (graphics::Size{16384, 16384}));

    auto wide = Image::fromBitmap(testing::noiseBitmap(4097, 2, 9));
    EXPECT_TRUE(small->createImage(wide, {0, 0, 2048, 2}));
    EXPECT_FALSE(small->createImage(wide, {0, 0, 2049, 2}));
    // The width rounds down to 2048 and would be allowed; it is the height of 2049 that is
    // refused.
    EXPECT_FALSE(small->createImage(wide, {0, 0, 2048.4f, 2049}));
    EXPECT_FALSE(small->createFloatImage(wide, {0, 0, 2049, 2}));

    // Into a frame wider than the limit: refused, the frame keeps its pixels.
    auto frame = numberedFrame(4097, 2);
    auto before = numberedFrame(4097, 2);
    frame->lockBaseAddress();
    EXPECT_FALSE(small->render(wide, *frame, {0, 0, 4097, 2}));
    EXPECT_TRUE(small->render(wide, *frame, {0, 0, 16, 2}));
    frame->unlockBaseAddress();
    // Checks both calls at once: the refused render wrote nothing here, and the allowed one
    // stopped at column 16. The first 16 columns are left out because the second call did write
    // them.
    EXPECT_EQ(0, std::memcmp(frame->row(1) + 16 * 4, before->row(1) + 16 * 4, (4097 - 16) * 4));

    // A recipe whose intermediate image is larger than the limit fails,
    // even though what it finally writes is small.
    auto stepped = wide->applyingStep(ColorMatrixStep{})->transformed(graphics::AffineTransform::makeScale(0.25f, 1));
    // The step lies below the transform, so it is rendered at the source width of 4097 before
    // being scaled down. That is over 2048 but well under the other context's 16384.
    EXPECT_FALSE(small->createImage(stepped, {0, 0, 16, 2}));
    EXPECT_TRUE(context->createImage(stepped, {0, 0, 16, 2}));

    small->setOutputImageMaximumSize({4096, 4096.9f});
    // The limit drops its fraction, 4096.9 becoming 4096, whereas output sizes are rounded to
    // nearest.
    EXPECT_EQ(small->outputImageMaximumSize(), (graphics::Size{4096, 4096}));
    EXPECT_TRUE(small->createImage(wide, {0, 0, 4096, 2}));
    EXPECT_FALSE(small->createImage(wide, {0, 0, 4097, 2}));
    // NaN and negative limits must end up refusing everything, even a single pixel, and not act as
    // no limit.
    small->setOutputImageMaximumSize({std::nanf(""), -1});
    EXPECT_FALSE(small->createImage(wide, {0, 0, 1, 1}));
}

TEST_P(RenderContexts, UpscaleIsBilinearAndStaysInsideTheSource)
{
    auto pixels = std::make_shared<FloatPixels>();
    pixels->width = 2;
    pixels->height = 1;
    pixels->rgba = {0, 0, 0, 1, 1, 1, 1, 1};
    auto wide = Image::fromFloatPixels(pixels)->transformed(graphics::AffineTransform::makeScale(4, 1));
    auto out = context->createFloatImage(wide, wide->extent());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 8);
    // Edge pixels hold, the middle ramps, nothing overshoots.
    const float want[] = {0, 0, 0.125f, 0.375f, 0.625f, 0.875f, 1, 1};
    // Output centres map back to (x + 0.5) / 4 - 0.5 in source pixels. For x = 2 that is 0.125, a
    // blend of 0 and 1 giving 0.125; for x = 0 it is -0.375, which is held at the first pixel.
    for (int x = 0; x < 8; ++x)
        EXPECT_NEAR(out->pixel(x, 0)[0], want[x], 1e-6) << x;
}

TEST_P(RenderContexts, StepsBelowATransformAndLongChains)
{
    // A step under a transform is rendered first, then resampled; a chain
    // longer than one fused program is split; both match the reference.
    auto bitmap = testing::noiseBitmap(16, 12, 9);
    std::vector<PixelStep> steps;
    for (int i = 0; i < 12; ++i)
        steps.push_back(i % 2 ? PixelStep(ColorControlsStep{1.1f, 0.01f, 0.95f})
                              : PixelStep(ToneCurveStep{{graphics::Point{0, 0.02f}, {0.3f, 0.25f}, {0.5f, 0.5f},
                                                         {0.7f, 0.8f}, {1, 0.97f}}}));
    ImageRef image = Image::fromBitmap(bitmap);
    for (const auto& s : steps)
        image = image->applyingStep(s);
    // The reference rounds to 8 bits once, after all twelve steps, so rounding at each split of
    // the chain would add error that the tolerance of one level leaves little room for.
    auto want = testing::referenceRender(*bitmap, steps);
    auto got = context->createImage(image, image->extent());
    ASSERT_TRUE(got);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(got->pixel(x, y)[c], want[(y * 16 + x) * 4 + c], 1) << x << "," << y;

    auto scaled = Image::fromBitmap(bitmap)
                      ->applyingStep(ColorControlsStep{0, 0, 1})
                      ->transformed(graphics::AffineTransform::makeScale(0.5f, 0.5f));
    auto small = context->createImage(scaled, scaled->extent());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 8);
    EXPECT_EQ(small->height(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(small->pixel(x, y)[0], small->pixel(x, y)[1]);  // grey
}

// The parameter becomes softwareRenderer, and the name tells the two runs apart in the test
// output.
INSTANTIATE_TEST_SUITE_P(Kinds, RenderContexts, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Software" : "Hardware"; });

} // namespace
} // namespace imaging
