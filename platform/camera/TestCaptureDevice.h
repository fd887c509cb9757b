#pragma once

// The built-in test camera: a back and a front device that stream a moving
// scene through the same live GStreamer path and conversion to BGRA as a
// real camera, and simulate a phone camera's modes. The back device has a
// flash and a torch (the torch brightens the scene at once; a fired flash
// brightens the still), exposure lock, and continuous autofocus with a point
// of interest; the front one has exposure lock and fixed focus only.
//
// The scene is a drawn photograph (TestScene: the back camera frames the
// landscape, the front one the face), or the colour bars of videotestsrc
// for tests that need large patches of exact colours.

#include "platform/camera/CaptureDevice.h"

#include <list>

namespace camera {

class TestCaptureDevice final : public CaptureDevice {
public:
    // The brightness the torch or a fired flash adds to the scene (-1…1).
    static constexpr double kLitBrightness = 0.3;

    enum class Scene { Photograph, ColourBars };

    // The process's pair: back (position 1), then front (position 2).
    static const std::vector<CaptureDeviceRef>& builtInDevices();
    // The pair, set to show `scene` from the next source made on.
    static const std::vector<CaptureDeviceRef>& builtInDevices(Scene scene);
    static std::shared_ptr<TestCaptureDevice> create(Position position);

    explicit TestCaptureDevice(Position position);
    ~TestCaptureDevice() override;

    VideoOrientation videoOrientation() const override { return VideoOrientation::LandscapeRight; }
    PresetFormat formatForPreset(Preset preset) const override;
    GstElement* createSourceElement(FrameSize size, int framesPerSecond) override;
    bool beginStill() override;
    void endStill() override;
    int framesToSkipForFlash() const override;
    StillExposure stillExposure() const override;

    // What the sources made from now on show; any thread.
    Scene scene() const { return m_scene.load(); }
    void setScene(Scene scene) { m_scene = scene; }

    // Tests: every stream made so far reports a failure, as a camera whose
    // driver gave up would, with `libraryText` as the driver's words.
    void failStreams(const std::string& libraryText);
    // Tests: every stream made so far fails at its next start, as a camera
    // that was unplugged while it was stopped would (a stream made
    // afterwards starts).
    void failNextStart();

    // The brightness added to the scene now.
    double sceneBrightness() const;
    // The drawn scene at the still size, turned as the sensor turns it, as
    // a run of its own would give it; none for the bars or while the flash
    // lights the scene (the brightness is the pipeline's).
    std::shared_ptr<media::PixelBuffer> makeStill(FrameSize size) override;
    int flashesFired() const { return m_flashesFired.load(); }

private:
    void applyTorchMode(TorchMode mode) override;
    void updateLiveBrightness();

    std::atomic<Scene> m_scene{Scene::Photograph};

    std::atomic<bool> m_flashFiring{false};
    std::atomic<int> m_flashesFired{0};
    std::mutex m_elementsMutex;
    // The brightness elements of the sources made so far; weak, since the
    // session owns its pipeline.
    std::list<void*> m_balanceElements;  // GWeakRef*
};

} // namespace camera
