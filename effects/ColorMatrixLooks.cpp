/*
 * Holds the looks as compile-time constants and picks one by look index and variant. The overload
 * taking a settings section reads the indices and passes them to the numeric overload, which alone
 * decides what is valid. Each output channel is a weighted sum of the input channels plus its
 * bias.
 */
#include "effects/ColorMatrixLooks.h"

namespace effects {

namespace {

using imaging::Vector;

constexpr Vector kAlphaKept(0, 0, 0, 1);
constexpr Vector kNoBias(0, 0, 0, 0);

// The same row goes to red, green and blue. With weights 0.309, 0.609 and 0.082, which add up to
// 1, white stays 1 and pure red becomes 0.309 in every channel.
constexpr ColorMatrixLook grey(Vector weights)
{
    return {weights, weights, weights, kAlphaKept, kNoBias};
}

// The fourth weight multiplies alpha, so on an opaque pixel it is a constant offset. In the first
// entry a grey of 0.5 gives red 0.5 + 0.025 = 0.525 and green 0.5 - 0.015 = 0.485.
constexpr ColorMatrixLook kXPro[] = {
    {Vector(0.7f, 0.2f, 0.1f, 0.025f), Vector(0.1f, 0.8f, 0.1f, -0.015f), Vector(0.1f, 0.1f, 0.8f, 0.045f),
     kAlphaKept, kNoBias},
    {Vector(1, 0, 0, 0.005f), Vector(0.1f, 0.8f, 0.1f, 0.015f), Vector(0.1f, 0, 0.9f, 0.02f), kAlphaKept, kNoBias},
};

constexpr ColorMatrixLook kLook2 = {Vector(1, 0.1f, -0.1f, 0.1f), Vector(0.2f, 0.7f, 0.2f, -0.1f),
                                    Vector(-0.25f, 0.4f, 0.7f, 0), kAlphaKept, kNoBias};
constexpr ColorMatrixLook kLook3 = {Vector(0.8f, 0.2f, 0.1f, -0.02f), Vector(0.15f, 0.8f, 0.1f, 0.05f),
                                    Vector(0.1f, 0.1f, 0.8f, -0.03f), kAlphaKept, kNoBias};

// Black and white: one grey value into all three channels, from these
// weights exactly, or from one channel alone.
constexpr ColorMatrixLook kBW[] = {
    grey(Vector(0.309f, 0.609f, 0.082f, 0)),
    grey(Vector(1, 0, 0, 0)),
    grey(Vector(0, 1, 0, 0)),
    grey(Vector(0, 0, 1, 0)),
};

// Opaque white becomes red 1.127, green 1.1 - 0.05 = 1.05 and blue 0.9 - 0.1 = 0.8.
constexpr ColorMatrixLook kLook5 = {Vector(0.709f, 0.209f, 0.209f, 0), Vector(0.409f, 0.609f, 0.082f, -0.05f),
                                    Vector(0.209f, 0.509f, 0.182f, -0.1f), kAlphaKept, kNoBias};
constexpr ColorMatrixLook kLook6 = {Vector(0.6f, 0, 0.4f, -0.05f), Vector(0, 0.8f, 0.2f, -0.01f),
                                    Vector(0, 0, 1, 0.05f), kAlphaKept, kNoBias};
// The negative: each colour channel becomes 1 - value.
constexpr ColorMatrixLook kLook7 = {Vector(-1, 0, 0, 0), Vector(0, -1, 0, 0), Vector(0, 0, -1, 0), kAlphaKept,
                                    Vector(1, 1, 1, 0)};

} // namespace

std::optional<ColorMatrixLook> colorMatrixLook(std::uint32_t matrixIndex, std::uint32_t variant)
{
    switch (matrixIndex) {
    case 1:
        // Every non-zero variant selects the second entry, so no index is out of range here.
        return kXPro[variant == 0 ? 0 : 1];
    case 2:
        return kLook2;
    case 3:
        return kLook3;
    case 4:
        // Variants 0 to 3 exist; from 4 on the result is no look.
        if (variant < std::size(kBW))
            return kBW[variant];
        return std::nullopt;
    case 5:
        return kLook5;
    case 6:
        return kLook6;
    case 7:
        return kLook7;
    default:
        return std::nullopt;
    }
}

std::optional<ColorMatrixLook> colorMatrixLook(const SettingsSectionReader& parameters)
{
    std::uint32_t matrixIndex = parameters.unsignedValue(settings::kMatrixIndex);
    std::uint32_t variant = 0;
    if (matrixIndex == settings::kXProLook)
        variant = parameters.unsignedValue(settings::kXProIndex);
    else if (matrixIndex == settings::kBWLook)
        variant = parameters.unsignedValue(settings::kBWIndex);
    return colorMatrixLook(matrixIndex, variant);
}

} // namespace effects
