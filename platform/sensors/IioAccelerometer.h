#pragma once

// The accelerometer of Linux phones and convertibles, read through the
// industrial-I/O sysfs files of one device: in_accel_{x,y,z}_raw, their scale
// (shared in_accel_scale or per axis), an optional offset, and the mount
// matrix that turns the chip's axes into the device's. The kernel reports the
// reaction to gravity in m/s^2 (upright: +9.8 on y); read() turns that into
// gravity in g, as the rest of the app expects (upright: -1 on y).
//
// Each read opens the three raw files afresh, so a device that goes away
// turns into read errors, not stale samples. Used on the sampling thread.

#include "platform/sensors/Accelerometer.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sensors {

class IioAccelerometer final : public AccelerometerSource {
public:
    // Row-major: device = M * chip.
    using Matrix = std::array<double, 9>;
    static constexpr Matrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    static constexpr double kStandardGravity = 9.80665;

    // The best accelerometer among the devices under root (the one labelled
    // as the display's when a convertible has two), or nothing.
    static std::unique_ptr<IioAccelerometer> find(const std::string& root = kIioDevicesRoot);
    // The device folder as an accelerometer, or nothing when it lacks the
    // raw files or a usable scale.
    static std::unique_ptr<IioAccelerometer> open(const std::string& devicePath);

    // "a, b, c; d, e, f; g, h, i" as the kernel writes it.
    static std::optional<Matrix> parseMountMatrix(std::string_view text);

    bool isAvailable() const override { return true; }
    AccelerometerReading read() override;

    const std::string& devicePath() const { return m_path; }
    const Matrix& mountMatrix() const { return m_mount; }

private:
    IioAccelerometer(std::string path, std::array<double, 3> scale, std::array<double, 3> offset, Matrix mount);

    std::string m_path;
    std::array<double, 3> m_scale;
    std::array<double, 3> m_offset;
    Matrix m_mount;
};

} // namespace sensors
