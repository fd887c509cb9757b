/*
 * Finds a Linux industrial-I/O accelerometer in sysfs and turns its raw counts into gravity in g.
 * find() hands each device folder to open(), which checks the raw files and loads scale, offset
 * and mount matrix once; the object keeps them for life. read() then fetches just the raw counts
 * and applies offset, scale, matrix and sign flip, in that order. An unusable device gives a null
 * pointer and a failed sample an Error, while the helpers below signal failure with an empty
 * optional.
 */
#include "platform/sensors/IioAccelerometer.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace sensors {

namespace {

constexpr const char* kAxes[3] = {"x", "y", "z"};
constexpr const char* kErrorDomain = "IIO";

// A sysfs attribute is small; anything longer is not one we understand.
std::optional<std::string> readAttribute(const std::string& path, int* error = nullptr)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // close() may overwrite errno, so the code of the failed read is kept before it.
    int readError = errno;
    ::close(fd);
    if (n < 0) {
        if (error)
            *error = readError;
        return std::nullopt;
    }
    std::string text(buffer, std::size_t(n));
    // Sysfs text normally ends in a newline; without this trim the exact label comparisons in
    // preference() would fail.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The whole trimmed text must be one finite number: " 9.8 " gives 9.8, while "9.8x", "nan" and
// blank text give nothing.
std::optional<double> parseNumber(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    // strtod needs a terminating null, which a string_view does not promise.
    std::string copy(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success; a stale ERANGE would
    // reject a good number.
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> readNumber(const std::string& path)
{
    auto text = readAttribute(path);
    return text ? parseNumber(*text) : std::nullopt;
}

// The per-axis attribute, else the one shared by all axes.
std::optional<double> readAxisAttribute(const std::string& device, const char* axis, const char* what)
{
    // This tests for presence, not for the value: a per-axis 0 is returned as it is. A per-axis
    // file that is missing or does not parse falls through to the shared one.
    if (auto value = readNumber(device + "/in_accel_" + axis + "_" + what))
        return value;
    return readNumber(device + "/in_accel_" + what);
}

// Code 0 means that the file was read but held no number; other codes are errno values.
foundation::Error readError(int code)
{
    return {kErrorDomain, code, "The accelerometer could not be read.", code ? std::strerror(code) : "Unexpected value."};
}

// A convertible has one accelerometer in its base and one behind the
// display; the display's is the one that says how the screen is held.
int preference(const std::string& device)
{
    auto label = readAttribute(device + "/label");
    // A missing or unknown label ranks between the display's sensor and the base's.
    if (!label)
        return 1;
    if (*label == "accel-display")
        return 2;
    if (*label == "accel-base")
        return 0;
    return 1;
}

} // namespace

IioAccelerometer::IioAccelerometer(std::string path, std::array<double, 3> scale, std::array<double, 3> offset, Matrix mount)
    : m_path(std::move(path)), m_scale(scale), m_offset(offset), m_mount(mount)
{
}

std::unique_ptr<IioAccelerometer> IioAccelerometer::find(const std::string& root)
{
    // With an error code passed in, a root that cannot be opened gives an empty loop and a null
    // result instead of an exception.
    std::error_code ec;
    std::vector<std::string> devices;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.path().filename().string().starts_with("iio:device"))
            devices.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes the choice among equals repeatable. The order
    // is textual, so "iio:device10" comes before "iio:device2".
    std::sort(devices.begin(), devices.end());
    std::unique_ptr<IioAccelerometer> best;
    int bestPreference = -1;
    for (const auto& device : devices) {
        auto candidate = open(device);
        if (!candidate)
            continue;
        int p = preference(device);
        // The strict comparison keeps the first of equally ranked devices, and the start value of
        // -1 lets a base sensor (0) win when it is the only one.
        if (p > bestPreference) {
            best = std::move(candidate);
            bestPreference = p;
        }
    }
    return best;
}

std::unique_ptr<IioAccelerometer> IioAccelerometer::open(const std::string& devicePath)
{
    std::array<double, 3> scale{}, offset{};
    for (int i = 0; i < 3; ++i) {
        if (::access((devicePath + "/in_accel_" + kAxes[i] + "_raw").c_str(), R_OK) != 0)
            return nullptr;
        auto s = readAxisAttribute(devicePath, kAxes[i], "scale");
        // Without a scale the raw counts mean nothing.
        if (!s || *s == 0)
            return nullptr;
        scale[i] = *s;
        // An offset is optional, unlike the scale: none means 0.
        offset[i] = readAxisAttribute(devicePath, kAxes[i], "offset").value_or(0);
    }
    Matrix mount = kIdentity;
    // The first of these files that can be read decides. If its text is malformed, the identity
    // stays and the later names are not tried.
    for (const char* name : {"in_accel_mount_matrix", "mount_matrix", "in_mount_matrix"}) {
        auto text = readAttribute(devicePath + "/" + name);
        if (!text)
            continue;
        if (auto parsed = parseMountMatrix(*text))
            mount = *parsed;
        else
            foundation::log("Accelerometer: unreadable mount matrix in %s; using the chip's axes", devicePath.c_str());
        break;
    }
    return std::unique_ptr<IioAccelerometer>(new IioAccelerometer(devicePath, scale, offset, mount));
}

// "0, -1, 0; 1, 0, 0; 0, 0, 1" becomes {0, -1, 0, 1, 0, 0, 0, 0, 1}. Anything but three rows of
// three numbers gives nothing.
std::optional<IioAccelerometer::Matrix> IioAccelerometer::parseMountMatrix(std::string_view text)
{
    Matrix m{};
    std::size_t row = 0;
    while (row < 3) {
        auto rowEnd = text.find(';');
        std::string_view rowText = text.substr(0, rowEnd);
        for (std::size_t column = 0; column < 3; ++column) {
            auto comma = rowText.find(',');
            // Columns 0 and 1 must be followed by a comma and column 2 must not: "1, 0" fails at
            // column 1, "1, 0, 0, 0" at column 2.
            if ((column < 2) != (comma != std::string_view::npos))
                return std::nullopt;
            auto value = parseNumber(rowText.substr(0, comma));
            if (!value)
                return std::nullopt;
            m[row * 3 + column] = *value;
            rowText = comma == std::string_view::npos ? std::string_view{} : rowText.substr(comma + 1);
        }
        ++row;
        // The same rule for rows, so a semicolon after the third row is refused too.
        if ((row < 3) != (rowEnd != std::string_view::npos))
            return std::nullopt;
        text = rowEnd == std::string_view::npos ? std::string_view{} : text.substr(rowEnd + 1);
    }
    return m;
}

AccelerometerReading IioAccelerometer::read()
{
    double chip[3];
    for (int i = 0; i < 3; ++i) {
        int error = 0;
        auto text = readAttribute(m_path + "/in_accel_" + kAxes[i] + "_raw", &error);
        // One failed axis fails the whole sample; no partial vector is returned.
        if (!text)
            return readError(error);
        auto raw = parseNumber(*text);
        if (!raw)
            return readError(0);
        // The offset is in raw counts, so it is added before scaling. Raw 990 with offset 10 and
        // scale 0.00980665 gives 9.80665 m/s^2; on y with the identity matrix that ends as -1 g.
        chip[i] = (*raw + m_offset[i]) * m_scale[i];
    }
    double device[3];
    for (int row = 0; row < 3; ++row)
        device[row] = m_mount[row * 3] * chip[0] + m_mount[row * 3 + 1] * chip[1] + m_mount[row * 3 + 2] * chip[2];
    // The chip measures the support force, which points away from the ground.
    return Acceleration{-device[0] / kStandardGravity, -device[1] / kStandardGravity, -device[2] / kStandardGravity};
}

} // namespace sensors
