/*
 * Reduces the scale only when the level is below 1 and FrontCamera is off.
 */
#include "effects/LiveScale.h"

namespace effects {

float liveScale(float resizeLevel, const SettingsTree& settings)
{
    if (resizeLevel < 1.0f && !settings.boolValue(settings::kFrontCamera))
        return resizeLevel;
    return 1.0f;
}

} // namespace effects
