/*
 * Turns the settings tree into one checked parameter value and caches that value for live frames.
 * The cache compares the tree's generation with the one it last read and rebuilds only when they
 * differ, handing out shared pointers, so a frame keeps its value even after a newer one replaces
 * it.
 */
#include "effects/EffectParameters.h"

#include <algorithm>

namespace effects {

EffectParameters EffectParameters::fromSettings(const SettingsTree& settings)
{
    EffectParameters p;
    settings.readAtOnce([&p](const SettingsSectionReader& top, const SettingsSectionReader& parameters,
                             const SettingsSectionReader& curve) {
        p.temperature = parameters.floatValue(settings::kTemperature);
        p.tint = parameters.floatValue(settings::kTint);
        const float intensity = parameters.floatValue(settings::kVignetteIntensity);
        // NaN fails the comparison too and becomes 0, so it cannot make two otherwise equal values
        // compare as different.
        p.vignetteIntensity = intensity > 0 ? intensity : 0.0f;
        p.vignetteRadius = parameters.floatValue(settings::kVignetteRadius);
        for (std::size_t i = 0; i < settings::kCurvePointCount; ++i)
            p.curve[i] = {curve.floatValue(settings::kCurveX[i]), curve.floatValue(settings::kCurveY[i])};
        p.saturation = parameters.floatValue(settings::kSaturation);
        p.brightness = parameters.floatValue(settings::kBrightness);
        p.contrast = parameters.floatValue(settings::kContrast);
        p.look = colorMatrixLook(parameters);
        // An absent key would read as 0 and switch the look off, so absence is told apart and
        // means full strength.
        const float strength = parameters.contains(settings::kLookStrength)
                                   ? parameters.floatValue(settings::kLookStrength)
                                   : settings::kFullLookStrength;
        // Otherwise, NaN included, lookFile stays empty, and parametersLook then never asks the
        // library.
        if (strength > 0) {
            p.lookFile = parameters.stringValue(settings::kLookFile);
            p.lookStrength = std::min(strength, settings::kFullLookStrength);
        }
        p.frontCamera = top.boolValue(settings::kFrontCamera);
    });
    return p;
}

bool EffectParameters::hasTemperature() const
{
    return temperature != settings::kNeutralTemperature || tint != settings::kNeutralTint;
}

bool EffectParameters::hasColorControls() const
{
    return contrast != settings::kNeutralContrast || brightness != settings::kNeutralBrightness ||
           saturation != settings::kNeutralSaturation;
}

std::shared_ptr<const EffectParameters> LiveParameters::current() const
{
    // Taken before the read: a write that lands during it leaves the value
    // marked older than it is, and the next frame merely reads again.
    const std::uint64_t generation = m_settings.generation();
    std::lock_guard lock(m_mutex);
    // The null test covers the first call, when the tree's generation may equal the initial 0. The
    // mutex is held through the rebuild, so callers arriving together share one read.
    if (!m_value || generation != m_generation) {
        m_value = std::make_shared<const EffectParameters>(EffectParameters::fromSettings(m_settings));
        m_generation = generation;
    }
    return m_value;
}

} // namespace effects
