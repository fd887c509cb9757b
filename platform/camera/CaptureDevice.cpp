/*
 * Keeps a camera's modes and guards every change to them, and builds the GStreamer elements that
 * turn upright pictures into the sensor's orientation. Each setter ignores the request unless the
 * configuration lock is held and the capabilities allow it, then stores the value. Torch, exposure
 * and focus modes are also passed on to the virtual appliers, while the flash mode and focus point
 * are only stored for later use.
 */
#include "platform/camera/CaptureDevice.h"

#include <gst/gst.h>

#include <algorithm>

namespace camera {

void ensureGStreamer()
{
    // Threads that arrive during the first call wait here until gst_init has finished.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

GstElement* appendSensorTurn(GstElement* bin, GstElement* last, bool cropToPortrait)
{
    GstElement* crop = cropToPortrait ? gst_element_factory_make("aspectratiocrop", nullptr) : nullptr;
    GstElement* turn = gst_element_factory_make("videoflip", nullptr);
    if (!turn || (cropToPortrait && !crop)) {
        // Nothing is in the bin yet, so these elements are still floating; sinking the reference
        // first lets the unref free them.
        for (GstElement* e : {crop, turn})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    // The older "method" property does not renegotiate the turned size.
    gst_util_set_object_arg(G_OBJECT(turn), "video-direction", "90l");
    if (crop) {
        // With 3:4, an upright 1280x720 picture is cut to 540x720, and the turn below makes it
        // 720x540.
        GValue ratio = G_VALUE_INIT;
        g_value_init(&ratio, GST_TYPE_FRACTION);
        gst_value_set_fraction(&ratio, 3, 4);
        g_object_set_property(G_OBJECT(crop), "aspect-ratio", &ratio);
        g_value_unset(&ratio);
        // The bin takes over the floating reference, and both elements must share a bin before
        // they can be linked.
        gst_bin_add(GST_BIN(bin), crop);
        gst_element_link(last, crop);
        last = crop;
    }
    gst_bin_add(GST_BIN(bin), turn);
    gst_element_link(last, turn);
    return turn;
}

CaptureDevice::CaptureDevice(std::string uniqueID, std::string localizedName, Position position,
                             DeviceCapabilities capabilities)
    : m_uniqueID(std::move(uniqueID)), m_localizedName(std::move(localizedName)), m_position(position),
      m_capabilities(capabilities)
{
}

bool CaptureDevice::lockForConfiguration()
{
    // One configuring client at a time; a second lock is refused, not queued.
    bool expected = false;
    return m_configurationLocked.compare_exchange_strong(expected, true);
}

void CaptureDevice::unlockForConfiguration()
{
    m_configurationLocked = false;
}

bool CaptureDevice::isFlashModeSupported(FlashMode mode) const
{
    // Off needs no flash hardware, but it must still be in the mode set.
    return m_capabilities.flashModes.contains(mode) && (m_capabilities.hasFlash || mode == FlashMode::Off);
}

void CaptureDevice::setFlashMode(FlashMode mode)
{
    if (!isLockedForConfiguration() || !isFlashModeSupported(mode))
        return;
    // The flash fires at the next still; nothing changes now.
    m_flashMode = mode;
}

bool CaptureDevice::isTorchModeSupported(TorchMode mode) const
{
    return m_capabilities.torchModes.contains(mode) && (m_capabilities.hasTorch || mode == TorchMode::Off);
}

void CaptureDevice::setTorchMode(TorchMode mode)
{
    if (!isLockedForConfiguration() || !isTorchModeSupported(mode))
        return;
    m_torchMode = mode;
    applyTorchMode(mode);
}

bool CaptureDevice::isExposureModeSupported(ExposureMode mode) const
{
    return m_capabilities.exposureModes.contains(mode);
}

void CaptureDevice::setExposureMode(ExposureMode mode)
{
    if (!isLockedForConfiguration() || !isExposureModeSupported(mode))
        return;
    m_exposureMode = mode;
    applyExposureMode(mode);
}

bool CaptureDevice::isFocusModeSupported(FocusMode mode) const
{
    return m_capabilities.focusModes.contains(mode);
}

void CaptureDevice::setFocusMode(FocusMode mode)
{
    if (!isLockedForConfiguration() || !isFocusModeSupported(mode))
        return;
    m_focusMode = mode;
    // This is where a stored focus point reaches the hardware, so set the point before the mode.
    applyFocus(mode, focusPointOfInterest());
}

graphics::Point CaptureDevice::focusPointOfInterest() const
{
    std::lock_guard lock(m_pointMutex);
    return m_focusPoint;
}

void CaptureDevice::setFocusPointOfInterest(graphics::Point point)
{
    if (!isLockedForConfiguration() || !m_capabilities.focusPointOfInterest)
        return;
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1))
        return;
    std::lock_guard lock(m_pointMutex);
    m_focusPoint = point;
}

} // namespace camera
