#pragma once

// The application's one screen controller. It assembles the screen once at
// launch (loadSubViews), owns the capture engine, the viewfinder and the
// views other duties attach and detach, and receives the capture engine's
// reports. The interface never rotates.
//
// Its duties live in one file each: ViewController.cpp (creation and screen
// assembly), ViewControllerCamera.cpp (viewfinder orientation and the frame
// hand-off), ViewControllerActions.cpp (the camera-change reports) and
// ViewControllerReview.cpp (stills).
//
// Main thread only. Created and owned by AppDelegate for the whole run.

#include "capture/ErrorPresenter.h"
#include "capture/VideoProcessor.h"
#include "display/FinderView.h"
#include "platform/foundation/Subscription.h"
#include "platform/imaging/RenderContext.h"
#include "platform/ui/Controller.h"
#include "platform/ui/ImageView.h"
#include "screen/RetainedView.h"
#include "settings/AppServices.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ViewController : public ui::Controller, public VideoProcessorDelegate, public ErrorPresenter {
public:
    // Screen layout, in points of the 320 x 480 portrait screen.
    static constexpr graphics::Rect kScreenFrame{0, 0, 320, 480};
    // Landscape-shaped: the rotation of loadVideoOrientation stands it upright.
    static constexpr graphics::Rect kFinderFrame{0, 0, 427, 320};
    // Where the upright viewfinder covers the top 320 x 427 points.
    static constexpr graphics::Point kFinderCenter{160, 213.5f};
    static constexpr double kLaunchImageFadeDuration = 0.5;
    static constexpr const char* kLaunchImageName = "Default";
    static constexpr std::int32_t kPortraitOrientation = 1;

    // `services` outlives the controller; each object the controller makes is
    // given the parts it reads.
    explicit ViewController(const AppServices& services);
    ~ViewController() override;

    // Builds the whole screen and sets the capture session up without
    // starting it. Called once, by AppDelegate, before the window shows.
    void loadSubViews();
    // An empty hook, called at termination.
    void clearSubViews();

    // Only portrait (1).
    bool shouldAutorotateToInterfaceOrientation(std::int32_t orientation) const;

    // The viewfinder's transform: upright for the current camera, mirrored
    // for the front one, at zoom 1.
    void loadVideoOrientation();

    // VideoProcessorDelegate
    void pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& pixelBuffer) override;
    void startSaving() override;
    void completeSaving() override;
    void captureCompleted(const plist::Data& jpeg, std::shared_ptr<const plist::Dictionary> exif) override;
    void frontDeviceChanged() override;
    void flashModeChanged() override;
    void expModeChanged() override;

    // The observer of the motion sensor's device-orientation notification:
    // runs on the sensor's queue and keeps the last upright orientation.
    void motionOrientationChangedNotification();
    // The last upright device orientation (1 to 4), 0 before the first one.
    // Any thread.
    std::int32_t deviceOrientation() const { return m_deviceOrientation.load(); }

    // ErrorPresenter: the capture engine's errors, in the toolkit's alert.
    void presentError(const std::string& title, const std::string& message, const std::string& buttonTitle) override;

    VideoProcessor* videoProcessor() const { return m_videoProcessor.get(); }
    // Null when no GL context could be made (the screen then shows no picture).
    FinderView* finderView() const { return m_finderView; }
    // The review screen's container; attached only while a picture is under review.
    ui::View* outputView() const { return m_outputView.get(); }
    RetainedView<ui::View>& retainedOutputView() { return m_outputView; }
    imaging::RenderContext* previewContex() const { return m_previewContex.get(); }
    // The launch image while its fade runs, else null.
    ui::ImageView* launchImageView() const { return m_launchImageView; }

private:
    void startLaunchImageFade();

    const AppServices& m_services;
    std::unique_ptr<VideoProcessor> m_videoProcessor;
    FinderView* m_finderView = nullptr;
    RetainedView<ui::View> m_outputView;
    std::unique_ptr<imaging::RenderContext> m_previewContex;
    ui::ImageView* m_launchImageView = nullptr;
    std::atomic<std::int32_t> m_deviceOrientation{0};
    foundation::Subscription m_motionObserver;
};
