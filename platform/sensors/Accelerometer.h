#pragma once

// Gravity samples in the phone's axes: x to the right, y to the top of the
// portrait screen, z out of the screen, in units of g. Held upright a phone
// reads (0, -1, 0); lying face up, (0, 0, -1).
//
// An AccelerometerSource is read on the motion manager's sampling thread,
// never on the main thread; a source that is also driven from elsewhere (the
// simulated one, from window keys) makes its own state safe for that.

#include "platform/foundation/Error.h"

#include <memory>
#include <string>
#include <variant>

namespace sensors {

struct Acceleration {
    double x = 0, y = 0, z = 0;
    bool operator==(const Acceleration&) const = default;
};

struct AccelerometerData {
    Acceleration acceleration;
    // Seconds on the monotonic clock when the sample was read.
    double timestamp = 0;
};

// One read: a sample, or the error that kept the source from giving one.
using AccelerometerReading = std::variant<Acceleration, foundation::Error>;

class AccelerometerSource {
public:
    virtual ~AccelerometerSource() = default;
    virtual bool isAvailable() const = 0;
    virtual AccelerometerReading read() = 0;
};

// Where Linux lists its industrial-I/O devices.
inline constexpr const char* kIioDevicesRoot = "/sys/bus/iio/devices";

// The accelerometer of this machine: the IIO accelerometer under iioRoot when
// there is one, else the shared simulated one once a window has enabled it,
// else nothing (no accelerometer: nothing is ever sampled).
std::shared_ptr<AccelerometerSource> chooseAccelerometer(const std::string& iioRoot = kIioDevicesRoot);

} // namespace sensors
