#pragma once

// White balance from a grey point: the Temperature and Tint under which the
// temperature step turns a picked patch of the unprocessed picture neutral.
// The eyedropper of the panel, the W key and `tonalix render --white-point`
// all go through here. Pure functions; any thread.

#include "platform/media/PixelBuffer.h"
#include "settings/SettingsTree.h"

#include <array>
#include <optional>

namespace effects {

struct WhiteBalance {
    float temperature = 0;
    float tint = 0;
    // The exact answer lay beyond the range the panel writes; these are the
    // nearest values within it.
    bool limited = false;
    bool operator==(const WhiteBalance&) const = default;
};

// The mean colour, in linear sRGB components 0..1, of the square of the
// picture around the pixel (x, y): a side of about a hundredth of the
// picture's width (at least kGreyPointMinimumSide pixels), cut to the
// picture. Nothing when the point lies outside the picture. The buffer must
// be locked.
inline constexpr int kGreyPointMinimumSide = 5;
std::optional<std::array<double, 3>> greyPointColor(const media::PixelBuffer& picture, int x, int y);

// The Temperature and Tint that make a colour of the unprocessed picture
// neutral, within the panel's ranges. Nothing for a colour with no
// usable white (black, or a pure primary).
std::optional<WhiteBalance> whiteBalanceForGrey(std::array<double, 3> linearRgb);

// Writes Temperature and Tint into Parameters.
void storeWhiteBalance(SettingsTree& settings, WhiteBalance balance);

} // namespace effects
