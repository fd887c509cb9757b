#include "platform/camera/CaptureDevice.h"

#include <gst/gst.h>

#include <algorithm>

namespace camera {

void ensureGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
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
    if (!(point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1))
        return;
    std::lock_guard lock(m_pointMutex);
    m_focusPoint = point;
}

} // namespace camera
