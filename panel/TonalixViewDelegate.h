#pragma once

// What the effect panel reports to the screen controller: every button
// press, after the panel has acted on it. Tab selections and slider changes
// are not reported. Main thread; the delegate outlives the panel.

// The pages, as stored under TonalixIndex.
#include "settings/SettingsKeys.h"

namespace tonalixview {
inline constexpr unsigned kFilterPage = 0;
inline constexpr unsigned kCurvePage = 1;
inline constexpr unsigned kAdjustPage = 2;
inline constexpr unsigned kVignettePage = 3;
inline constexpr unsigned kTemperaturePage = 4;
inline constexpr unsigned kPageCount = 5;
// The tab bar's last, disabled item, under the Close button.
inline constexpr unsigned kSpacerItemTag = 5;

// Button tags.
inline constexpr unsigned kCloseTag = 0;
inline constexpr unsigned kSaturationSliderTag = 21;
inline constexpr unsigned kContrastSliderTag = 22;
inline constexpr unsigned kBrightnessSliderTag = 23;
inline constexpr unsigned kVignetteRadiusSliderTag = 24;
inline constexpr unsigned kVignetteIntensitySliderTag = 25;
inline constexpr unsigned kTemperatureSliderTag = 26;
inline constexpr unsigned kTintSliderTag = 27;
inline constexpr unsigned kLookStrengthSliderTag = 28;
// Look n has the tag kFirstLookTag + n.
inline constexpr unsigned kFirstLookTag = 30;
inline constexpr unsigned kLookCount = settings::kLookCount;
inline constexpr unsigned kAdjustResetTag = 42;
inline constexpr unsigned kVignetteResetTag = 43;
inline constexpr unsigned kTemperatureResetTag = 44;
// The Temperature page's eyedropper: writes nothing; the screen controller
// then takes the white point from the next click on the viewfinder.
inline constexpr unsigned kEyedropperTag = 45;
inline constexpr unsigned kCurveResetTag = 51;
// The Looks page's Export button: the screen controller writes the look.
inline constexpr unsigned kLookExportTag = 60;
// The variants of the black-and-white look (4) and of look 1.
inline constexpr unsigned kFirstBWVariantTag = 120;
inline constexpr unsigned kBWVariantCount = settings::kBWVariantCount;
inline constexpr unsigned kFirstXProVariantTag = 130;
inline constexpr unsigned kXProVariantCount = settings::kXProVariantCount;
// The user's looks from the looks folder, in file-name order: look i has the
// tag kFirstUserLookTag + i.
inline constexpr unsigned kFirstUserLookTag = 200;
inline constexpr unsigned kMaxUserLooks = 100;
} // namespace tonalixview

class TonalixViewDelegate {
public:
    virtual void tonalixViewButtonTouched(unsigned tag) = 0;

protected:
    ~TonalixViewDelegate() = default;
};
