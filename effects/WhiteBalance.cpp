/*
 * Turns a picked point into white balance settings in three steps: average the patch around it in
 * linear light, find the white that makes this mean neutral, and store it as Temperature and Tint.
 * Either of the first two steps may give nothing, and then there is nothing to store.
 */
#include "effects/WhiteBalance.h"

#include "platform/imaging/ColorScience.h"

#include <algorithm>
#include <cmath>

namespace effects {

std::optional<std::array<double, 3>> greyPointColor(const media::PixelBuffer& picture, int x, int y)
{
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height())
        return std::nullopt;
    const int side = std::max(kGreyPointMinimumSide, int(std::lround(picture.width() / 100.0)));
    // At the left and top the square slides inward, at the right and bottom it is cut. In a
    // picture 4000 wide the side is 40: x = 10 covers columns 0 to 39, x = 3990 covers 3970 to
    // 3999.
    const int left = std::max(0, x - side / 2), top = std::max(0, y - side / 2);
    const int right = std::min(picture.width(), left + side), bottom = std::min(picture.height(), top + side);
    // Each byte's linear value once, rather than a power per pixel.
    static const std::array<double, 256> kLinear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = imaging::color::srgbToLinear(i / 255.0);
        return table;
    }();
    std::array<double, 3> sum{};
    for (int row = top; row < bottom; ++row) {
        const std::uint8_t* p = picture.row(row) + std::size_t(left) * 4;
        for (int column = left; column < right; ++column, p += 4) {
            // The bytes lie blue first, while the sums run red, green, blue.
            sum[0] += kLinear[p[2]];
            sum[1] += kLinear[p[1]];
            sum[2] += kLinear[p[0]];
        }
    }
    // Never zero, since the square contains the point, which was checked to be inside.
    const double count = double(right - left) * double(bottom - top);
    return std::array<double, 3>{sum[0] / count, sum[1] / count, sum[2] / count};
}

std::optional<WhiteBalance> whiteBalanceForGrey(std::array<double, 3> linearRgb)
{
    auto white = imaging::color::neutralizingWhite(settings::kNeutralTemperature, settings::kNeutralTint, linearRgb);
    if (!white)
        return std::nullopt;
    WhiteBalance balance;
    balance.temperature = std::clamp(float((*white)[0]), settings::kTemperatureRange.minimum,
                                     settings::kTemperatureRange.maximum);
    balance.tint = std::clamp(float((*white)[1]), settings::kTintRange.minimum, settings::kTintRange.maximum);
    // Compared as floats on both sides, so rounding from double does not pass for a limit.
    balance.limited = balance.temperature != float((*white)[0]) || balance.tint != float((*white)[1]);
    return balance;
}

void storeWhiteBalance(SettingsTree& settings, WhiteBalance balance)
{
    settings.parameters().setFloats({{settings::kTemperature, balance.temperature}, {settings::kTint, balance.tint}});
}

} // namespace effects
