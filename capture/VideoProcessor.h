#pragma once

// The capture engine. Owns the capture session with one input per camera
// (one attached at a time), the video data output that delivers every frame
// on the serial queue "Video Capture Queue", and the still image output. For
// each frame it runs the live effect chain, renders the result back into the
// frame's own pixel buffer and hands the frame through a one-slot queue to
// the main thread, where its delegate shows it. Each frame is rendered with
// one whole value of the effect parameters and the live scale worked out for
// it once; both go with the frame (displayedRendering()). It also pauses and resumes
// the session (re-applying the flash mode), drives the camera controls and
// takes stills.
//
// Owned by the screen controller, which is its delegate and outlives it.
// Everything runs on the main thread except captureOutput(), which runs on
// the capture queue and reaches the main thread only by posting.

#include "capture/ErrorPresenter.h"
#include "effects/EffectParameters.h"
#include "effects/Histogram.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/DeviceMonitor.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/WeakRef.h"
#include "platform/graphics/Geometry.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/BufferQueue.h"
#include "settings/AppServices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VideoProcessorDelegate {
public:
    // A processed frame is ready; the buffer may be kept for drawing.
    virtual void pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& pixelBuffer) = 0;
    // Just before a still is requested.
    virtual void startSaving() = 0;
    // A still capture failed (an error or no picture).
    virtual void completeSaving() = 0;
    // A still was captured: its pixels as the camera gave them (BGRA, the
    // receiver's to keep; the camera never writes them again) and its EXIF
    // dictionary (null when the still has none).
    virtual void captureCompleted(std::shared_ptr<media::PixelBuffer> still,
                                  std::shared_ptr<const plist::Dictionary> exif) = 0;
    // After every camera switch.
    virtual void frontDeviceChanged() = 0;
    // After every press of the flash button.
    virtual void flashModeChanged() = 0;
    // After every press of the exposure button.
    virtual void expModeChanged() = 0;
    // The built-in test camera now stands in for the cameras asked for: none
    // was found, the one named could not be used, or it failed.
    virtual void usingTestCameraInstead() {}
    // The cameras changed under the engine: one was unplugged, stalled or
    // came back, and the engine moved to another. The side may have changed
    // with it, and the test camera may have come or gone.
    virtual void camerasChanged() {}

protected:
    ~VideoProcessorDelegate() = default;
};

class VideoProcessor : public camera::VideoDataOutputDelegate {
public:
    static constexpr const char* kCaptureQueueLabel = "Video Capture Queue";
    static constexpr const char* kErrorButtonTitle = "OK";
    // The alerts' titles when a camera cannot be used or fails.
    static constexpr const char* kCameraUnavailableTitle = "Camera not available";
    static constexpr const char* kCameraStoppedTitle = "The camera stopped working";
    // The test camera's devices carry ids with this prefix.
    static constexpr const char* kTestCameraIdPrefix = "test:";
    // Frames a restarted camera sends before a failure counts as new.
    static constexpr std::uint64_t kFramesToTrustAgain = 30;
    // A running camera that sends nothing for this long has stalled, and
    // how often that is looked at.
    static constexpr double kStallSeconds = 3.0;
    static constexpr double kStallCheckInterval = 0.25;

    // The render context, the still output and resizeLevel; no session yet.
    // The engine reads and writes `settings` (the camera side, the flash and
    // exposure modes), reads `state` on the capture queue for every frame,
    // and takes the slow-device flag from `device`. All three outlive it.
    VideoProcessor(SettingsTree& settings, const DeviceProfile& device, const ApplicationState& state);
    virtual ~VideoProcessor();
    VideoProcessor(const VideoProcessor&) = delete;
    // Stops the session, detaches the engine from its video output and waits
    // until no frame is being processed on the capture queue. Afterwards no
    // frame, delivery or report reaches the engine or its delegate, and the
    // camera never starts again (a quit: whatever ends after it, a save
    // included, must not bring the camera back). Main thread; the destructor
    // calls it, and it may be called before.
    void stopAndDrain();
    bool isDrained() const { return m_drained; }
    VideoProcessor& operator=(const VideoProcessor&) = delete;

    // Creates the preview queue and, if there is no session yet, sets it up.
    // Does not start it.
    void setupAndStartCaptureSession();
    // Builds the session, its inputs and outputs. Always true.
    bool setupCaptureSession();
    // The first video device at the position, or null.
    static camera::CaptureDeviceRef videoDeviceWithPosition(camera::Position position);
    static camera::CaptureDeviceRef videoDeviceWithPosition(camera::Position position,
                                                            const std::vector<camera::CaptureDeviceRef>& devices);
    // Whether the built-in test camera stands in for the cameras asked for.
    bool isUsingTestCameraInstead() const { return m_testCameraInstead; }
    // While it stands in because no camera was found at all: why, in a few
    // words; empty otherwise. Main thread.
    const std::string& whyNoCamera() const { return m_whyNoCamera; }

    void resumeCaptureSession();
    void pauseCaptureSession();

    // Capture queue: one frame.
    void captureOutput(camera::VideoDataOutput& output, const media::SampleBufferRef& sampleBuffer,
                       const camera::CaptureConnection* connection) override;

    // Shows the error in an alert with one "OK" button, on a later turn of
    // the main run loop; does not wait for it. Any thread.
    void showError(const foundation::Error& error);

    static float angleOffsetFromPortraitOrientationToOrientation(std::int32_t orientation);
    graphics::AffineTransform transformFromCurrentVideoOrientationToOrientation(std::int32_t orientation,
                                                                               float scale) const;

    // Camera controls. Main thread.
    bool isFrontDevice() const;
    void flashON();
    void flashAuto();
    void flashOFF();
    void flashTorchON();
    void flashTorchOFF();
    void toggleFlash();
    void expLock();
    void expUnlock();
    void toggleExp();
    // Continuous autofocus around the point, (0, 0)…(1, 1) in the
    // unrotated frame, on the active camera.
    void setFocusPoint(graphics::Point point);
    void setAutofocus();
    void toggleFrontCamera();

    // Still capture. Main thread. Does nothing while a still is outstanding:
    // only one request at a time can complete.
    void takePicture();
    static camera::CaptureConnectionRef connectionWithMediaType(
        camera::MediaType mediaType, const std::vector<camera::CaptureConnectionRef>& connections);

    // Main thread: the mean colour, in linear sRGB components, of the small
    // square around `point` ((0, 0) to (1, 1) over the frame, its first row
    // at y 0) of the next camera frame before its effects. `completion` runs
    // on the main thread, with nothing for a point outside the frame. A newer
    // request replaces one not yet served, whose completion never runs.
    using ColorSampled = std::function<void(std::optional<std::array<double, 3>>)>;
    void sampleUnprocessedColor(graphics::Point point, ColorSampled completion);

    // What the viewfinder shows of each frame: the effects all over (Off),
    // none of them (Unprocessed, while the user compares), or none in the
    // part `unprocessed` of the frame ((0, 0) to (1, 1), first row at y 0)
    // and the effects elsewhere (Split). Only what is shown changes: stills
    // are taken and saved as ever. Main thread.
    enum class Comparison { Off, Unprocessed, Split };
    void setComparison(Comparison comparison, graphics::Rect unprocessed = {});
    Comparison comparison() const;

    // While wanted, the histogram of each processed frame is counted on the
    // capture queue and handed over with the frame. Main thread.
    void setHistogramWanted(bool wanted) { m_histogramWanted = wanted; }
    // Main thread, during and after pixelBufferReadyForDisplay: the
    // histogram of the processed frame last shown, null before one.
    const std::shared_ptr<const effects::Histogram>& displayedHistogram() const { return m_displayedHistogram; }
    // Main thread, during and after pixelBufferReadyForDisplay: the
    // parameters and live scale the frame last shown was rendered with
    // (its picture fills `scale` of the buffer from the top-left corner);
    // no parameters before a frame.
    const effects::LiveRendering& displayedRendering() const { return m_displayedRendering; }

    // Capture queue: what the next frame is rendered with, and the live
    // effect chain over one frame with it.
    effects::LiveRendering liveRendering() const;
    imaging::ImageRef liveEffect(const imaging::ImageRef& image, const effects::LiveRendering& rendering) const;

    camera::CaptureSession* captureSession() const { return m_captureSession.get(); }
    imaging::RenderContext* frameContext() const { return m_frameContext.get(); }
    VideoProcessorDelegate* delegate() const { return m_delegate; }
    void setDelegate(VideoProcessorDelegate* delegate) { m_delegate = delegate; }
    std::int32_t videoOrientation() const { return m_videoOrientation.load(); }
    void setVideoOrientation(std::int32_t orientation) { m_videoOrientation = orientation; }
    // Where showError() sends its alert; without one the error is logged.
    void setErrorPresenter(ErrorPresenter* presenter) { m_errorPresenter = presenter; }

    float resizeLevel() const { return m_resizeLevel; }
    bool isCapturing() const { return m_capturing; }
    const camera::CaptureDeviceRef& frontDevice() const { return m_frontDevice; }
    const camera::CaptureDeviceRef& backDevice() const { return m_backDevice; }
    const camera::DeviceInputRef& videoInFront() const { return m_videoInFront; }
    const camera::DeviceInputRef& videoInBack() const { return m_videoInBack; }
    const camera::VideoDataOutputRef& videoOut() const { return m_videoOut; }
    const camera::CaptureConnectionRef& videoConnection() const { return m_videoConnection; }
    const camera::StillImageOutputRef& stillImageOutput() const { return m_stillImageOutput; }
    media::BufferQueue* previewBufferQueue() const { return m_previewBufferQueue.get(); }
    // Main thread, during pixelBufferReadyForDisplay: when the frame being
    // shown reached the engine's camera output (seconds, monotonic clock).
    double presentationTimeOfDisplayedFrame() const { return m_displayedPresentationTime; }
    // Frames processed but not shown because the preview slot was taken.
    std::uint64_t framesRefusedByPreviewQueue() const { return m_framesRefused.load(); }

protected:
    // The one-slot preview queue; a subclass may stand in a failing creation.
    virtual media::BufferQueue::Created createPreviewBufferQueue();

private:
    void applyFlashMode(camera::FlashMode mode);
    void applyTorchMode(camera::TorchMode mode);
    void applyExposureMode(camera::ExposureMode mode);
    void focusAt(graphics::Point point);
    camera::CaptureDevice* activeDevice() const;
    void deliverPreviewFrame();
    // Capture queue: the colour asked for, from the frame before its effects.
    void serveColorRequest(const media::PixelBuffer& frame);
    // Capture queue: the frame's effects as the comparison asks, rendered
    // into its buffer with `rendering`; the processed picture's histogram
    // when one is wanted.
    std::shared_ptr<const effects::Histogram> renderShownFrame(const std::shared_ptr<media::PixelBuffer>& frame,
                                                               const effects::LiveRendering& rendering);
    void stillCompleted(const media::SampleBufferRef& sampleBuffer, const std::optional<foundation::Error>& error);
    // The camera reported a failure: one alert, then a restart of a camera
    // that had worked, or the test camera in place of one that never did.
    void cameraFailed(const foundation::Error& error);
    void useTestCamera();

    // Hot-plug (VideoProcessorHotplug.cpp). The system's cameras are
    // watched while the selection may include them.
    void startWatchingCameras();
    void stopWatchingCameras();
    void cameraPlugged(const camera::SystemCaptureDevice::Description& description);
    void cameraUnplugged(const camera::SystemCaptureDevice::Description& description);
    void checkForStall();
    enum class LossReason { Unplugged, Stalled };
    // The active camera is gone or silent: one alert, the next camera (or
    // the test camera), and it is awaited back.
    void cameraLost(LossReason reason);
    // Puts the session on the devices given, on the side the settings say,
    // keeping the running input when its device stays.
    void installDevices(const std::vector<camera::CaptureDeviceRef>& devices, bool testCameraInstead);
    bool isSystemCamera(const camera::CaptureDevice* device) const;

    SettingsTree& m_settings;
    const ApplicationState& m_state;
    std::unique_ptr<imaging::RenderContext> m_frameContext;
    camera::StillImageOutputRef m_stillImageOutput;
    float m_resizeLevel = 1.0f;
    bool m_capturing = false;
    bool m_drained = false;
    double m_displayedPresentationTime = 0;
    VideoProcessorDelegate* m_delegate = nullptr;
    ErrorPresenter* m_errorPresenter = nullptr;
    std::atomic<std::int32_t> m_videoOrientation{0};

    std::unique_ptr<camera::CaptureSession> m_captureSession;
    camera::CaptureDeviceRef m_frontDevice;
    camera::CaptureDeviceRef m_backDevice;
    camera::DeviceInputRef m_videoInFront;
    camera::DeviceInputRef m_videoInBack;
    camera::VideoDataOutputRef m_videoOut;
    camera::CaptureConnectionRef m_videoConnection;
    std::shared_ptr<foundation::DispatchQueue> m_captureQueue;
    std::unique_ptr<media::BufferQueue> m_previewBufferQueue;

    // What the capture queue reads, published by the main thread.
    std::atomic<camera::CaptureSession*> m_frameSession{nullptr};
    std::atomic<media::BufferQueue*> m_framePreviewQueue{nullptr};
    std::atomic<const camera::CaptureConnection*> m_frameConnection{nullptr};
    std::atomic<std::uint64_t> m_framesRefused{0};

    // The unprocessed colour asked for: the point crosses to the capture
    // queue under the mutex; the completion stays on the main thread.
    std::mutex m_colorRequestMutex;
    std::optional<graphics::Point> m_colorRequestPoint;
    std::uint64_t m_colorRequestSerial = 0;
    ColorSampled m_colorSampled;

    // The comparison, set on the main thread and read once per frame.
    mutable std::mutex m_comparisonMutex;
    Comparison m_comparison = Comparison::Off;
    graphics::Rect m_unprocessedPart;
    // Capture queue only: the unprocessed picture kept while the effects
    // render over the frame in place, for the split.
    std::shared_ptr<media::PixelBuffer> m_unprocessedCopy;
    std::atomic<bool> m_histogramWanted{false};
    // The effect parameters frames are rendered with (capture queue).
    effects::LiveParameters m_liveParameters;
    // What goes with the frame in the preview slot: its histogram and
    // rendering, set with the enqueue and taken with the dequeue under the
    // one mutex, so a frame is never shown with another's. Then what goes
    // with the one shown (main thread).
    std::mutex m_frameMutex;
    std::shared_ptr<const effects::Histogram> m_frameHistogram;
    effects::LiveRendering m_frameRendering;
    std::shared_ptr<const effects::Histogram> m_displayedHistogram;
    effects::LiveRendering m_displayedRendering;

    // The system's cameras found at set-up, for the alerts.
    std::vector<std::string> m_camerasFound;
    std::string m_whyNoCamera;
    bool m_testCameraInstead = false;
    // Frames shown from the current camera; a restart after a failure, and
    // the frames since then.
    std::uint64_t m_framesFromCamera = 0;
    bool m_restartedCamera = false;
    std::uint64_t m_framesSinceRestart = 0;

    // The camera to go back to when it is plugged in again: a selection (a
    // name, a node or an id) that describes it, and the side it was on.
    struct AwaitedCamera {
        std::string selection;
        std::string name;
        camera::Position position = camera::Position::Back;
    };
    std::optional<AwaitedCamera> m_awaitedCamera;
    std::unique_ptr<camera::DeviceMonitor> m_deviceMonitor;
    std::uint64_t m_stallTimer = 0;
    // The run loop's time of the last frame shown, or of the moment the
    // camera was last expected to start sending.
    double m_lastFrameTime = 0;
    // The run loop's time of the last stall check.
    double m_lastStallCheck = 0;

    // The still request whose completion is awaited, 0 when none is.
    std::uint64_t m_outstandingStill = 0;
    std::uint64_t m_lastStillRequest = 0;

    // Deferred main-thread work holds weak references to the engine.
    foundation::Lifetime m_lifetime;
};
