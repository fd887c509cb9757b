#pragma once

// An accelerometer for machines without one: the window turns keys into
// ways of holding the phone, so the orientation-dependent behaviour of the
// app can be tried on a desktop. An arrow key points the bottom edge of the
// phone the way it points, as seen by the person facing the screen: Down
// holds the phone upright (portrait), Up upside down, Left turns it so that
// its right edge is down (landscape right), Right so that its left edge is
// down (landscape left). Page Up lays it face up on a table, Page Down face
// down.
//
// The window's thread (main) sets the gravity; the sampling thread reads it.

#include "platform/sensors/Accelerometer.h"

#include <memory>
#include <mutex>

namespace sensors {

enum class SimulatedKey { Up, Down, Left, Right, PageUp, PageDown };

class SimulatedAccelerometer final : public AccelerometerSource {
public:
    enum class Availability { Available, Unavailable };

    // Starts held upright.
    explicit SimulatedAccelerometer(Availability availability = Availability::Available);

    // The app's instance. It is unavailable until the window enables it, so
    // a run without a window has no accelerometer at all.
    static const std::shared_ptr<SimulatedAccelerometer>& shared();

    void setAvailable(bool available);
    bool isAvailable() const override;
    AccelerometerReading read() override;

    // Any thread.
    void setGravity(double x, double y, double z);
    Acceleration gravity() const;
    // Holds the phone upright in the screen's plane at the tilt angle
    // atan2(y, -x) (radians): -pi/2 is portrait, 0 landscape left, pi/2
    // upside down, pi landscape right.
    void setTiltAngle(double radians);
    // True when the key is one of the simulation's; other keys are left to
    // the caller.
    bool handleKey(SimulatedKey key);

private:
    mutable std::mutex m_mutex;
    Acceleration m_gravity{0, -1, 0};
    bool m_available;
};

} // namespace sensors
