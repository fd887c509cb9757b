#pragma once

// A camera: its identity and position, what it can do (flash, torch,
// exposure and focus modes) and the modes it is in. Modes are changed on the
// main thread between lockForConfiguration and unlockForConfiguration; a
// change outside the lock, or to a mode the device lacks, does nothing. The
// capture session reads the device from its own threads through the
// backend hooks at the bottom, which are thread-safe.
//
// Devices are shared: the same object is returned by every videoDevices()
// call while the camera stays plugged in, so its modes persist.

#include "platform/camera/CaptureTypes.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Geometry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace media {
class PixelBuffer;
}

namespace camera {

// Which cameras videoDevices() offers: "auto" (the system's cameras, or the
// built-in test camera when there are none), "test" (the test camera only),
// "test-bars" (the test camera showing colour bars instead of its drawn
// scene) or a device (a node such as /dev/video0, or a camera's name or id;
// when it cannot be used, the other cameras found, else the test camera:
// chooseVideoDevices in DeviceDiscovery.h says why).
void setDeviceSelection(std::string selection);
std::string deviceSelection();

struct DeviceCapabilities {
    bool hasFlash = false;
    bool hasTorch = false;
    ModeSet flashModes = ModeSet::of(FlashMode::Off);
    ModeSet torchModes = ModeSet::of(TorchMode::Off);
    ModeSet exposureModes;
    ModeSet focusModes;
    bool focusPointOfInterest = false;
};

// What a device knows about the exposure of a still, for its EXIF data.
struct StillExposure {
    double exposureTime = 0;  // seconds; 0 when unknown
    double fNumber = 0;       // 0 when unknown
    int iso = 0;              // 0 when unknown
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // The selected video devices in a stable order, probed afresh on each
    // call so that a camera plugged in since shows up.
    static std::vector<std::shared_ptr<CaptureDevice>> videoDevices();

    const std::string& uniqueID() const { return m_uniqueID; }
    const std::string& localizedName() const { return m_localizedName; }
    Position position() const { return m_position; }
    // How the device's frames stand relative to the device held upright.
    virtual VideoOrientation videoOrientation() const = 0;
    const DeviceCapabilities& capabilities() const { return m_capabilities; }

    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const { return m_configurationLocked.load(); }

    bool hasFlash() const { return m_capabilities.hasFlash; }
    bool isFlashModeSupported(FlashMode mode) const;
    FlashMode flashMode() const { return m_flashMode.load(); }
    void setFlashMode(FlashMode mode);

    bool hasTorch() const { return m_capabilities.hasTorch; }
    bool isTorchModeSupported(TorchMode mode) const;
    TorchMode torchMode() const { return m_torchMode.load(); }
    void setTorchMode(TorchMode mode);

    bool isExposureModeSupported(ExposureMode mode) const;
    ExposureMode exposureMode() const { return m_exposureMode.load(); }
    void setExposureMode(ExposureMode mode);

    bool isFocusModeSupported(FocusMode mode) const;
    FocusMode focusMode() const { return m_focusMode.load(); }
    void setFocusMode(FocusMode mode);
    bool isFocusPointOfInterestSupported() const { return m_capabilities.focusPointOfInterest; }
    // (0, 0) is the first pixel of the unrotated frame, (1, 1) the last.
    graphics::Point focusPointOfInterest() const;
    void setFocusPointOfInterest(graphics::Point point);

    // Backend hooks for the capture session; any thread.

    // The frame sizes the device uses under the preset.
    virtual PresetFormat formatForPreset(Preset preset) const = 0;
    // A new, floating source element (or bin with one "src" pad) that
    // produces raw video of the size at the rate. nullptr on failure.
    virtual GstElement* createSourceElement(FrameSize size, int framesPerSecond) = 0;
    // Called before a still is taken with the flash mode then set; returns
    // whether the flash fires for it. endStill() follows once it is taken.
    virtual bool beginStill() { return false; }
    virtual void endStill() {}
    // Live frames to let pass before the still, so a fired flash is seen.
    virtual int framesToSkipForFlash() const { return 0; }
    // A still of the size made without a run of the camera of its own, the
    // same picture such a run would give; null when the device cannot (the
    // still output then runs the camera at the still size).
    virtual std::shared_ptr<media::PixelBuffer> makeStill(FrameSize) { return nullptr; }
    virtual StillExposure stillExposure() const { return {}; }

protected:
    CaptureDevice(std::string uniqueID, std::string localizedName, Position position,
                  DeviceCapabilities capabilities);

    // Hardware appliers, called with the new mode after it was accepted.
    virtual void applyTorchMode(TorchMode) {}
    virtual void applyExposureMode(ExposureMode) {}
    virtual void applyFocus(FocusMode, graphics::Point) {}

    void setCapabilities(DeviceCapabilities capabilities) { m_capabilities = capabilities; }

private:
    std::string m_uniqueID;
    std::string m_localizedName;
    Position m_position;
    DeviceCapabilities m_capabilities;
    std::atomic<bool> m_configurationLocked{false};
    std::atomic<FlashMode> m_flashMode{FlashMode::Off};
    std::atomic<TorchMode> m_torchMode{TorchMode::Off};
    std::atomic<ExposureMode> m_exposureMode{ExposureMode::ContinuousAutoExposure};
    std::atomic<FocusMode> m_focusMode{FocusMode::Locked};
    mutable std::mutex m_pointMutex;
    graphics::Point m_focusPoint{0.5f, 0.5f};
};

using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

// Makes sure GStreamer is initialised; cheap after the first call.
void ensureGStreamer();

// Frames leave every camera the way a phone's landscape sensor in a portrait
// body delivers them: the upright scene turned a quarter turn anticlockwise
// into a landscape buffer, reported as landscape right. The viewfinder's
// rotation then stands it upright in the portrait screen, and stills get the
// same treatment, so the review orients them like a phone's.
//
// Appends, after `last` inside `bin`, the elements that turn an upright
// picture that way; with cropToPortrait the picture is first cut to 3:4
// portrait around its centre (a webcam's upright landscape picture). Returns
// the new last element, or nothing when an element is missing.
GstElement* appendSensorTurn(GstElement* bin, GstElement* last, bool cropToPortrait);

} // namespace camera
