#pragma once

// Watches the system's cameras come and go through GStreamer's device
// monitor (PipeWire's registry, udev for V4L2 nodes): the providers tell of
// each change as it happens, nothing is polled. Made, used and destroyed on
// the main thread, where its handler runs; owned by whoever watches.
//
// One monitor serves the whole process and runs until it exits: the
// PipeWire provider of GStreamer 1.22 can crash when it is stopped while
// streams of the same process come and go, so it is never stopped. A
// watcher only registers its handler with it.

#include "platform/camera/SystemCaptureDevice.h"

#include <cstdint>
#include <functional>
#include <memory>

typedef struct _GstDeviceMonitor GstDeviceMonitor;

namespace camera {

// The process's running monitor, or null before the first watcher. Its
// device list is current; a second monitor in the same process must not
// probe while it runs, since the providers are shared and a probe's end
// stops their watching.
GstDeviceMonitor* runningDeviceMonitor();

class DeviceMonitor {
public:
    enum class Change { Added, Removed };
    using Handler = std::function<void(Change, const SystemCaptureDevice::Description&)>;

    // Starts watching; the handler hears of every camera plugged in or
    // removed from then on. Nothing when no provider can be started.
    static std::unique_ptr<DeviceMonitor> start(Handler handler);
    // Stops watching: the handler is not called after this.
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

private:
    explicit DeviceMonitor(std::uint64_t id) : m_id(id) {}
    std::uint64_t m_id;
};

} // namespace camera
