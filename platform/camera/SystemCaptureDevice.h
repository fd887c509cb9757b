#pragma once

// A camera of the system, found by GStreamer's device monitor (libcamera,
// PipeWire or V4L2). Its source element comes from the monitor's device; its
// modes go to the V4L2 controls of its node and, for the flash and torch of a
// back camera without V4L2 flash controls, to an LED class device.

#include "platform/camera/CaptureDevice.h"
#include "platform/camera/V4l2Controls.h"

#include <optional>

typedef struct _GstDevice GstDevice;

namespace camera {

// The GStreamer device provider that lists a camera.
enum class Backend { PipeWire, V4l2, Libcamera, Other };

class SystemCaptureDevice final : public CaptureDevice {
public:
    // What the monitor tells about a device, in a form that needs no GStreamer.
    struct Description {
        std::string uniqueID;
        std::string name;
        Backend backend = Backend::Other;
        std::string api;            // "libcamera", "pipewire", "v4l2"
        std::string nodeName;       // a PipeWire node's name
        std::string devicePath;     // the V4L2 node, when known
        Position position = Position::Unspecified;
        std::vector<PresetFormat> rawModes;  // every size, with its best rate as both sizes
        // Sizes the camera sends only as JPEG (common for webcams' larger modes).
        std::vector<FrameSize> jpegOnlySizes;
    };

    // gstDevice may be null for a bare V4L2 node (opened with v4l2src).
    SystemCaptureDevice(GstDevice* gstDevice, Description description, Position position);
    ~SystemCaptureDevice() override;

    const Description& description() const { return m_description; }
    VideoOrientation videoOrientation() const override;
    PresetFormat formatForPreset(Preset preset) const override;
    GstElement* createSourceElement(FrameSize size, int framesPerSecond) override;
    bool beginStill() override;
    void endStill() override;
    int framesToSkipForFlash() const override { return m_flashFiring.load() ? 3 : 0; }
    StillExposure stillExposure() const override;

    // The preset's frame size chosen from a device's raw modes.
    static PresetFormat chooseFormat(const std::vector<PresetFormat>& modes, Preset preset);

private:
    void applyTorchMode(TorchMode mode) override;
    void applyExposureMode(ExposureMode mode) override;
    void applyFocus(FocusMode mode, graphics::Point point) override;

    GstDevice* m_gstDevice;
    Description m_description;
    std::unique_ptr<V4l2Controls> m_controls;
    std::optional<LedFlash> m_led;
    std::atomic<bool> m_flashFiring{false};
};

} // namespace camera
