#pragma once

// The effect chain: turns an image into the effected image according to the
// effect parameters of the settings tree. Up to five steps, always in this
// order: temperature, vignette, tone curve, colour controls, colour-matrix
// look. A step whose parameters are neutral is left out, and when no step
// applies the very input image comes back.
//
// Stateless: every call reads each setting afresh when its step needs it
// (no snapshot), creates its filters and drops them. Safe to call from the
// capture queue and the main thread at once.

#include "platform/imaging/Image.h"
#include "settings/AppServices.h"

namespace effects {

// The common chain, for stills (review copies and saved photos).
imaging::ImageRef applyEffect(const imaging::ImageRef& image, const SettingsTree& settings);

// For live frames: nothing at all while the application is in the
// background; otherwise a downscale about the origin by the live scale
// (effects/LiveScale.h) when it is below 1; then the common chain.
imaging::ImageRef liveEffect(const imaging::ImageRef& image, const SettingsTree& settings, Lifecycle lifecycle,
                             float resizeLevel);

} // namespace effects
