/*
 * Checks which pixel steps the effect chain builds from a settings tree, and in two tests the
 * pixels that come out. A test starts from the default settings file or an empty tree, changes a
 * few settings and passes an image to applyEffect, or to liveFrame for the live path. The result
 * is a linked list of image nodes that leads back to the input; chainOf unrolls it into a plain
 * list of steps, which is compared with the expected one. Most tests compare nodes without
 * rendering, so their images need no particular content.
 */
#include "effects/EffectChain.h"

#include "effects/ColorMatrixLooks.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace effects {
namespace {

using imaging::ImageRef;
using imaging::PixelStep;

// The default settings file, whose effect parameters are all neutral.
std::shared_ptr<plist::Dictionary> defaultSettings()
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_TRUE(root);
    return root;
}

// The steps of a chain from the input up, and the image under them.
struct Chain {
    std::vector<PixelStep> steps;
    // Not owned: it points into the image given to chainOf and is valid only while something else
    // holds that node.
    const imaging::Image* base = nullptr;
};

// Walks from the finished image towards its input and stops at the first node without a step,
// which may be the source image or a Transform node. Steps are copied, but the base is a raw
// pointer, so the caller must keep the image alive while using it.
Chain chainOf(const ImageRef& image)
{
    Chain chain;
    const imaging::Image* node = image.get();
    while (node->step()) {
        // The walk meets the last step first, so each one goes in at the front: for input,
        // temperature, vignette it finds the vignette, then the temperature, and the list ends as
        // temperature, vignette.
        chain.steps.insert(chain.steps.begin(), *node->step());
        node = node->input().get();
    }
    chain.base = node;
    return chain;
}

// The default 8 by 6 halves to whole numbers, 4 by 3, in the downscale check.
ImageRef frameImage(int width = 8, int height = 6)
{
    return imaging::Image::fromBitmap(graphics::Bitmap::make(width, height));
}

// A live frame as the capture engine renders it: the live parameters of the
// tree and the live scale worked out from them.
ImageRef liveFrame(const ImageRef& image, const SettingsTree& settings, Lifecycle lifecycle, float resizeLevel)
{
    // Built anew for each call, so settings changed just before the call are in the frame.
    LiveParameters parameters(settings);
    return liveEffect(image, liveRendering(parameters, resizeLevel), lifecycle);
}

// The test framework makes a new fixture for each test, so changes to this tree do not carry over
// into the next one.
class EffectChain : public ::testing::Test {
protected:
    SettingsTree settings{defaultSettings()};
    // Returned by value, yet writes through it land in the tree: the tests set values on it and
    // then pass the tree itself on.
    SettingsSection parameters() { return settings.parameters(); }
};

// The references are compared, not the contents, so a copy with equal pixels would fail. Neutral
// settings must add no node.
TEST_F(EffectChain, NeutralSettingsReturnTheVeryInput)
{
    auto input = frameImage();
    EXPECT_EQ(applyEffect(input, settings), input);
    EXPECT_EQ(liveFrame(input, settings, Lifecycle::Active, 1.0f), input);
    // The front camera is not downscaled: even at a level of 0.5 the input itself comes back.
    settings.setBool("FrontCamera", true);
    EXPECT_EQ(liveFrame(input, settings, Lifecycle::Active, 0.5f), input);
    // The downscale alone: a scaled image of the input and nothing more.
    settings.setBool("FrontCamera", false);
    auto scaled = liveFrame(input, settings, Lifecycle::Active, 0.5f);
    ASSERT_EQ(scaled->kind(), imaging::Image::Kind::Transform);
    EXPECT_EQ(scaled->input(), input);
    EXPECT_EQ(scaled->extent(), (graphics::Rect{0, 0, 4, 3}));
}

TEST_F(EffectChain, LiveInTheBackgroundDoesNothing)
{
    // Both this temperature and the level of 0.5 below would change an active frame, so getting
    // the input back shows that the background skips the steps and the scaling alike.
    parameters().setFloat("Temperature", 3000);
    auto input = frameImage();
    EXPECT_EQ(liveFrame(input, settings, Lifecycle::Background, 0.5f), input);
    // Inactive is not special here: the chain runs.
    EXPECT_NE(liveFrame(input, settings, Lifecycle::Inactive, 1.0f), input);
}

// The scaling belongs at the bottom of the chain: chainOf stops at the Transform node, whose
// extent of 640 by 360 is half of 1280 by 720, so later steps work on the smaller frame. With the
// front camera the base is the frame itself at full size.
TEST_F(EffectChain, LiveDownscaleExtent)
{
    auto frame = imaging::Image::fromPixelBuffer(media::PixelBuffer::create(1280, 720));
    parameters().setUnsigned("MatrixIndex", 7);
    // The chain's nodes are held by the returned image: keep it alive.
    auto live = liveFrame(frame, settings, Lifecycle::Active, 0.5f);
    auto back = chainOf(live);
    ASSERT_EQ(back.base->kind(), imaging::Image::Kind::Transform);
    EXPECT_EQ(back.base->extent(), (graphics::Rect{0, 0, 640, 360}));
    settings.setBool("FrontCamera", true);
    auto front = liveFrame(frame, settings, Lifecycle::Active, 0.5f);
    EXPECT_EQ(front->extent(), (graphics::Rect{0, 0, 1280, 720}));
    EXPECT_EQ(chainOf(front).base, frame.get());
}

// One setting changed from neutral and the steps that must follow.
struct SkipCase {
    const char* name;
    void (*change)(SettingsTree&);
    // Takes the extent because a vignette step carries the extent of the image it is applied to.
    std::vector<PixelStep> (*expected)(graphics::Rect extent);
};

// The next float after 6500, about 6500.0005. A step for it shows that neutral is tested exactly,
// without a tolerance.
const float kJustAbove6500 = std::nextafter(6500.0f, 7000.0f);

// The changes are made to a fresh default tree, one case at a time. An empty list means that the
// input must come back untouched.
const SkipCase kSkipCases[] = {
    {"temperature neutral", [](SettingsTree& s) { s.parameters().setFloat("Temperature", 6500); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
    {"temperature a hair off", [](SettingsTree& s) { s.parameters().setFloat("Temperature", kJustAbove6500); },
     [](graphics::Rect) -> std::vector<PixelStep> {
         // The first pair is the neutral temperature and tint, the second pair the target taken
         // from the settings.
         return {imaging::TemperatureStep{6500, 0, kJustAbove6500, 0}};
     }},
    // Files written before the tint existed have no Tint key: with it
    // absent or 0 the temperature alone decides, as it always did.
    {"tint zero at 6500",
     [](SettingsTree& s) {
         s.parameters().setFloat("Temperature", 6500);
         s.parameters().setFloat("Tint", 0);
     },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
    {"tint alone", [](SettingsTree& s) { s.parameters().setFloat("Tint", -12.5f); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {imaging::TemperatureStep{6500, 0, 6500, -12.5f}}; }},
    {"temperature and tint",
     [](SettingsTree& s) {
         s.parameters().setFloat("Temperature", 4000);
         s.parameters().setFloat("Tint", 30);
     },
     [](graphics::Rect) -> std::vector<PixelStep> { return {imaging::TemperatureStep{6500, 0, 4000, 30}}; }},
    {"vignette zero", [](SettingsTree& s) { s.parameters().setFloat("VignetteRadius", 2); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
    {"vignette negative", [](SettingsTree& s) { s.parameters().setFloat("VignetteIntensity", -0.5f); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
    {"vignette NaN",
     [](SettingsTree& s) {
         s.parameters().setFloat("VignetteIntensity", std::numeric_limits<float>::quiet_NaN());
     },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
    {"vignette smallest positive",
     [](SettingsTree& s) {
         // The smallest float above zero still gives a vignette, so together with the zero and
         // negative cases this puts the limit at strictly greater than 0.
         s.parameters().setFloat("VignetteIntensity", std::numeric_limits<float>::denorm_min());
         s.parameters().setFloat("VignetteRadius", 2.5f);
     },
     [](graphics::Rect e) -> std::vector<PixelStep> {
         return {imaging::VignetteStep{std::numeric_limits<float>::denorm_min(), 2.5f, e}};
     }},
    {"curve Y5 only", [](SettingsTree& s) { s.curve().setFloat("Y5", 0.98f); },
     [](graphics::Rect) -> std::vector<PixelStep> {
         // The other points keep their neutral places on the diagonal; one moved coordinate is
         // enough for the whole curve to be applied.
         return {imaging::ToneCurveStep{{graphics::Point{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 0.98f}}}};
     }},
    {"curve reset by the panel",
     [](SettingsTree& s) {
         // These points lie off the diagonal, (0.295, 0.205) for one, so a curve reset by the
         // panel is not the neutral curve and still gives a step.
         const float x[] = {0, 0.295f, 0.485f, 0.705f, 1}, y[] = {0, 0.205f, 0.505f, 0.795f, 1};
         const char* xk[] = {"X1", "X2", "X3", "X4", "X5"};
         const char* yk[] = {"Y1", "Y2", "Y3", "Y4", "Y5"};
         for (int i = 0; i < 5; ++i) {
             s.curve().setFloat(xk[i], x[i]);
             s.curve().setFloat(yk[i], y[i]);
         }
     },
     [](graphics::Rect) -> std::vector<PixelStep> {
         return {imaging::ToneCurveStep{
             {graphics::Point{0, 0}, {0.295f, 0.205f}, {0.485f, 0.505f}, {0.705f, 0.795f}, {1, 1}}}};
     }},
    {"curve points unsorted stay in stored order",
     [](SettingsTree& s) {
         // Only x changes, so the second and fourth points keep y at 0.25 and 0.75. Sorting by x
         // would put (0.1, 0.75) second and fail the comparison.
         s.curve().setFloat("X2", 0.8f);
         s.curve().setFloat("X4", 0.1f);
     },
     [](graphics::Rect) -> std::vector<PixelStep> {
         return {imaging::ToneCurveStep{{graphics::Point{0, 0}, {0.8f, 0.25f}, {0.5f, 0.5f}, {0.1f, 0.75f}, {1, 1}}}};
     }},
    {"saturation zero", [](SettingsTree& s) { s.parameters().setFloat("Saturation", 0); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {imaging::ColorControlsStep{0, 0, 1}}; }},
    {"brightness only", [](SettingsTree& s) { s.parameters().setFloat("Brightness", -0.1f); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {imaging::ColorControlsStep{1, -0.1f, 1}}; }},
    {"look 8", [](SettingsTree& s) { s.parameters().setUnsigned("MatrixIndex", 8); },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
    {"look 4 variant 4",
     [](SettingsTree& s) {
         // BWIndex picks the variant of look 4. An index of 4 has no matrix and gives no step,
         // rather than falling back to another variant.
         s.parameters().setUnsigned("MatrixIndex", 4);
         s.parameters().setUnsigned("BWIndex", 4);
     },
     [](graphics::Rect) -> std::vector<PixelStep> { return {}; }},
};

// Copies the look's rows in r, g, b, a order and its bias, so that a step from the chain can be
// compared with the look table by equality.
imaging::ColorMatrixStep matrixStep(const ColorMatrixLook& look)
{
    imaging::ColorMatrixStep step;
    step.rows = {look.r.components(), look.g.components(), look.b.components(), look.a.components()};
    step.bias = look.bias.components();
    return step;
}

TEST_F(EffectChain, EachStepAppliesExactlyWhenItsSettingIsNotNeutral)
{
    for (const auto& c : kSkipCases) {
        // A new tree for each case, or the change of one would still be there in the next.
        SettingsTree tree(defaultSettings());
        c.change(tree);
        auto input = frameImage();
        auto output = applyEffect(input, tree);
        auto chain = chainOf(output);
        EXPECT_EQ(chain.base, input.get()) << c.name;
        // Compares number, order and values of the steps at once. A failure does not stop the
        // loop, and the name tells which case it was.
        EXPECT_EQ(chain.steps, c.expected(input->extent())) << c.name;
        if (c.expected(input->extent()).empty()) {
            EXPECT_EQ(output, input) << c.name;
        }
    }
}

TEST_F(EffectChain, AllFiveStepsInOrder)
{
    auto p = parameters();
    p.setFloat("Temperature", 9000);
    p.setFloat("VignetteIntensity", 1);
    p.setFloat("VignetteRadius", 1.5f);
    settings.curve().setFloat("X3", 0.4f);
    p.setFloat("Contrast", 1.2f);
    p.setUnsigned("MatrixIndex", 1);
    p.setUnsigned("XProIndex", 2);
    auto input = frameImage();
    auto chain = chainOf(applyEffect(input, settings));
    // Fatal, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(chain.steps.size(), 5u);
    // The list holds variants, so the expected step is wrapped in a PixelStep to be compared by
    // kind and by values.
    EXPECT_EQ(chain.steps[0], PixelStep(imaging::TemperatureStep{6500, 0, 9000, 0}));
    EXPECT_EQ(chain.steps[1], PixelStep(imaging::VignetteStep{1, 1.5f, input->extent()}));
    // Only the kind is checked here; the curve cases in the table check the points.
    EXPECT_TRUE(std::holds_alternative<imaging::ToneCurveStep>(chain.steps[2]));
    EXPECT_EQ(chain.steps[3], PixelStep(imaging::ColorControlsStep{1, 0, 1.2f}));
    // XProIndex 2 is the second variant, the same as 1.
    EXPECT_EQ(chain.steps[4], PixelStep(matrixStep(*colorMatrixLook(1, 1))));
}

// Zero is not neutral for most settings: 0 differs from 6500 for the temperature, from 1 for
// saturation and contrast, and from the diagonal for the curve. Three steps therefore appear,
// while a vignette of 0 and a look index of 0 add none.
TEST_F(EffectChain, MissingParametersReadAsZero)
{
    auto root = plist::Dictionary::make();
    SettingsTree bare(root);
    auto input = frameImage();
    auto chain = chainOf(applyEffect(input, bare));
    ASSERT_EQ(chain.steps.size(), 3u);
    EXPECT_EQ(chain.steps[0], PixelStep(imaging::TemperatureStep{6500, 0, 0, 0}));
    EXPECT_EQ(chain.steps[1], PixelStep(imaging::ToneCurveStep{}));
    EXPECT_EQ(chain.steps[2], PixelStep(imaging::ColorControlsStep{0, 0, 0}));
    // And it renders: a target of 0 K and a curve of five (0, 0) points are
    // handled, with finite pixels.
    auto pixels = imaging::RenderContext::create({.softwareRenderer = true})
                      ->createFloatImage(applyEffect(input, bare), input->extent());
    ASSERT_TRUE(pixels);
    for (float v : pixels->rgba)
        EXPECT_TRUE(std::isfinite(v));
}

// A still and a live frame of the same pixels and settings come out the same.
TEST_F(EffectChain, StillAndLiveFrameGiveTheSamePixels)
{
    auto p = parameters();
    p.setFloat("Temperature", 5200);
    p.setFloat("VignetteIntensity", 0.7f);
    p.setFloat("VignetteRadius", 2);
    settings.curve().setFloat("Y2", 0.3f);
    p.setFloat("Saturation", 1.4f);
    p.setUnsigned("MatrixIndex", 6);

    // Odd and unequal sides, so that swapped axes would show up as differing pixels.
    const int w = 67, h = 41;
    auto bitmap = graphics::Bitmap::make(w, h);
    auto frame = media::PixelBuffer::create(w, h);
    // A fixed seed gives the same pixels in each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t bits = random();
            // One draw fills three channels from its low bytes: 0x332211 gives r 0x11, g 0x22 and
            // b 0x33.
            std::uint8_t r = bits & 0xFF, g = (bits >> 8) & 0xFF, b = (bits >> 16) & 0xFF;
            auto* q = bitmap->pixel(x, y);
            q[0] = r, q[1] = g, q[2] = b, q[3] = 255;
            // The pixel buffer stores blue first, the bitmap red first, so the same colour is
            // written in two orders. Each row is looked up by itself rather than assuming that
            // rows lie end to end.
            auto* f = frame->row(y) + x * 4;
            f[0] = b, f[1] = g, f[2] = r, f[3] = 255;
        }
    auto still = applyEffect(imaging::Image::fromBitmap(bitmap), settings);
    auto stillPixels = imaging::RenderContext::create({.softwareRenderer = true})->createImage(still, still->extent());

    frame->lockBaseAddress();
    // The live frame is rendered with the very value a still builds.
    LiveParameters liveParameters(settings);
    // A level of 1 keeps the full size; a smaller one would put a scaling under the live chain,
    // and the pixels could not match one to one.
    const LiveRendering rendering = liveRendering(liveParameters, 1.0f);
    // With equal parameters established first, a pixel that differs later must come from the chain
    // or the rendering, not from reading the settings.
    ASSERT_EQ(*rendering.parameters, EffectParameters::fromSettings(settings));
    auto live = liveEffect(imaging::Image::fromPixelBuffer(frame), rendering, Lifecycle::Active);
    // Renders back into the buffer it reads from, and asks for the other renderer than the still
    // did, so the comparison covers both choices.
    imaging::RenderContext::create({.softwareRenderer = false})->render(live, *frame, {0, 0, float(w), float(h)});
    frame->unlockBaseAddress();

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* s = stillPixels->pixel(x, y);
            const auto* f = frame->row(y) + x * 4;
            // Puts the live pixel back in red, green, blue, alpha order. The bytes are widened to
            // int so that a failure prints numbers and not characters.
            ASSERT_EQ((std::array<int, 4>{f[2], f[1], f[0], f[3]}), (std::array<int, 4>{s[0], s[1], s[2], s[3]}))
                << "(" << x << ", " << y << ")";
        }
}

} // namespace
} // namespace effects
