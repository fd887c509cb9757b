/*
 * Holds one gravity vector and an availability flag behind a mutex. Keys and tilt angles are
 * turned into vectors that go through setGravity(), and read() returns the latest one, so a pose
 * lasts until the next change and a read never yields an error.
 */
#include "platform/sensors/SimulatedAccelerometer.h"

#include <cmath>

namespace sensors {

SimulatedAccelerometer::SimulatedAccelerometer(Availability availability)
    : m_available(availability == Availability::Available)
{
}

const std::shared_ptr<SimulatedAccelerometer>& SimulatedAccelerometer::shared()
{
    // One process-wide instance, so the window that enables it and the reader that samples it
    // share the same state.
    static const auto instance = std::make_shared<SimulatedAccelerometer>(Availability::Unavailable);
    return instance;
}

void SimulatedAccelerometer::setAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

bool SimulatedAccelerometer::isAvailable() const
{
    std::lock_guard lock(m_mutex);
    return m_available;
}

AccelerometerReading SimulatedAccelerometer::read()
{
    std::lock_guard lock(m_mutex);
    return m_gravity;
}

void SimulatedAccelerometer::setGravity(double x, double y, double z)
{
    std::lock_guard lock(m_mutex);
    m_gravity = {x, y, z};
}

Acceleration SimulatedAccelerometer::gravity() const
{
    std::lock_guard lock(m_mutex);
    return m_gravity;
}

void SimulatedAccelerometer::setTiltAngle(double radians)
{
    // The inverse of atan2(y, -x): an angle of 0 gives (-1, 0, 0), the same as the Right key. No
    // lock is taken here, because setGravity() takes the non-recursive mutex itself.
    setGravity(-std::cos(radians), std::sin(radians), 0);
}

bool SimulatedAccelerometer::handleKey(SimulatedKey key)
{
    switch (key) {
    // Gravity in the phone's axes (x to the right, y to the top of the
    // portrait screen) points from the centre to the edge that is down.
    case SimulatedKey::Down:
        setGravity(0, -1, 0);
        return true;
    case SimulatedKey::Up:
        setGravity(0, 1, 0);
        return true;
    case SimulatedKey::Left:
        setGravity(1, 0, 0);
        return true;
    case SimulatedKey::Right:
        setGravity(-1, 0, 0);
        return true;
    case SimulatedKey::PageUp:
        setGravity(0, 0, -1);
        return true;
    case SimulatedKey::PageDown:
        setGravity(0, 0, 1);
        return true;
    }
    return false;
}

} // namespace sensors
