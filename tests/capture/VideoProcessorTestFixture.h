#pragma once

// The capture engine under test: the default settings file in a plain
// settings tree, the built-in test camera through GStreamer, a recording
// delegate and a recording alert presenter.

#include "../platform/camera/CameraTestSupport.h"

#include "capture/VideoProcessor.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/foundation/PropertyListXml.h"
#include "settings/AppServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace capturetest {

struct Alert {
    std::string title, message, button;
};

class RecordingPresenter : public ErrorPresenter {
public:
    void presentError(const std::string& title, const std::string& message, const std::string& button) override
    {
        alerts.push_back({title, message, button});
    }
    std::vector<Alert> alerts;
};

// Main thread only. Each report is recorded with whether the session ran.
class RecordingDelegate : public VideoProcessorDelegate {
public:
    struct Frame {
        int width = 0, height = 0;
        double grayInside = 0;   // share of gray pixels in the top-left quarter
        double grayOutside = 0;  // and in the rest of the buffer
        // What the engine says the frame was rendered with.
        effects::LiveRendering rendering;
    };

    void pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& buffer) override;
    void startSaving() override { record("startSaving"); }
    void completeSaving() override { record("completeSaving"); }
    void captureCompleted(std::shared_ptr<media::PixelBuffer> still, std::shared_ptr<const plist::Dictionary> exif) override
    {
        stillWidth = still ? still->width() : 0;
        stillHeight = still ? still->height() : 0;
        this->exif = exif;
        record("captureCompleted");
    }
    void frontDeviceChanged() override { record("frontDeviceChanged"); }
    void flashModeChanged() override { record("flashModeChanged"); }
    void expModeChanged() override { record("expModeChanged"); }

    void record(std::string name)
    {
        events.push_back(std::move(name));
        runningAtEvent.push_back(session && session->isRunning());
    }

    camera::CaptureSession* session = nullptr;
    const VideoProcessor* engine = nullptr;
    std::vector<std::string> events;
    std::vector<bool> runningAtEvent;
    std::vector<Frame> frames;
    bool framesOnMainThread = true;
    int stillWidth = 0, stillHeight = 0;
    std::shared_ptr<const plist::Dictionary> exif;
};

class EngineFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The default settings with the given top-level values.
    void useSettings(std::initializer_list<std::pair<const char*, plist::Value>> values);
    // Creates the engine and sets the session up (not started).
    virtual void makeEngine();
    std::shared_ptr<camera::CaptureDevice> testDevice(camera::Position position) const;
    bool waitForFrames(std::size_t count, double seconds = 5.0);

    SettingsTree settings;
    DeviceProfile device;
    ApplicationState state;
    RecordingDelegate delegate;
    RecordingPresenter presenter;
    std::unique_ptr<VideoProcessor> engine;
};

} // namespace capturetest
