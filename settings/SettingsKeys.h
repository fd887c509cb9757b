#pragma once

// Every key of the settings tree, grouped by the dictionary it lives in, and
// the values the program gives them: the flash modes, the look numbers and
// the neutral values the effect chain skips. Readers and writers name keys
// only through this header.

#include <array>
#include <cstdint>

namespace settings {

// Top level of the tree.
inline constexpr const char* kEXPMode = "EXPMode";
inline constexpr const char* kFrontCamera = "FrontCamera";
inline constexpr const char* kTonalixIndex = "TonalixIndex";
inline constexpr const char* kCaptureMode = "CaptureMode";
inline constexpr const char* kFlashMode = "FlashMode";
inline constexpr const char* kHDVideo = "HDVideo";
inline constexpr const char* kHelpCamera = "HelpCamera";
inline constexpr const char* kParameters = "Parameters";

// Inside Parameters.
inline constexpr const char* kSaturation = "Saturation";
inline constexpr const char* kContrast = "Contrast";
inline constexpr const char* kBrightness = "Brightness";
inline constexpr const char* kTemperature = "Temperature";
// Optional: absent reads as 0, which with a Temperature of 6500 leaves the
// white balance as files without it had it.
inline constexpr const char* kTint = "Tint";
inline constexpr const char* kVignetteIntensity = "VignetteIntensity";
inline constexpr const char* kVignetteRadius = "VignetteRadius";
inline constexpr const char* kMatrixIndex = "MatrixIndex";
inline constexpr const char* kXProIndex = "XProIndex";
inline constexpr const char* kBWIndex = "BWIndex";
inline constexpr const char* kCurve = "Curve";
// The user's colour table: a file name inside the looks folder (absent or
// empty: no table), and how much of it to mix in, 0 to 1 (absent: 1).
inline constexpr const char* kLookFile = "LookFile";
inline constexpr const char* kLookStrength = "LookStrength";
inline constexpr float kFullLookStrength = 1.0f;

// Inside Parameters/Curve: point i of the tone curve is (kCurveX[i], kCurveY[i]).
inline constexpr std::size_t kCurvePointCount = 5;
inline constexpr std::array<const char*, kCurvePointCount> kCurveX = {"X1", "X2", "X3", "X4", "X5"};
inline constexpr std::array<const char*, kCurvePointCount> kCurveY = {"Y1", "Y2", "Y3", "Y4", "Y5"};

// CaptureMode 0 takes photos (flash); any other value is the video-style
// mode (torch).
inline constexpr std::uint32_t kPhotoCaptureMode = 0;

// FlashMode. Torch is used only in the video-style capture mode.
enum class FlashMode : std::uint32_t { Off = 0, On = 1, Auto = 2, Torch = 3 };

// MatrixIndex: 0 is no look; look 1 has two variants (XProIndex zero or
// not), look 4 four (BWIndex 0 to 3).
inline constexpr std::uint32_t kNoLook = 0;
inline constexpr std::uint32_t kXProLook = 1;
inline constexpr std::uint32_t kBWLook = 4;
inline constexpr std::uint32_t kLastLook = 7;
inline constexpr std::uint32_t kLookCount = kLastLook + 1;
inline constexpr std::uint32_t kXProVariantCount = 2;
inline constexpr std::uint32_t kBWVariantCount = 4;

// Neutral values: the chain skips a step whose parameters hold them.
inline constexpr float kNeutralTemperature = 6500.0f;
inline constexpr float kNeutralTint = 0.0f;
inline constexpr float kNeutralSaturation = 1.0f;
inline constexpr float kNeutralContrast = 1.0f;
inline constexpr float kNeutralBrightness = 0.0f;
inline constexpr float kNeutralVignetteIntensity = 0.0f;
inline constexpr float kNeutralVignetteRadius = 1.0f;

// What the panel's sliders (and the eyedropper) write.
struct ValueRange {
    float minimum = 0, maximum = 0;
};
inline constexpr ValueRange kTemperatureRange{3000.0f, 10000.0f};
inline constexpr ValueRange kTintRange{-100.0f, 100.0f};

struct CurvePoint {
    float x = 0, y = 0;
    bool operator==(const CurvePoint&) const = default;
};
using CurvePoints = std::array<CurvePoint, kCurvePointCount>;

// Compared exactly: only this curve makes the chain skip the tone curve.
inline constexpr CurvePoints kIdentityCurve = {{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}}};
// What the Curve page's reset stores: a gentle S-curve, so the step stays on.
inline constexpr CurvePoints kResetCurve = {
    {{0, 0}, {0.295f, 0.205f}, {0.485f, 0.505f}, {0.705f, 0.795f}, {1, 1}}};

} // namespace settings
