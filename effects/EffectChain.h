#pragma once

// The effect chain: turns an image into the effected image according to one
// EffectParameters value. Up to six steps, always in this order:
// temperature, vignette, tone curve, colour controls, colour-matrix look,
// the user's colour table (LookFile in the looks folder, mixed in by
// LookStrength). A step whose parameters are neutral is left out, and when
// no step applies the very input image comes back.
//
// Stateless: the value is read, filters are made and dropped. Safe to call
// from the capture queue and the main thread at once.

#include "effects/EffectParameters.h"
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
    // A table to use instead of the parameters' LookFile.
    std::optional<UserLook> look;
    // The whole picture, in the image's coordinates, when the image is one
    // band of it rendered on its own: the vignette darkens its corners.
    std::optional<graphics::Rect> pictureExtent;
    // Whether the LookFile's table is waited for when it is not read yet
    // (a still must carry it); a live frame goes on without it meanwhile.
    enum class LookFile { Wait, DoNotWait };
    LookFile lookFile = LookFile::Wait;
};

// The common chain, for stills (review copies and saved photos) and live
// frames alike.
imaging::ImageRef applyEffect(const imaging::ImageRef& image, const EffectParameters& parameters,
                              const EffectOptions& options = {});
// The same with the value built from the settings as they are now.
imaging::ImageRef applyEffect(const imaging::ImageRef& image, const SettingsTree& settings,
                              const EffectOptions& options = {});

// The user's colour table the parameters name, read through the shared look
// library (which reads a file again when it changes); nothing when there is
// no LookFile, or the file is missing or damaged, or (DoNotWait) not read yet.
std::optional<UserLook> parametersLook(const EffectParameters& parameters,
                                       EffectOptions::LookFile lookFile = EffectOptions::LookFile::Wait);

// What a live frame is rendered with now: the live parameters' current
// value and the live scale for it.
LiveRendering liveRendering(const LiveParameters& parameters, float resizeLevel);

// For live frames: nothing at all while the application is in the
// background; otherwise a downscale about the origin by the rendering's
// scale when it is below 1; then the common chain with its parameters.
imaging::ImageRef liveEffect(const imaging::ImageRef& image, const LiveRendering& rendering, Lifecycle lifecycle);

} // namespace effects
