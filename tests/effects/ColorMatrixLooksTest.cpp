/*
 * Checks which index and variant pairs yield a colour look, some exact coefficients, and how the
 * choice is read from the settings. The first tests ask the lookup directly. The last one sends
 * single float pixels through applyEffect and a software render, so it covers the way from setting
 * to result.
 */
#include "effects/ColorMatrixLooks.h"

#include "effects/EffectChain.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/imaging/RenderContext.h"

#include <gtest/gtest.h>

namespace effects {
namespace {

using imaging::Vector;

TEST(ColorMatrixLooks, IndexAndVariantSelection)
{
    // Index 0 and indices from 8 up have no look. For look 4 the variant decides as well: 3 still
    // exists, 4 and 7 do not.
    struct Case {
        std::uint32_t index, variant;
        bool hasLook;
    } cases[] = {
        {0, 0, false}, {1, 0, true}, {1, 1, true}, {1, 2, true}, {2, 5, true}, {3, 0, true}, {4, 0, true},
        {4, 3, true},  {4, 4, false}, {4, 7, false}, {5, 0, true}, {6, 0, true}, {7, 0, true}, {8, 0, false},
        {9, 0, false}, {0xFFFFFFFF, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colorMatrixLook(c.index, c.variant).has_value(), c.hasLook) << c.index << "/" << c.variant;
    EXPECT_EQ(colorMatrixLook(1, 2), colorMatrixLook(1, 1));
    EXPECT_NE(colorMatrixLook(1, 0), colorMatrixLook(1, 1));
    // Only the variant of the selected look matters.
    EXPECT_EQ(colorMatrixLook(2, 0), colorMatrixLook(2, 3));
}

TEST(ColorMatrixLooks, NearValuesAreNotRounded)
{
    auto look5 = *colorMatrixLook(5);
    // Compared for equality rather than within a tolerance, so a coefficient tidied from 0.709 to
    // 0.71 fails.
    EXPECT_EQ(look5.r, Vector(0.709f, 0.209f, 0.209f, 0));
    EXPECT_EQ(look5.g, Vector(0.409f, 0.609f, 0.082f, -0.05f));
    EXPECT_EQ(look5.b, Vector(0.209f, 0.509f, 0.182f, -0.1f));
    EXPECT_EQ(colorMatrixLook(4, 0)->g, Vector(0.309f, 0.609f, 0.082f, 0));
    for (std::uint32_t i = 1; i <= settings::kLastLook; ++i) {
        EXPECT_EQ(colorMatrixLook(i)->a, Vector(0, 0, 0, 1)) << i;
        // Look 7 alone has a bias; it starts from 1 and subtracts, which turns 0.2 into 0.8 in the
        // pixel test below.
        EXPECT_EQ(colorMatrixLook(i)->bias, i == 7 ? Vector(1, 1, 1, 0) : Vector(0, 0, 0, 0)) << i;
    }
}

TEST(ColorMatrixLooks, ReadsTheVariantOfTheSelectedLookFromSettings)
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    ASSERT_TRUE(root);
    SettingsTree tree(root);
    auto p = tree.parameters();
    p.setUnsigned("XProIndex", 1);
    // The two variant keys hold different numbers, so reading the wrong one shows: look 1 has to
    // follow XProIndex and look 4 BWIndex.
    p.setUnsigned("BWIndex", 2);
    p.setUnsigned("MatrixIndex", 1);
    EXPECT_EQ(colorMatrixLook(p), colorMatrixLook(1, 1));
    p.setUnsigned("MatrixIndex", 4);
    EXPECT_EQ(colorMatrixLook(p), colorMatrixLook(4, 2));
    p.setUnsigned("MatrixIndex", 0);
    EXPECT_FALSE(colorMatrixLook(p));
}

// The look arithmetic on float pixels, through the chain and the renderer.
TEST(ColorMatrixLooks, ArithmeticOnFloatPixels)
{
    struct Case {
        std::uint32_t index, variant;
        std::array<float, 4> in, out;
    } cases[] = {
        {7, 0, {0.2f, 0.5f, 0.9f, 1}, {0.8f, 0.5f, 0.1f, 1}},
        {4, 0, {1, 0, 0, 1}, {0.309f, 0.309f, 0.309f, 1}},
        {4, 2, {1, 0, 0, 1}, {0, 0, 0, 1}},
        {1, 0, {0.5f, 0.5f, 0.5f, 1}, {0.525f, 0.485f, 0.545f, 1}},
        // Out of range until the 8-bit write.
        {1, 0, {1, 1, 1, 1}, {1.025f, 0.985f, 1.045f, 1}},
    };
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    ASSERT_TRUE(root);
    SettingsTree tree(root);
    auto context = imaging::RenderContext::create({.softwareRenderer = true});
    for (const auto& c : cases) {
        // All cases share the tree, so each one sets both the index and the variant key its look
        // reads. A value left in the other key has no effect.
        tree.parameters().setUnsigned("MatrixIndex", c.index);
        tree.parameters().setUnsigned(c.index == 1 ? "XProIndex" : "BWIndex", c.variant);
        auto pixels = std::make_shared<imaging::FloatPixels>();
        pixels->width = pixels->height = 1;
        pixels->rgba.assign(c.in.begin(), c.in.end());
        auto out = context->createFloatImage(applyEffect(imaging::Image::fromFloatPixels(pixels), tree), {0, 0, 1, 1});
        ASSERT_TRUE(out);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out->rgba[k], c.out[k], 1e-6) << "look " << c.index << "/" << c.variant << " channel " << k;
    }
}

} // namespace
} // namespace effects
