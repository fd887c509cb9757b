/*
 * Chooses the source afresh at each call and keeps no result, so a simulated one enabled later is
 * found only by asking again.
 */
#include "platform/sensors/Accelerometer.h"

#include "platform/sensors/IioAccelerometer.h"
#include "platform/sensors/SimulatedAccelerometer.h"

namespace sensors {

std::shared_ptr<AccelerometerSource> chooseAccelerometer(const std::string& iioRoot)
{
    if (auto iio = IioAccelerometer::find(iioRoot))
        return iio;
    const auto& simulated = SimulatedAccelerometer::shared();
    if (simulated->isAvailable())
        return simulated;
    return nullptr;
}

} // namespace sensors
