#pragma once

// The effect parameters as one value: every number the effect chain needs,
// read from the settings tree at once (one state of the tree, so never half
// of a write such as the curve's ten numbers) and checked once, so the
// chain's steps only ask whether they apply. Stills, `tonalix render` and
// live frames all build it the same way; a value never changes once made.
//
// Absent keys read as the tree reads them (0, or NO), as the chain always
// took them; the default-constructed value is the neutral one, which leaves
// every step out.

#include "effects/ColorMatrixLooks.h"
#include "settings/SettingsTree.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace effects {

struct EffectParameters {
    // The white balance: the target white, from a neutral of 6500 K, tint 0.
    float temperature = settings::kNeutralTemperature;
    float tint = settings::kNeutralTint;
    // Above 0, or no vignette: a stored negative or NaN reads as 0.
    float vignetteIntensity = settings::kNeutralVignetteIntensity;
    float vignetteRadius = settings::kNeutralVignetteRadius;
    // In stored order: the tone-curve step sorts them itself.
    settings::CurvePoints curve = settings::kIdentityCurve;
    float saturation = settings::kNeutralSaturation;
    float brightness = settings::kNeutralBrightness;
    float contrast = settings::kNeutralContrast;
    // MatrixIndex with its variant; nothing for "no look" or an unknown one.
    std::optional<ColorMatrixLook> look;
    // The user's colour table in the looks folder, empty for none (also
    // when LookStrength is not above 0), and how much of it, in (0, 1].
    std::string lookFile;
    float lookStrength = settings::kFullLookStrength;
    // The camera side the live scale depends on.
    bool frontCamera = false;

    bool operator==(const EffectParameters&) const = default;

    // One lock of the tree for all of its keys.
    static EffectParameters fromSettings(const SettingsTree& settings);

    bool hasTemperature() const;
    bool hasVignette() const { return vignetteIntensity > 0; }
    bool hasCurve() const { return curve != settings::kIdentityCurve; }
    bool hasColorControls() const;
};

// The parameters live frames are rendered with. A frame takes the current
// value with one atomic read of the tree's generation and one short lock;
// the value is built again (one lock of the tree) only by the first frame
// after a write, so every frame sees a whole value, old or new, and the
// next frame after a write shows it. Any thread.
class LiveParameters {
public:
    explicit LiveParameters(const SettingsTree& settings) : m_settings(settings) {}
    LiveParameters(const LiveParameters&) = delete;
    LiveParameters& operator=(const LiveParameters&) = delete;

    std::shared_ptr<const EffectParameters> current() const;

private:
    const SettingsTree& m_settings;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const EffectParameters> m_value;
    mutable std::uint64_t m_generation = 0;  // the tree's, when m_value was read
};

// What one live frame was rendered with, carried with it to the viewfinder:
// the parameters, and the live scale (effects/LiveScale.h) its picture was
// reduced by into the top-left corner of its buffer.
struct LiveRendering {
    std::shared_ptr<const EffectParameters> parameters;
    float scale = 1.0f;
};

} // namespace effects
