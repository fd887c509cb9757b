#pragma once

// A capture session: one camera input feeding a video data output and a
// still image output, streamed through a GStreamer pipeline (the camera's
// source, conversion and scaling to BGRA at the preset's size, a bounded
// appsink that drops late frames). Configured, started and stopped on the
// main thread; isRunning() may be read from any thread. Inputs and outputs
// stay attached across stop and start; the pipeline is rebuilt when they or
// the preset change.
//
// Setting a pipeline playing takes a millisecond or several (GStreamer's
// state changes, its streaming threads): the session's own "camera start"
// thread does it, so a start costs the main thread next to nothing. Every
// later change of the pipeline on the main thread (a stop, a rebuild, the
// session's end) first waits for a start still on its way, so the order of
// starts and stops is the order of the calls. A start that fails is told
// once, on the main thread, through the runtime error handler.
//
// Session presets (live frames / stills, at 30 frames a second):
//   test camera  Photo 640x480 / 2592x1936, High 1280x720, Medium 640x480
//   real camera  Photo: the largest 4:3 mode with at least 15 frames a second
//                (stills at that size); High: the mode nearest 1280x720;
//                Medium: the mode nearest 640x480.

#include "platform/camera/CaptureTypes.h"
#include "platform/camera/DeviceInput.h"
#include "platform/camera/StillImageOutput.h"
#include "platform/camera/VideoDataOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/WeakRef.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace camera {

class LivePipeline;

class CaptureSession {
public:
    CaptureSession();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void setSessionPreset(Preset preset);
    Preset sessionPreset() const { return m_preset; }
    // The sizes the current input streams and captures at.
    PresetFormat activeFormat() const;

    // One camera at a time: false for a missing input, one already attached,
    // or while another camera is attached.
    bool canAddInput(const DeviceInputRef& input) const;
    void addInput(const DeviceInputRef& input);
    // Removing an input that is not attached does nothing.
    void removeInput(const DeviceInputRef& input);
    const std::vector<DeviceInputRef>& inputs() const { return m_inputs; }

    // One output of each kind.
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);

    // True right after startRunning returns (the first frames follow once
    // the camera start has set the pipeline playing), false right after
    // stopRunning returns. A session without an input runs and delivers
    // nothing. After a stop no new frame is delivered; outstanding stills
    // fail.
    void startRunning();
    void stopRunning();
    bool isRunning() const { return m_running.load(); }

    // Main thread: called with errors the camera reports while running
    // (unplugged, refused a format), after the session has logged them.
    void setRuntimeErrorHandler(std::function<void(const foundation::Error&)> handler);

    // Still side, for StillImageOutput.
    CaptureDeviceRef activeDevice() const;

private:
    friend class StillImageOutput;
    // Every output's connections, or only those of the one given.
    void rebuildConnections(CaptureOutput* only = nullptr);
    void markDirty();
    void buildPipeline();
    // Sets the pipeline playing on the camera start thread; a failure there
    // is reported on the main thread while that pipeline is still the
    // session's.
    void playPipeline();
    // Waits for a start on its way; before the pipeline changes or goes.
    void finishStart();
    void reportRuntimeError(const foundation::Error& error);

    std::atomic<bool> m_running{false};
    Preset m_preset = Preset::High;
    std::vector<DeviceInputRef> m_inputs;
    VideoDataOutputRef m_videoOutput;
    StillImageOutputRef m_stillOutput;
    std::shared_ptr<LivePipeline> m_pipeline;
    bool m_dirty = true;
    // The pipeline was taken over from the launch and not yet started.
    bool m_launchFrameDue = false;
    std::shared_ptr<std::function<void(const foundation::Error&)>> m_errorHandler;
    // Made at the first start; destroyed after the pipeline's last change.
    std::shared_ptr<foundation::DispatchQueue> m_startQueue;
    bool m_startOnItsWay = false;
    // Lets posted work notice that the session is gone.
    foundation::Lifetime m_lifetime;
};

} // namespace camera
