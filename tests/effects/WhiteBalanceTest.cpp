#include "effects/WhiteBalance.h"

#include "effects/EffectChain.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/imaging/ColorScience.h"
#include "platform/imaging/RenderContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace effects {
namespace {

namespace color = imaging::color;

// A grey of linear level `grey` as a camera would record it under a light
// whose white the chain takes for (kelvin, tint): the colour the eyedropper
// must find that white for.
std::array<double, 3> castGrey(double kelvin, double tint, double grey)
{
    auto gains = color::temperatureAdaptation(6500, 0, kelvin, tint);
    return {grey / gains[0], grey / gains[4], grey / gains[8]};
}

std::shared_ptr<media::PixelBuffer> filled(int width, int height, std::array<int, 3> rgb)
{
    auto buffer = media::PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = buffer->row(y) + x * 4;
            p[0] = std::uint8_t(rgb[2]), p[1] = std::uint8_t(rgb[1]), p[2] = std::uint8_t(rgb[0]), p[3] = 255;
        }
    return buffer;
}

int encoded(double linear)
{
    return int(std::lround(std::clamp(color::linearToSrgb(linear), 0.0, 1.0) * 255));
}

struct CastCase {
    const char* name;
    double kelvin, tint;
};
const CastCase kCasts[] = {
    {"tungsten-like", 3200, 0},  {"shade", 9000, 0},         {"green fluorescent", 4200, -60},
    {"magenta", 5600, 45},       {"neutral already", 6500, 0}, {"cool and green", 7500, -25},
};

// The picked square of an 8-bit picture, through the real chain with the
// values found, comes out grey within two levels.
TEST(WhiteBalance, ThePickedGreyComesOutNeutral)
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    ASSERT_TRUE(root);
    auto context = imaging::RenderContext::create({.softwareRenderer = false});
    for (const CastCase& c : kCasts) {
        SCOPED_TRACE(c.name);
        auto cast = castGrey(c.kelvin, c.tint, 0.18);
        auto picture = filled(64, 48, {encoded(cast[0]), encoded(cast[1]), encoded(cast[2])});
        picture->lockBaseAddress();
        auto picked = greyPointColor(*picture, 30, 20);
        ASSERT_TRUE(picked);
        auto balance = whiteBalanceForGrey(*picked);
        ASSERT_TRUE(balance);
        EXPECT_FALSE(balance->limited);
        // The exact colour gives back the cast's own white.
        auto white = color::neutralizingWhite(6500, 0, cast);
        ASSERT_TRUE(white);
        EXPECT_NEAR((*white)[0], c.kelvin, 1e-3 * c.kelvin);
        EXPECT_NEAR((*white)[1], c.tint, 1e-3);

        SettingsTree settings(root->deepCopy());
        storeWhiteBalance(settings, *balance);
        auto image = imaging::Image::fromPixelBuffer(picture);
        context->render(applyEffect(image, settings), *picture, image->extent());
        const std::uint8_t* p = picture->row(20) + 30 * 4;
        EXPECT_LE(std::abs(p[2] - p[1]), 2) << int(p[2]) << " " << int(p[1]) << " " << int(p[0]);
        EXPECT_LE(std::abs(p[0] - p[1]), 2) << int(p[2]) << " " << int(p[1]) << " " << int(p[0]);
        picture->unlockBaseAddress();
    }
}

TEST(WhiteBalance, BeyondThePanelsRangeTheNearestValuesAreTakenAndSaidSo)
{
    auto balance = whiteBalanceForGrey(castGrey(2000, 0, 0.2));
    ASSERT_TRUE(balance);
    EXPECT_TRUE(balance->limited);
    EXPECT_EQ(balance->temperature, settings::kTemperatureRange.minimum);
}

TEST(WhiteBalance, ColoursWithNoWhiteAndPointsOutsideGiveNothing)
{
    EXPECT_FALSE(whiteBalanceForGrey({0, 0, 0}));
    EXPECT_FALSE(whiteBalanceForGrey({0.5, 0, 0}));
    EXPECT_FALSE(whiteBalanceForGrey({NAN, 0.2, 0.2}));
    // Orange beyond any daylight still gets the panel's coolest values.
    auto orange = whiteBalanceForGrey({0.5, 0.2, 0.05});
    ASSERT_TRUE(orange);
    EXPECT_TRUE(orange->limited);
    EXPECT_EQ(orange->temperature, settings::kTemperatureRange.maximum);
    auto picture = filled(10, 10, {90, 90, 90});
    picture->lockBaseAddress();
    EXPECT_FALSE(greyPointColor(*picture, -1, 3));
    EXPECT_FALSE(greyPointColor(*picture, 3, 10));
    // A corner keeps the part of the square inside the picture.
    auto corner = greyPointColor(*picture, 9, 9);
    ASSERT_TRUE(corner);
    EXPECT_NEAR((*corner)[0], color::srgbToLinear(90 / 255.0), 1e-9);
    picture->unlockBaseAddress();
}

} // namespace
} // namespace effects
