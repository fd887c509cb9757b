#pragma once

// The table of colour-matrix looks, the last step of the effect chain. A
// look is the five vectors of the colour-matrix filter: output red, green,
// blue and alpha weights of the input (r, g, b, a), plus a bias. Every
// constant is the float nearest to its decimal.

#include "settings/SettingsTree.h"
#include "platform/imaging/Vector.h"

#include <cstdint>
#include <optional>

namespace effects {

struct ColorMatrixLook {
    imaging::Vector r, g, b, a, bias;
    bool operator==(const ColorMatrixLook&) const = default;
};

// The look for MatrixIndex and the variant index (XProIndex for look 1,
// BWIndex for look 4, ignored otherwise); nothing for "no look".
std::optional<ColorMatrixLook> colorMatrixLook(std::uint32_t matrixIndex, std::uint32_t variant = 0);

// Reads MatrixIndex, then XProIndex only for look 1 or BWIndex only for
// look 4, from the Parameters section.
std::optional<ColorMatrixLook> colorMatrixLook(const SettingsSectionReader& parameters);

} // namespace effects
