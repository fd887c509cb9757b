#pragma once

// A throwaway IIO devices folder in the temporary directory, laid out like
// /sys/bus/iio/devices, for the accelerometer tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class FakeSysfs {
public:
    FakeSysfs()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tonalix-iio-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_root = pattern;
    }
    ~FakeSysfs()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& root() const { return m_root; }
    std::string device(const std::string& name) const { return m_root + "/" + name; }

    // Writes one attribute the way sysfs shows it: the value and a newline.
    void write(const std::string& device, const std::string& attribute, const std::string& value) const
    {
        std::filesystem::create_directories(this->device(device));
        std::ofstream(this->device(device) + "/" + attribute) << value << "\n";
    }
    void remove(const std::string& device, const std::string& attribute) const
    {
        std::filesystem::remove(this->device(device) + "/" + attribute);
    }

    // An accelerometer whose raw counts are thousandths of g.
    void addAccelerometer(const std::string& device, int x, int y, int z) const
    {
        write(device, "in_accel_scale", "0.00980665");
        setRaw(device, x, y, z);
    }
    void setRaw(const std::string& device, int x, int y, int z) const
    {
        write(device, "in_accel_x_raw", std::to_string(x));
        write(device, "in_accel_y_raw", std::to_string(y));
        write(device, "in_accel_z_raw", std::to_string(z));
    }

private:
    std::string m_root;
};
