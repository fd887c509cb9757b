/*
 * Turns the current selection string into the camera devices the app can open, each on a side. A
 * selection is answered by a choice left from the launch or by a fresh probe: GStreamer's device
 * monitor lists the cameras, each is described and ranked by API, and those kept are placed on
 * back and front and handed out as cached device objects. When no camera fits, the built-in test
 * camera takes over and the choice carries the reason. The selection and the cache are shared
 * state, each behind its own mutex. Probed entries own GStreamer references, so whoever probes
 * must release them after the devices are made.
 */
#include "platform/camera/DeviceDiscovery.h"

#include "platform/camera/CameraDiagnosis.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/camera/DeviceMonitor.h"
#include "platform/camera/LaunchCamera.h"
#include "platform/camera/SystemCaptureDevice.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/foundation/Log.h"

#include <gst/gst.h>

#include <linux/videodev2.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace camera {

namespace {

std::mutex g_selectionMutex;
// Never empty: setDeviceSelection turns an empty string back into "auto".
std::string g_selection = "auto";

// Devices stay the same objects while they are plugged in.
std::mutex g_cacheMutex;
// Weak pointers, so the cache keeps no device alive; an expired entry stays in the map and is
// refilled under the same key.
std::map<std::string, std::weak_ptr<CaptureDevice>> g_cache;

std::string stringProperty(const GstStructure* properties, const char* key)
{
    if (!properties)
        return {};
    const char* value = gst_structure_get_string(properties, key);
    return value ? value : "";
}

Position positionOf(const GstStructure* properties)
{
    // Keys are tried in order and the first that says front or back wins; another value, such as
    // "external", falls through to the next key.
    for (const char* key : {"api.libcamera.location", "camera.location", "device.location"}) {
        std::string location = stringProperty(properties, key);
        if (location == "front")
            return Position::Front;
        if (location == "back")
            return Position::Back;
    }
    return Position::Unspecified;
}

// Which GStreamer device provider listed the device.
Backend backendOf(GstDevice* device)
{
    // The run-time class name is matched by substring, so none of the provider's own headers is
    // needed.
    const std::string type = G_OBJECT_TYPE_NAME(device);
    if (type.find("PipeWire") != std::string::npos)
        return Backend::PipeWire;
    if (type.find("V4l2") != std::string::npos)
        return Backend::V4l2;
    if (type.find("Libcamera") != std::string::npos)
        return Backend::Libcamera;
    return Backend::Other;
}

// Lower is better. An unknown or empty API ranks with v4l2 at 2; probeSystemCameras keeps the
// entries that share the lowest rank.
int apiRank(const std::string& api)
{
    if (api == "libcamera")
        return 0;
    if (api == "pipewire")
        return 1;
    return 2;
}

// Every size the camera offers, raw or as JPEG, with its best rate; sizes
// offered only as JPEG are listed apart so the source can decode them.
void modesOf(GstCaps* caps, std::vector<PresetFormat>& modes, std::vector<FrameSize>& jpegOnly)
{
    if (!caps)
        return;
    std::vector<FrameSize> raw;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        bool isRaw = gst_structure_has_name(s, "video/x-raw");
        bool isJpeg = gst_structure_has_name(s, "image/jpeg");
        int width = 0, height = 0;
        // gst_structure_get_int fails when a size is given as a range or list, so such structures
        // are skipped and just fixed sizes become modes.
        if ((!isRaw && !isJpeg) || !gst_structure_get_int(s, "width", &width) ||
            !gst_structure_get_int(s, "height", &height))
            continue;
        // The rate stays 30 when the frame rate is absent or a range, since neither branch below
        // applies.
        int rate = 30;
        int num = 0, den = 1;
        if (gst_structure_get_fraction(s, "framerate", &num, &den) && den > 0) {
            // Whole frames a second, rounded down: 30000/1001 gives 29.
            rate = num / den;
        } else if (const GValue* list = gst_structure_get_value(s, "framerate"); list && GST_VALUE_HOLDS_LIST(list)) {
            // Starts from 0, not 30, so the list's own maximum counts: {10/1, 15/1} gives 15.
            rate = 0;
            for (guint k = 0; k < gst_value_list_get_size(list); ++k) {
                const GValue* v = gst_value_list_get_value(list, k);
                if (GST_VALUE_HOLDS_FRACTION(v) && gst_value_get_fraction_denominator(v) > 0)
                    rate = std::max(rate, gst_value_get_fraction_numerator(v) / gst_value_get_fraction_denominator(v));
            }
        }
        FrameSize size{width, height};
        if (isRaw)
            raw.push_back(size);
        else if (std::find(jpegOnly.begin(), jpegOnly.end(), size) == jpegOnly.end())
            jpegOnly.push_back(size);
        // One mode per size, with live and still alike: 640x480 listed at 15 and again at 30
        // becomes a single entry at 30.
        auto same = std::find_if(modes.begin(), modes.end(), [&](auto& m) { return m.live == size; });
        if (same == modes.end())
            modes.push_back({size, size, rate});
        else
            same->framesPerSecond = std::max(same->framesPerSecond, rate);
    }
    // Done after the loop because a size may appear as JPEG first and as raw later; a size with
    // any raw form must not stay in the JPEG list.
    std::erase_if(jpegOnly, [&](FrameSize size) { return std::find(raw.begin(), raw.end(), size) != raw.end(); });
}

// Copying a Found copies the bare pointer without taking a reference, so each reference must be
// dropped exactly once. The device is null for a camera known just by its path.
struct Found {
    GstDevice* device;  // owned reference
    SystemCaptureDevice::Description description;
};

// The caller owns the references in the result and must pass it to release().
std::vector<Found> probeSystemCameras()
{
    ensureGStreamer();
    std::vector<Found> found;
    // A monitor already running is borrowed: it gets no further filter here and is not
    // unreferenced. One made here gets both.
    GstDeviceMonitor* running = runningDeviceMonitor();
    GstDeviceMonitor* monitor = running ? running : gst_device_monitor_new();
    if (!running)
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* item = devices; item; item = item->next) {
        GstDevice* device = GST_DEVICE(item->data);
        // An own reference is needed, as freeing the list below drops the one the list holds.
        found.push_back({GST_DEVICE(gst_object_ref(device)), describeDevice(device)});
    }
    g_list_free_full(devices, gst_object_unref);
    if (!running)
        gst_object_unref(monitor);

    // The same camera may show through several stacks; keep the best one.
    if (!found.empty()) {
        // One best rank is taken over the whole list: with ranks 0, 2 and 2 the first entry alone
        // stays.
        int best = apiRank(found.front().description.api);
        for (auto& f : found)
            best = std::min(best, apiRank(f.description.api));
        std::erase_if(found, [&](Found& f) {
            if (apiRank(f.description.api) == best)
                return false;
            // The entry is about to be erased, and nothing else would drop its reference.
            gst_object_unref(f.device);
            return true;
        });
    }
    // placeCameras gives sides in list order, so sorting by ID keeps the same cameras on the same
    // sides whatever order the monitor lists them in.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.description.uniqueID < b.description.uniqueID;
    });
    return found;
}

CaptureDeviceRef cachedDevice(GstDevice* gstDevice, SystemCaptureDevice::Description description, Position position)
{
    std::lock_guard lock(g_cacheMutex);
    // The side is part of the key, so a camera serving both sides gets two objects, such as
    // "v4l2:/dev/video0#1" and "v4l2:/dev/video0#2". The lock is held from lookup to insertion, so
    // two callers cannot make the same device twice.
    std::string key = description.uniqueID + "#" + std::to_string(int(position));
    // A live device is returned as it is; the newly read description is then dropped.
    if (auto existing = g_cache[key].lock())
        return existing;
    auto device = std::make_shared<SystemCaptureDevice>(gstDevice, std::move(description), position);
    g_cache[key] = device;
    return device;
}

// How a person would name the camera: its name, and its node when that says more.
std::string displayName(const SystemCaptureDevice::Description& d)
{
    if (d.devicePath.empty() || d.devicePath == d.name)
        return d.name;
    return d.name + " (" + d.devicePath + ")";
}

// Skips null devices of cameras known by path. The list is emptied, so a second call does nothing.
void release(std::vector<Found>& found)
{
    for (auto& f : found)
        if (f.device)
            gst_object_unref(f.device);
    found.clear();
}

// Every camera found, each on the side it takes.
std::vector<CaptureDeviceRef> placed(const std::vector<Found>& found)
{
    std::vector<Position> reported;
    for (const auto& f : found)
        reported.push_back(f.description.position);
    std::vector<CaptureDeviceRef> devices;
    // placement.camera is an index into found, as reported was filled in the same order. One index
    // may come twice when a camera serves both sides. The references in found stay with the
    // caller.
    for (const CameraPlacement& placement : placeCameras(reported)) {
        const Found& f = found[placement.camera];
        devices.push_back(cachedDevice(f.device, f.description, placement.position));
    }
    return devices;
}

// Why a node that the monitor does not list cannot be used as a camera, or
// nothing when it can. Only nodes of the video4linux driver are opened: an
// arbitrary device (a watchdog, a terminal) may act on being opened.
std::optional<std::string> whyNotACamera(const std::string& path)
{
    constexpr unsigned kVideo4LinuxMajor = 81;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "There is no camera \u201c" + path + "\u201d.";
    // stat follows symbolic links, so a link to a video node passes too. This check must precede
    // the open.
    if (!S_ISCHR(status.st_mode) || major(status.st_rdev) != kVideo4LinuxMajor)
        return "\u201c" + path + "\u201d is not a camera.";
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because logging may change errno.
        int error = errno;
        foundation::log("camera: %s: %s", path.c_str(), std::strerror(error));
        return error == EACCES || error == EPERM
            ? "The camera \u201c" + path + "\u201d may not be opened: this user lacks the permission."
            : "The camera \u201c" + path + "\u201d cannot be opened.";
    }
    v4l2_capability capability{};
    bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
    ::close(fd);
    // capabilities covers the whole physical device, device_caps just this node, and the latter is
    // valid only when the flag is set. A camera's metadata node would otherwise pass for a capture
    // node.
    std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                           : capability.capabilities;
    if (!queried || !(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
        return "\u201c" + path + "\u201d is a video device that takes no pictures.";
    return std::nullopt;
}

} // namespace

bool matchesSelection(const SystemCaptureDevice::Description& d, const std::string& wanted)
{
    // An empty wanted string must match nothing: a camera without a path or node name has empty
    // fields that would equal it.
    return !wanted.empty() &&
           (d.devicePath == wanted || d.name == wanted || d.uniqueID == wanted || d.nodeName == wanted);
}

namespace {

// The cameras for a named selection; a problem when it cannot be used.
void chooseNamed(const std::string& wanted, std::vector<Found>& found, DeviceChoice& choice)
{
    std::vector<Found> chosen;
    // Chosen entries take references of their own, so chosen is released here and found by the
    // caller, independently.
    for (auto& f : found)
        if (matchesSelection(f.description, wanted))
            chosen.push_back({GST_DEVICE(gst_object_ref(f.device)), f.description});
    if (chosen.empty()) {
        // A node the monitor does not list (no udev in a container, say) is
        // still usable by its path.
        if (auto why = whyNotACamera(wanted)) {
            choice.problem = *why;
        } else {
            SystemCaptureDevice::Description d;
            // The same form describeDevice builds for a v4l2 path, so the camera gets the same
            // cache key if the monitor lists it later.
            d.uniqueID = "v4l2:" + wanted;
            d.name = wanted;
            d.api = "v4l2";
            d.devicePath = wanted;
            chosen.push_back({nullptr, std::move(d)});
        }
    }
    if (!chosen.empty()) {
        // The chosen camera is the only one, whatever side it reports.
        for (auto& f : chosen)
            f.description.position = Position::Unspecified;
        // With the side cleared, a single chosen camera is placed on the back and then borrowed
        // for the front, so switching sides stays on it.
        choice.devices = placed(chosen);
        release(chosen);
        return;
    }
    // Reached just when nothing was chosen, so whyNotACamera has already set the problem and this
    // sentence is added to it.
    choice.problem += " Cameras found: " + listOfNames(choice.camerasFound) + ".";
    if (!found.empty()) {
        choice.devices = placed(found);
        // front() needs a name in camerasFound: probeVideoDevices fills one for each entry of
        // found before calling here.
        choice.instead = "Showing " + choice.camerasFound.front() + " instead.";
    } else {
        choice.devices = testCameraDevices();
        choice.testCameraInstead = true;
        choice.instead = "Showing the built-in test camera instead.";
    }
}

} // namespace

SystemCaptureDevice::Description describeDevice(GstDevice* device)
{
    GstStructure* properties = gst_device_get_properties(device);
    SystemCaptureDevice::Description d;
    gchar* name = gst_device_get_display_name(device);
    d.name = name ? name : "Camera";
    g_free(name);
    d.backend = backendOf(device);
    d.api = stringProperty(properties, "device.api");
    d.devicePath = stringProperty(properties, "api.v4l2.path");
    if (d.devicePath.empty())
        d.devicePath = stringProperty(properties, "device.path");
    d.position = positionOf(properties);
    // A PipeWire node keeps its node name across unplugging and plugging
    // back in, where its number changes.
    std::string nodeName = stringProperty(properties, "node.name");
    // Otherwise the ID is the API, or the backend's name if that is empty, then the path, or the
    // display name if there is none: "v4l2:/dev/video0" or "libcamera:Camera".
    if (d.backend == Backend::PipeWire && d.devicePath.empty() && !nodeName.empty())
        d.uniqueID = "pipewire:" + nodeName;
    else
        d.uniqueID = (d.api.empty() ? backendName(d.backend) : d.api) + ":" + (d.devicePath.empty() ? d.name : d.devicePath);
    d.nodeName = nodeName;
    GstCaps* caps = gst_device_get_caps(device);
    modesOf(caps, d.rawModes, d.jpegOnlySizes);
    if (caps)
        gst_caps_unref(caps);
    if (properties)
        gst_structure_free(properties);
    return d;
}

// These names go into unique IDs, and so into cache keys and selections matched by ID. The switch
// has no default, which lets the compiler warn about a backend added without a name.
std::string backendName(Backend backend)
{
    switch (backend) {
    case Backend::PipeWire: return "pipewire";
    case Backend::V4l2: return "v4l2";
    case Backend::Libcamera: return "libcamera";
    case Backend::Other: break;
    }
    return "other";
}

std::vector<SystemCaptureDevice::Description> systemCameras()
{
    std::vector<Found> found = probeSystemCameras();
    std::vector<SystemCaptureDevice::Description> descriptions;
    for (const auto& f : found)
        descriptions.push_back(f.description);
    // The descriptions are copies, so they outlive the device references dropped here.
    release(found);
    return descriptions;
}

std::string listOfNames(const std::vector<std::string>& names)
{
    if (names.empty())
        return "none";
    std::string list = names.front();
    // The last name is joined with "and", those before it with commas: "A, B and C"; two names
    // give "A and B".
    for (std::size_t i = 1; i < names.size(); ++i)
        list += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

std::vector<CaptureDeviceRef> testCameraDevices()
{
    // A test camera chosen with its colour bars keeps them.
    using Scene = TestCaptureDevice::Scene;
    return TestCaptureDevice::builtInDevices(deviceSelection() == "test-bars" ? Scene::ColourBars : Scene::Photograph);
}

DeviceChoice chooseVideoDevices()
{
    // A choice from the launch goes first and spares a probe.
    if (std::optional<DeviceChoice> launched = takeLaunchChoice())
        return std::move(*launched);
    return probeVideoDevices();
}

DeviceChoice probeVideoDevices()
{
    using Scene = TestCaptureDevice::Scene;
    DeviceChoice choice;
    // Read once into a copy, so a selection changed during the probe cannot mix two answers. The
    // test selections return before any system camera is probed.
    const std::string selection = deviceSelection();
    if (selection == "test") {
        choice.devices = TestCaptureDevice::builtInDevices(Scene::Photograph);
        return choice;
    }
    if (selection == "test-bars") {
        choice.devices = TestCaptureDevice::builtInDevices(Scene::ColourBars);
        return choice;
    }
    std::vector<Found> found = probeSystemCameras();
    for (const auto& f : found)
        choice.camerasFound.push_back(displayName(f.description));
    if (selection == "auto") {
        if (found.empty()) {
            choice.devices = testCameraDevices();
            choice.testCameraInstead = true;
            choice.whyNone = briefDiagnosis(diagnoseMissingCameras());
            foundation::log("No camera was found (%s): showing the built-in test camera. `tonalix cameras` says more.",
                            choice.whyNone.c_str());
        } else {
            choice.devices = placed(found);
        }
    } else {
        chooseNamed(selection, found, choice);
    }
    // Common end of the paths that probed: the devices are made by now, and found still holds its
    // references.
    release(found);
    return choice;
}

// {Unspecified, Front, Unspecified} gives camera 0 the back, keeps camera 1 in front and leaves
// camera 2 unspecified, as both sides are taken. A single unspecified camera gives {0, Back} and
// {0, Front}. No cameras give no placements.
std::vector<CameraPlacement> placeCameras(const std::vector<Position>& reported)
{
    std::vector<CameraPlacement> placements;
    bool haveBack = false, haveFront = false;
    // Reported sides are gathered in a pass of their own, so that an unspecified camera cannot
    // take a side that a later one reports.
    for (Position p : reported) {
        haveBack |= p == Position::Back;
        haveFront |= p == Position::Front;
    }
    for (std::size_t i = 0; i < reported.size(); ++i) {
        Position p = reported[i];
        if (p == Position::Unspecified) {
            if (!haveBack) {
                p = Position::Back;
                haveBack = true;
            } else if (!haveFront) {
                p = Position::Front;
                haveFront = true;
            }
        }
        placements.push_back({i, p});
    }
    // Every launch starts on the back camera and the switch goes to the
    // front one: an empty side borrows the first camera rather than stay
    // black.
    if (!placements.empty()) {
        // Borrowed placements come after the cameras' own, so the first entries still match the
        // order of reported.
        if (!haveBack)
            placements.push_back({0, Position::Back});
        if (!haveFront)
            placements.push_back({0, Position::Front});
    }
    return placements;
}

// Just stores the value; it takes effect the next time devices are probed.
void setDeviceSelection(std::string selection)
{
    std::lock_guard lock(g_selectionMutex);
    g_selection = selection.empty() ? "auto" : std::move(selection);
}

std::string deviceSelection()
{
    std::lock_guard lock(g_selectionMutex);
    return g_selection;
}

std::vector<CaptureDeviceRef> CaptureDevice::videoDevices()
{
    // Drops the problem text and the found names; a caller that has to explain the result needs
    // chooseVideoDevices itself.
    return chooseVideoDevices().devices;
}

} // namespace camera
