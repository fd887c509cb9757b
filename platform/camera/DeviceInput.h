#pragma once

// A camera as an input of a capture session.

#include "platform/camera/CaptureConnection.h"
#include "platform/camera/CaptureDevice.h"

namespace camera {

class DeviceInput {
public:
    // nullptr for a missing device; no error report.
    static std::shared_ptr<DeviceInput> create(CaptureDeviceRef device)
    {
        if (!device)
            return nullptr;
        return std::shared_ptr<DeviceInput>(new DeviceInput(std::move(device)));
    }

    const CaptureDeviceRef& device() const { return m_device; }
    std::vector<InputPort> ports() const { return {InputPort{MediaType::Video}}; }

private:
    explicit DeviceInput(CaptureDeviceRef device) : m_device(std::move(device)) {}

    CaptureDeviceRef m_device;
};

using DeviceInputRef = std::shared_ptr<DeviceInput>;

} // namespace camera
