#pragma once

// The table of colour-matrix looks, the last step of the effect chain. A
// look is the five vectors of the colour-matrix filter: output red, green,
// blue and alpha weights of the input (r, g, b, a), plus a bias. Every
// constant is the float nearest to its decimal.

#include "app/SettingsTree.h"
#include "platform/imaging/Vector.h"

#include <cstdint>
#include <optional>

namespace effects {

struct ColorMatrixLook {
    imaging::Vector r, g, b, a, bias;
    bool operator==(const ColorMatrixLook&) const = default;
};

inline constexpr std::uint32_t kNoLook = 0;
inline constexpr std::uint32_t kXProLook = 1;  // two variants, XProIndex zero or not
inline constexpr std::uint32_t kBWLook = 4;    // four variants, BWIndex 0..3
inline constexpr std::uint32_t kLastLook = 7;

// The look for MatrixIndex and the variant index (XProIndex for look 1,
// BWIndex for look 4, ignored otherwise); nothing for "no look".
std::optional<ColorMatrixLook> colorMatrixLook(std::uint32_t matrixIndex, std::uint32_t variant = 0);

// Reads MatrixIndex, then XProIndex only for look 1 or BWIndex only for
// look 4, from the Parameters section.
std::optional<ColorMatrixLook> colorMatrixLook(const SettingsSection& parameters);

} // namespace effects
