#include "platform/camera/DeviceMonitor.h"

#include "platform/camera/DeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <gst/gst.h>

#include <atomic>
#include <map>

namespace camera {

namespace {

// Main thread only: the handlers of the watchers alive now.
std::map<std::uint64_t, DeviceMonitor::Handler>& handlers()
{
    static auto* all = new std::map<std::uint64_t, DeviceMonitor::Handler>;
    return *all;
}

void deliver(DeviceMonitor::Change change, const SystemCaptureDevice::Description& description)
{
    // A handler may end its own watcher (or another): call copies, and
    // only of those still registered.
    std::map<std::uint64_t, DeviceMonitor::Handler> current = handlers();
    for (auto& [id, handler] : current)
        if (handlers().count(id) && handler)
            handler(change, description);
}

// On a provider's thread: describe the device there, where it is whole,
// and hand the description to the main thread.
GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer)
{
    GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_DEVICE_ADDED && type != GST_MESSAGE_DEVICE_REMOVED)
        return GST_BUS_DROP;
    GstDevice* device = nullptr;
    if (type == GST_MESSAGE_DEVICE_ADDED)
        gst_message_parse_device_added(message, &device);
    else
        gst_message_parse_device_removed(message, &device);
    if (!device)
        return GST_BUS_DROP;
    SystemCaptureDevice::Description description = describeDevice(device);
    gst_object_unref(device);
    auto change = type == GST_MESSAGE_DEVICE_ADDED ? DeviceMonitor::Change::Added : DeviceMonitor::Change::Removed;
    foundation::DispatchQueue::main().async(
        [change, description = std::move(description)] { deliver(change, description); });
    return GST_BUS_DROP;
}

std::atomic<GstDeviceMonitor*> g_running{nullptr};

// The process's monitor, started on first use; false when it cannot run.
bool startShared()
{
    static const bool started = [] {
        ensureGStreamer();
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        GstBus* bus = gst_device_monitor_get_bus(monitor);
        gst_bus_set_sync_handler(bus, &onMessage, nullptr, nullptr);
        gst_object_unref(bus);
        if (!gst_device_monitor_start(monitor)) {
            foundation::log("camera: no device provider could be started; cameras plugged in later are not seen");
            gst_object_unref(monitor);
            return false;
        }
        g_running = monitor;
        return true;
    }();
    return started;
}

} // namespace

GstDeviceMonitor* runningDeviceMonitor()
{
    return g_running.load();
}

std::unique_ptr<DeviceMonitor> DeviceMonitor::start(Handler handler)
{
    foundation::assertMainThread();
    if (!startShared())
        return nullptr;
    static std::uint64_t nextId = 1;
    const std::uint64_t id = nextId++;
    handlers()[id] = std::move(handler);
    return std::unique_ptr<DeviceMonitor>(new DeviceMonitor(id));
}

DeviceMonitor::~DeviceMonitor()
{
    foundation::assertMainThread();
    handlers().erase(m_id);
}

} // namespace camera
