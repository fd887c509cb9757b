#pragma once

// The effect chain: turns an image into the effected image according to the
// effect parameters of the settings tree. Up to six steps, always in this
// order: temperature, vignette, tone curve, colour controls, colour-matrix
// look, the user's colour table (LookFile in the looks folder, mixed in by
// LookStrength). A step whose parameters are neutral is left out, and when
// no step applies the very input image comes back.
//
// Stateless: every call reads each setting afresh when its step needs it
// (no snapshot), creates its filters and drops them. Safe to call from the
// capture queue and the main thread at once.

#include "platform/imaging/Image.h"
#include "settings/AppServices.h"

#include <optional>

namespace effects {

// A colour table and how much of it to mix in (0..1).
struct UserLook {
    imaging::ColorLutRef lut;
    float strength = settings::kFullLookStrength;
};

struct EffectOptions {
    // The vignette depends on where a pixel is in the picture, which a
    // colour table cannot hold: an exported look leaves it out.
    enum class Vignette { Apply, LeaveOut };
    Vignette vignette = Vignette::Apply;
    // A table to use instead of the settings' LookFile.
    std::optional<UserLook> look;
};

// The common chain, for stills (review copies and saved photos).
imaging::ImageRef applyEffect(const imaging::ImageRef& image, const SettingsTree& settings,
                              const EffectOptions& options = {});

// The user's colour table the settings name, read through the shared look
// library; nothing when LookFile is absent or empty, the strength is not
// above 0, or the file is missing or damaged.
std::optional<UserLook> settingsLook(const SettingsSectionReader& parameters);

// For live frames: nothing at all while the application is in the
// background; otherwise a downscale about the origin by the live scale
// (effects/LiveScale.h) when it is below 1; then the common chain.
imaging::ImageRef liveEffect(const imaging::ImageRef& image, const SettingsTree& settings, Lifecycle lifecycle,
                             float resizeLevel);

} // namespace effects
