/*
 * Presents a system camera through GStreamer for pictures and through V4L2 controls or an LED for
 * its modes. The constructor opens the controls, looks for an LED if needed and derives the
 * capabilities from what it found. chooseFormat picks a mode for a preset, and createSourceElement
 * wraps the camera in a bin that delivers it. For a still, beginStill must come before
 * framesToSkipForFlash and endStill after the frame, since all three share the m_flashFiring flag.
 */
#include "platform/camera/SystemCaptureDevice.h"

#include "platform/foundation/Log.h"

#include <gst/gst.h>

#include <algorithm>

namespace camera {

namespace {

// An LED counts as both flash and torch. Exposure and focus modes come from V4L2 alone, so without
// controls those sets keep their defaults. The controls pointer may be null.
DeviceCapabilities probeCapabilities(const V4l2Controls* controls, const std::optional<LedFlash>& led)
{
    DeviceCapabilities caps;
    bool v4l2Flash = controls && controls->hasFlash();
    bool v4l2Torch = controls && controls->hasTorch();
    caps.hasFlash = v4l2Flash || led.has_value();
    caps.hasTorch = v4l2Torch || led.has_value();
    if (caps.hasFlash)
        caps.flashModes = ModeSet::of(FlashMode::Off, FlashMode::On, FlashMode::Auto);
    if (caps.hasTorch)
        caps.torchModes = ModeSet::of(TorchMode::Off, TorchMode::On);
    if (controls && controls->hasExposureLock())
        caps.exposureModes = ModeSet::of(ExposureMode::Locked, ExposureMode::ContinuousAutoExposure);
    if (controls && controls->hasContinuousAutofocus())
        caps.focusModes = ModeSet::of(FocusMode::Locked, FocusMode::ContinuousAutoFocus);
    // V4L2 has no portable focus region; the point is kept but not sent.
    caps.focusPointOfInterest = !caps.focusModes.empty();
    return caps;
}

} // namespace

// The device reference taken here is our own and is dropped in the destructor. The base class
// reads the ID and name before the last initialiser moves the description away.
SystemCaptureDevice::SystemCaptureDevice(GstDevice* gstDevice, Description description, Position position)
    : CaptureDevice(description.uniqueID, description.name, position, {}),
      m_gstDevice(gstDevice ? GST_DEVICE(gst_object_ref(gstDevice)) : nullptr), m_description(std::move(description))
{
    if (!m_description.devicePath.empty())
        m_controls = std::make_unique<V4l2Controls>(m_description.devicePath);
    // Controls that did not open are discarded, so elsewhere a non-null m_controls means an open
    // node.
    if (m_controls && !m_controls->isOpen())
        m_controls.reset();
    // A single V4L2 flash or torch control is enough to rule out the LED, so the two are never
    // mixed on one camera.
    bool v4l2Flash = m_controls && (m_controls->hasFlash() || m_controls->hasTorch());
    if (position == Position::Back && !v4l2Flash)
        m_led = LedFlash::find();
    setCapabilities(probeCapabilities(m_controls.get(), m_led));
}

SystemCaptureDevice::~SystemCaptureDevice()
{
    if (m_gstDevice)
        gst_object_unref(m_gstDevice);
}

VideoOrientation SystemCaptureDevice::videoOrientation() const
{
    // A phone's camera (one that knows its side) has a landscape sensor in a
    // portrait body; a webcam's upright pictures are turned the same way when
    // they leave the source (appendSensorTurn).
    return VideoOrientation::LandscapeRight;
}

// Photo wants the largest 4:3 mode of at least 15 frames per second: from 640x480 at 30, 1600x1200
// at 15 and 2592x1944 at 5 it takes 1600x1200. The other presets, and Photo without such a mode,
// take the closest size.
PresetFormat SystemCaptureDevice::chooseFormat(const std::vector<PresetFormat>& modes, Preset preset)
{
    constexpr int kMinimumPhotoRate = 15;
    auto area = [](const PresetFormat& m) { return long(m.live.width) * m.live.height; };
    auto closestTo = [&](FrameSize wanted) -> std::optional<PresetFormat> {
        std::optional<PresetFormat> best;
        long bestScore = 0;
        for (const auto& mode : modes) {
            // Closeness compares pixel counts, not shapes: for 1280x720, a 1024x768 mode (135168
            // pixels off) beats 1280x960 (307200 off). On a tie the earlier mode stays.
            long score = std::labs(long(mode.live.width) * mode.live.height - long(wanted.width) * wanted.height);
            if (!best || score < bestScore) {
                best = mode;
                bestScore = score;
            }
        }
        return best;
    };
    std::optional<PresetFormat> chosen;
    switch (preset) {
    case Preset::Photo:
        for (const auto& mode : modes) {
            // Cross-multiplying tests the ratio in whole numbers, with no rounding: 640 * 3 and
            // 480 * 4 are both 1920.
            bool fourByThree = mode.live.width * 3 == mode.live.height * 4;
            if (fourByThree && mode.framesPerSecond >= kMinimumPhotoRate && (!chosen || area(mode) > area(*chosen)))
                chosen = mode;
        }
        if (!chosen)
            chosen = closestTo({640, 480});
        break;
    case Preset::High:
        chosen = closestTo({1280, 720});
        break;
    case Preset::Medium:
        chosen = closestTo({640, 480});
        break;
    case Preset::Hd1920x1080:
        chosen = closestTo({1920, 1080});
        break;
    }
    // Reached without a choice only when the mode list is empty.
    if (!chosen)
        return {{640, 480}, {640, 480}, 30};
    // Equal sizes are the condition under which StillImageOutput takes a still from the live
    // stream instead of running the camera again.
    chosen->still = chosen->live;
    return *chosen;
}

PresetFormat SystemCaptureDevice::formatForPreset(Preset preset) const
{
    return chooseFormat(m_description.rawModes, preset);
}

// Builds a bin of source, caps filter, a JPEG decoder where needed and a sensor turn where needed,
// with one "src" pad to the outside. The result is a new bin for the caller to add to a pipeline,
// or null on failure.
GstElement* SystemCaptureDevice::createSourceElement(FrameSize size, int framesPerSecond)
{
    ensureGStreamer();
    GstElement* source = nullptr;
    if (m_gstDevice) {
        source = gst_device_create_element(m_gstDevice, nullptr);
    } else {
        source = gst_element_factory_make("v4l2src", nullptr);
        if (source)
            g_object_set(source, "device", m_description.devicePath.c_str(), nullptr);
    }
    if (!source)
        return nullptr;
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    bool jpeg = std::find(m_description.jpegOnlySizes.begin(), m_description.jpegOnlySizes.end(), size) !=
                m_description.jpegOnlySizes.end();
    GstElement* decoder = jpeg ? gst_element_factory_make("jpegdec", nullptr) : nullptr;
    if (!filter || (jpeg && !decoder)) {
        // Nothing has been added to the bin yet, so each element has to be released by itself.
        for (GstElement* e : {source, bin, filter, decoder})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    bool listed = std::any_of(m_description.rawModes.begin(), m_description.rawModes.end(),
                              [&](const PresetFormat& m) { return m.live == size; });
    // A size that is not listed leaves the filter open, and the camera may then send another size;
    // captureWithOwnPipeline scales its frames for that reason.
    if (listed) {
        GstCaps* caps = gst_caps_new_simple(jpeg ? "image/jpeg" : "video/x-raw", "width", G_TYPE_INT, size.width,
                                            "height", G_TYPE_INT, size.height, nullptr);
        // Accepts from half the wanted rate up to the rate itself, so 30 allows 15 to 30. Zero or
        // less leaves the rate open.
        if (framesPerSecond > 0)
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION_RANGE, framesPerSecond / 2, 1,
                                framesPerSecond, 1, nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    GstElement* last = decoder ? decoder : filter;
    gst_bin_add_many(GST_BIN(bin), source, filter, nullptr);
    gst_element_link(source, filter);
    if (decoder) {
        gst_bin_add(GST_BIN(bin), decoder);
        gst_element_link(filter, decoder);
    }
    // The description's position decides here, not the one passed to the constructor. The turn
    // becomes the new end of the chain, so the outer pad is taken from it.
    if (m_description.position == Position::Unspecified) {
        last = appendSensorTurn(bin, last, true);
        if (!last) {
            // The bin owns its elements by now, so releasing it frees them too.
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
    }
    // The ghost pad keeps its own hold on the inner pad, so the reference obtained here is dropped
    // afterwards.
    GstPad* pad = gst_element_get_static_pad(last, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    return bin;
}

// V4L2 takes precedence over the LED; with neither, the call does nothing.
void SystemCaptureDevice::applyTorchMode(TorchMode mode)
{
    bool on = mode == TorchMode::On;
    if (m_controls && m_controls->hasTorch())
        m_controls->setTorch(on);
    else if (m_led)
        m_led->setTorch(on);
}

// Any mode other than Locked releases the lock.
void SystemCaptureDevice::applyExposureMode(ExposureMode mode)
{
    if (m_controls)
        m_controls->setExposureLocked(mode == ExposureMode::Locked);
}

void SystemCaptureDevice::applyFocus(FocusMode mode, graphics::Point)
{
    if (m_controls)
        m_controls->setContinuousAutofocus(mode == FocusMode::ContinuousAutoFocus);
}

// Returns whether a flash really fired, not whether one was wanted. The stored flag makes
// framesToSkipForFlash answer 3 and tells endStill that there is something to undo.
bool SystemCaptureDevice::beginStill()
{
    // Without a light meter of our own, automatic fires like on.
    if (!hasFlash() || flashMode() == FlashMode::Off)
        return false;
    bool fired = false;
    if (m_controls && m_controls->hasFlash())
        fired = m_controls->strobeFlash();
    else if (m_led)
        fired = m_led->fire();
    m_flashFiring = fired;
    return fired;
}

void SystemCaptureDevice::endStill()
{
    // The exchange lets one call after a firing restore the torch and turns repeats into no-ops.
    // Repeats do occur: after failAll, a worker still calls endStill for the same still.
    if (!m_flashFiring.exchange(false))
        return;
    // Back to what the torch setting says.
    applyTorchMode(torchMode());
}

// Only the exposure time is filled in, and only if the controls report one; the other fields keep
// their defaults.
StillExposure SystemCaptureDevice::stillExposure() const
{
    StillExposure exposure;
    if (m_controls) {
        if (auto time = m_controls->exposureTime())
            exposure.exposureTime = *time;
    }
    return exposure;
}

} // namespace camera
