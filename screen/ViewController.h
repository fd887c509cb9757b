#pragma once

// The application's one screen controller. It assembles the screen once at
// launch (loadSubViews), owns the capture engine, the viewfinder, the
// overlay, the effect panel and the views the other duties attach and
// detach, turns the overlay's and the panel's reports into camera actions,
// and runs the review of a picture, its saving and the import from the
// photo library. The interface never rotates.
//
// The screen's state is one variable, moved only through the table in
// screen/ScreenState (changeScreen); the user's actions (perform) are the
// same whether a button, a key or `tonalix snap` asks for them.
//
// Its duties live in one file each: ViewController.cpp (creation, screen
// assembly, the frame hand-off, the screen's state, the panel's close),
// ViewControllerCamera.cpp
// (viewfinder orientation), ViewControllerActions.cpp (the overlay's reports
// and the camera-change reports), ViewControllerReview.cpp (stills and the
// review), ViewControllerSaving.cpp (saving), ViewControllerImport.cpp (the
// photo picker, dropped and opened files), ViewControllerKeys.cpp (the
// desktop keys), ViewControllerSaved.cpp (the confirmation after a Save)
// and ViewControllerCompare.cpp (before and after, the split
// view, the histogram, the zebra and the white point picked on the
// viewfinder).
//
// Main thread only, except motionOrientationChangedNotification (the motion
// queue) and the photo library's completion (its own thread). Created and
// owned by AppDelegate for the whole run.

#include "capture/ErrorPresenter.h"
#include "capture/VideoProcessor.h"
#include "display/FinderView.h"
#include "overlay/CameraView.h"
#include "overlay/HoldToCompareView.h"
#include "overlay/SplitDividerView.h"
#include "panel/HistogramView.h"
#include "panel/TonalixView.h"
#include "screen/PhotoPipeline.h"
#include "screen/ScreenState.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Subscription.h"
#include "platform/foundation/WeakRef.h"
#include "platform/graphics/Image.h"
#include "platform/imaging/RenderContext.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controller.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/RetainedView.h"
#include "platform/ui/Transition.h"
#include "platform/media/PixelBuffer.h"
#include "platform/sensors/LocationManager.h"
#include "settings/AppServices.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ViewController : public ui::Controller,
                       public VideoProcessorDelegate,
                       public ErrorPresenter,
                       public CameraViewDelegate,
                       public TonalixViewDelegate,
                       public ui::ImagePickerDelegate {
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

    // The curtain over camera changes, and the shutter's and picker's cover.
    static constexpr float kLockViewAlpha = 0.2f;
    static constexpr float kCurtainAlpha = 0.2f;
    static constexpr float kCaptureCoverAlpha = 0.8f;
    static constexpr double kCurtainDuration = 0.15;
    static constexpr double kPanelDuration = 0.6;
    static constexpr float kSliderBackgroundAlpha = 0.7f;
    static constexpr graphics::Point kSpinnerCenter{160, 240};

    // The review screen.
    static constexpr float kReviewBox = 300;
    static constexpr graphics::Rect kClipFrame{0, 0, 320, 427};
    static constexpr graphics::Size kClipContentSize{320, 587};
    static constexpr graphics::Point kReviewStartCenter{160, 582};
    static constexpr graphics::Point kReviewCenter{160, 213};
    static constexpr float kBorderWidth = 10;
    static constexpr float kButtonsBelowCenter = 223;
    static constexpr double kReviewSlideDuration = 0.3;
    static constexpr double kRetakeDuration = 0.5;
    static constexpr unsigned kRetakeTag = 0;
    static constexpr unsigned kSaveTag = 2;
    static constexpr unsigned kRotateTag = 11;

    // Saving.
    static constexpr double kSavingFadeDuration = 0.15;
    static constexpr double kSavingEndDuration = 0.5;
    static constexpr float kSaveDimAlpha = 0.7f;
    static constexpr const char* kTiffModel = PhotoPipeline::kTiffModel;
    // How long a quit waits for the saves touched before it.
    static constexpr std::chrono::seconds kQuitWaitForSaves{30};
    // How often a photo whose save failed looks for the live screen to come
    // back to.
    static constexpr double kKeptPhotoRetry = 0.25;
    // A short message on the live screen (a failed save, a bad file).
    static constexpr double kMessageDuration = 3.0;

    // The effect panel's close button.
    static constexpr unsigned kPanelCloseTag = 0;
    // How far a zoom key moves the zoom slider.
    static constexpr float kZoomStep = 0.25f;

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
    void captureCompleted(std::shared_ptr<media::PixelBuffer> still,
                          std::shared_ptr<const plist::Dictionary> exif) override;
    void frontDeviceChanged() override;
    void flashModeChanged() override;
    void expModeChanged() override;
    // A small label on the viewfinder says that the test camera is shown.
    void usingTestCameraInstead() override;
    void camerasChanged() override;
    // The label while the test camera stands in, else null; below it, when
    // no camera was found at all, a line saying why, else null.
    ui::Label* testCameraLabel() const { return m_testCameraLabel; }
    ui::Label* noCameraReasonLabel() const { return m_noCameraReasonLabel; }
    // While the keyboard stands in for the accelerometer and the simulated
    // device is not held upright, a small label says how it is held; null
    // otherwise.
    ui::Label* orientationHintLabel() const { return m_orientationHintLabel; }

    // CameraViewDelegate: each button's tag is its action (perform).
    void cameraViewButtonTouched(unsigned tag) override;
    void focusPointTouched(graphics::Point location, graphics::Point pointOfInterest) override;
    void focusInitialize() override;
    void zoomSliderChanged(float value) override;

    // TonalixViewDelegate: tag 0 closes the panel; the others change nothing
    // here (the panel has written the settings already).
    void tonalixViewButtonTouched(unsigned tag) override;

    // ui::ImagePickerDelegate
    void didCancel(ui::ImagePicker& picker) override;
    void didFinishPicking(ui::ImagePicker& picker, const ui::ImagePickerInfo& info) override;
    void didFailPicking(ui::ImagePicker& picker, const std::string& path, const std::string& reason) override;

    // The observer of the motion sensor's device-orientation notification:
    // runs on the sensor's queue and keeps the last upright orientation; the
    // orientation hint follows on the main thread.
    void motionOrientationChangedNotification();
    // The last upright device orientation (1 to 4), 0 before the first one.
    // Any thread.
    std::int32_t deviceOrientation() const { return m_deviceOrientation.load(); }

    // The review: builds the review screen for the entry under review and
    // slides it in.
    void showPreview();
    // The review buttons: Retake (0), Save (2), Rotate (11), each its action
    // (perform); others nothing.
    void buttonTouched(unsigned tag);

    // Saving (the review's Save): hands the picture under review to the
    // photo pipeline, which renders it at full size, builds its metadata and
    // writes it off the main thread; the review goes once the render is done.
    void saveToCameraRoll();
    // Runs completeSavingProgress on the main thread and waits for it.
    void hideSavingProgress();
    void completeSavingProgress();
    // A quit: waits for every save touched so far, up to the timeout; what
    // was not saved, a sentence each for the log.
    std::vector<std::string> waitForSaves(std::chrono::steady_clock::duration timeout = kQuitWaitForSaves);
    PhotoPipeline& photoPipeline() { return *m_photoPipeline; }
    // Photos whose save failed, waiting for the live screen to come back
    // under review.
    std::size_t keptPhotoCount() const { return m_keptPhotos.size(); }
    // Lets go of them: for a caller that has told the user of each failure
    // and will not save them again (`tonalix snap` stopping at one).
    void forgetKeptPhotos() { m_keptPhotos.clear(); }
    // Where photos are saved: the user's album unless set (tests).
    void setPhotoAlbum(std::string directory) { m_photoAlbum = std::move(directory); }
    // Told on the main thread when a Save has ended: the photo's file, or
    // why there is none (in words for the user).
    using PhotoSavedObserver = std::function<void(std::optional<std::string> path, std::optional<std::string> failure)>;
    void setPhotoSavedObserver(PhotoSavedObserver observer) { m_photoSavedObserver = std::move(observer); }

    // A picture file to review as if it had been picked from the library
    // (dropped onto the window, or named on the command line). A file that
    // cannot be read shows a message and leaves the live camera as it is.
    void openPictureFile(const std::string& path);

    // A colour table file (dropped onto the window): copied into the looks
    // folder and applied, with a message naming it; a file that is not a
    // usable table is said so and changes nothing.
    void openLookFile(const std::string& path);
    // Writes the current effects as a colour table into the Looks folder of
    // the photo library's pictures folder and says which file it wrote; the
    // path, or nothing when it could not.
    std::optional<std::string> exportLook();

    // A short message over the live screen that fades by itself.
    void showMessage(const std::string& text);
    // The look library's problems go to showMessage while the controller lives.
    void startLookReports();
    void stopLookReports();
    // After a Save: the photo's thumbnail and its folder, over the live
    // screen for a few seconds; clicking it opens the folder with the
    // desktop's opener (xdg-open), or says why that cannot be done.
    void showSavedConfirmation(const std::string& path);
    void openSavedFolder(const std::string& folder);
    ui::Button* savedConfirmation() const { return m_savedConfirmation; }
    static constexpr double kSavedConfirmationDuration = 4.0;

    // ErrorPresenter: the capture engine's errors, in the toolkit's alert.
    void presentError(const std::string& title, const std::string& message, const std::string& buttonTitle) override;

    // The screen's state (see screen/ScreenState.h).
    screen::State screenState() const { return m_screenState; }
    // Nothing over the live camera: no curtain, panel, review, saving
    // screen or picker.
    bool isLive() const { return m_screenState == screen::State::Live; }
    // Whether the user's action can be taken now: it has a row in the
    // current state, and what it acts on allows it (no flash for the front
    // camera, no shutter while the app is inactive, no grey-point cancel
    // without a pick, the look export only from the panel's look page).
    bool isEnabled(screen::Input action) const;
    // The user's action, from a button, a key or `tonalix snap`: a screen
    // fading out ends at once, then the action runs if it is enabled. True
    // when it ran.
    bool perform(screen::Input action);
    // Told on the main thread, on a later turn than the change, where the
    // screen's state is now when it has changed since last told (its views
    // are in place for it); a state passed through within one turn is not
    // told.
    using ScreenStateObserver = std::function<void(screen::State)>;
    foundation::Subscription addScreenStateObserver(ScreenStateObserver observer);
    // Told on the main thread when a message is shown over the screen.
    using MessageObserver = std::function<void(const std::string& text)>;
    void setMessageObserver(MessageObserver observer) { m_messageObserver = std::move(observer); }
    // Told on the main thread for each camera frame the viewfinder shows.
    void setFrameObserver(std::function<void()> observer) { m_frameObserver = std::move(observer); }

    // A desktop key: the same reports as the touches.
    void keyPressed(const ui::KeyEvent& event);
    // A key let go: only the keys that hold something (B, the middle button).
    void keyReleased(const ui::KeyEvent& event);

    // The white point: the next click on the viewfinder (from the panel's
    // eyedropper or the W key) takes the unprocessed colour there and sets
    // Temperature and Tint so that it comes out grey.
    enum class WhitePointPick { None, FromKey, FromPanel };
    void beginWhitePointPick(WhitePointPick from);
    WhitePointPick whitePointPick() const { return m_whitePointPick; }

    // Before and after, the histogram and the zebra: they change only what is
    // shown, never the settings, the still or the saved photo.
    // While comparing (B or the middle button held, or a long press on the
    // review picture) the viewfinder and the review show the picture
    // without its effects.
    void setComparing(bool comparing);
    bool isComparing() const { return m_comparing; }
    // The split view: without the effects left of a divider that can be
    // dragged, with them on its right, in the viewfinder and the review.
    void setSplitView(bool split);
    bool isSplitView() const { return m_splitView; }
    // Where the divider's line lies, in points from the screen's left edge.
    void setSplitPosition(float x);
    float splitPosition() const { return m_splitPosition; }
    SplitDividerView* dividerView() const { return m_dividerView.get(); }
    // The small histogram over the viewfinder and the review.
    void setShowsHistogram(bool shows);
    bool showsHistogram() const { return m_showsHistogram; }
    HistogramView* histogramView() const { return m_histogramView.get(); }
    // Stripes over the viewfinder's clipped highlights.
    void setZebra(bool zebra);
    bool zebra() const { return m_zebra; }
    // The review picture's part shown without effects, while one is built.
    ui::View* reviewUnprocessedView() const { return m_reviewUnprocessedView; }
    // The review's container, which tells a long press on the picture.
    HoldToCompareView* reviewHoldView() const { return m_reviewHoldView; }
    static constexpr graphics::Rect kHistogramFrame{182, 56, 130, 64};
    static constexpr float kDefaultSplitPosition = 160;

    VideoProcessor* videoProcessor() const { return m_videoProcessor.get(); }
    // Null when no GL context could be made (the screen then shows no picture).
    FinderView* finderView() const { return m_finderView; }
    CameraView* cameraView() const { return m_cameraView; }
    TonalixView* tonalixView() const { return m_tonalixView.get(); }
    // The review screen's container; attached only while a picture is under review.
    ui::View* outputView() const { return m_outputView.get(); }
    ui::RetainedView<ui::View>& retainedOutputView() { return m_outputView; }
    // Whether the camera must stay paused when the app becomes active: a
    // picture is under review (not on its way out after Retake or a save,
    // which brought the camera back already), or a modal screen is up.
    bool keepsCameraPaused() const;
    ui::View* lockView() const { return m_lockView.get(); }
    ui::View* saveView() const { return m_saveView.get(); }
    ui::ActivityIndicator* captureIndicator() const { return m_captureIndicator.get(); }
    imaging::RenderContext* previewContex() const { return m_previewContex.get(); }
    const std::vector<ImageEntry>& imageArray() const { return m_imageArray; }
    // The review's picture view and its border while the review is built.
    ui::ImageView* reviewImageView() const { return m_reviewImageView; }
    ui::View* reviewBorderView() const { return m_reviewBorderView; }
    // The launch image while its fade runs, else null.
    ui::ImageView* launchImageView() const { return m_launchImageView; }
    // The message label while one shows, else null.
    ui::Label* messageLabel() const { return m_messageLabel; }
    // Milliseconds the last showPreview spent on the main thread, and the
    // main thread's share of the last save (handing it over, then tearing
    // the review down once it was rendered).
    double lastShowPreviewMs() const { return m_lastShowPreviewMs; }
    double lastSaveRenderMs() const { return m_lastSaveRenderMs; }

    // Saves touched and not yet ended. Any thread.
    std::int32_t savingCount() const { return m_services.state.savingCount->load(); }

private:
    void startLaunchImageFade();
    void updateOrientationHint();
    // Lays the clear curtain for `action` (the shutter, the camera changes,
    // the panel and the picker).
    void startCurtain(screen::Input action);
    enum class StatusIcon { Flash, Exposure };
    void endCurtain(StatusIcon refresh);
    void openEffectPanel();
    void closeEffectPanel(screen::Input action = screen::Input::ClosePanel);
    void zoomBy(float step);
    // The shutter and the camera changes, under the curtain.
    void cameraAction(screen::Input action);
    void openImagePicker();
    void retake();
    void rotate();
    void save();
    // Removes every subview of the review container.
    void clearOutputView();
    // Puts the spinner on top and starts it, or stops and detaches it.
    void startCaptureIndicator();
    void stopCaptureIndicator();
    // A picture that could not be shown: back to the live camera.
    void abandonPicture(const std::string& why);
    // A still's entry with its review copies, back from the pipeline.
    void stillReviewReady(ImageEntry entry);
    // A picked picture's entry with its review copies, back from the
    // pipeline; shown once the picker has gone as well.
    void pickedReviewReady(ImageEntry entry);
    void showPickedReview();
    // An opened file's entry with its review copies, or why it could not be
    // read: shown if the live screen is still free.
    void openedReviewReady(const std::string& path, std::optional<ImageEntry> entry, const std::string& failure);
    // Why a file cannot be opened now, or nothing while the screen is live.
    std::optional<std::string> whyNotOpenNow(const std::string& path) const;
    // Whether a kept photo may come back under review now.
    bool canOfferKeptPhoto() const;
    void scheduleKeptPhotoOffer();
    void keptPhotoReady(ImageEntry entry);
    void cancelWhitePointPick();
    // Brings what is shown in line with the comparison, the split and the
    // histogram: the engine's frames, the review picture, the divider and
    // the histogram box. Cheap; run after each change and each frame.
    void refreshComparison();
    void refreshHistogram();
    // The part of the frame left of the divider on the screen.
    std::optional<graphics::Rect> unprocessedFramePart();
    // The compare keys (B, V, H, Z, the middle button); true when taken.
    bool compareKeyPressed(const ui::KeyEvent& event);
    void pickWhitePoint(graphics::Point location);
    void whitePointSampled(std::optional<std::array<double, 3>> color, WhitePointPick from);
    // The pipeline's reports on a save.
    void photoPipelineReported(const PhotoPipeline::Report& report);
    // The review goes and the camera returns once the saving screen is up
    // and the picture is rendered, whichever comes last.
    void handOffIfReady();
    // A photo whose save failed comes back under review once the live
    // screen is free.
    void offerKeptPhoto();
    // Moves the screen on `input` by its row of the table. With a fade, the
    // old screen's views fade out and its teardown (detaching them, emptying
    // the entry) runs when the fade ends, or at once when the next change
    // begins first (the fade is cancelled): a quick second shot must not
    // lose its views to the first one's fade. The state changes at once or
    // with the teardown, as the row says.
    void changeScreen(screen::Input input);
    void changeScreen(screen::Input input, double duration, std::function<void()> animations,
                      std::function<void()> teardown);
    void finishPendingTeardown();
    void setScreenState(screen::State state);
    void notifyScreenState();

    const AppServices& m_services;
    std::unique_ptr<VideoProcessor> m_videoProcessor;
    FinderView* m_finderView = nullptr;
    CameraView* m_cameraView = nullptr;
    ui::RetainedView<TonalixView> m_tonalixView;
    ui::RetainedView<ui::View> m_lockView;
    ui::RetainedView<ui::View> m_outputView;
    ui::RetainedView<ui::View> m_saveView;
    ui::RetainedView<ui::ActivityIndicator> m_captureIndicator;
    std::unique_ptr<imaging::RenderContext> m_previewContex;
    std::vector<ImageEntry> m_imageArray;
    ui::ImageView* m_reviewImageView = nullptr;
    ui::View* m_reviewBorderView = nullptr;
    ui::ImageView* m_launchImageView = nullptr;
    ui::Label* m_messageLabel = nullptr;
    // The shown message's timer and fade; a newer message stops both.
    foundation::RunLoop::TimerId m_messageTimer = 0;
    ui::TransitionHandle m_messageFade;
    MessageObserver m_messageObserver;
    std::function<void()> m_frameObserver;
    screen::State m_screenState = screen::State::Live;
    struct PendingTeardown {
        ui::TransitionHandle fade;
        std::function<void()> teardown;
        // The state the screen settles in when the teardown runs, if it did
        // not change at once.
        std::optional<screen::State> settlesIn;
    };
    std::optional<PendingTeardown> m_pendingTeardown;
    std::vector<std::pair<std::uint64_t, ScreenStateObserver>> m_screenStateObservers;
    std::uint64_t m_nextScreenStateObserver = 1;
    screen::State m_toldScreenState = screen::State::Live;
    bool m_screenStateNotePosted = false;
    double m_lastShowPreviewMs = 0;
    double m_lastSaveRenderMs = 0;
    std::string m_photoAlbum;
    PhotoSavedObserver m_photoSavedObserver;
    std::unique_ptr<PhotoPipeline> m_photoPipeline;
    // The save whose saving screen is up.
    struct Saving {
        PhotoPipeline::SaveId id = 0;
        bool screenUp = false;
        bool rendered = false;
    };
    std::optional<Saving> m_saving;
    struct KeptPhoto {
        ImageEntry entry;
        std::string failure;
    };
    std::deque<KeptPhoto> m_keptPhotos;
    bool m_keptPhotoOfferScheduled = false;
    // The front kept photo's review copies are being made.
    bool m_keptPhotoPreparing = false;
    // A picked picture, between the choice and its review: whether the
    // picker has gone, and the entry once its copies are made.
    struct Picked {
        bool dismissed = false;
        std::optional<ImageEntry> entry;
    };
    std::optional<Picked> m_picked;
    ui::Label* m_testCameraLabel = nullptr;
    ui::Label* m_noCameraReasonLabel = nullptr;
    WhitePointPick m_whitePointPick = WhitePointPick::None;
    ui::Label* m_orientationHintLabel = nullptr;
    bool m_comparing = false;
    bool m_splitView = false;
    float m_splitPosition = kDefaultSplitPosition;
    bool m_showsHistogram = false;
    bool m_zebra = false;
    ui::RetainedView<HistogramView> m_histogramView;
    ui::RetainedView<SplitDividerView> m_dividerView;
    std::shared_ptr<const effects::Histogram> m_reviewHistogram;
    ui::View* m_reviewUnprocessedView = nullptr;
    HoldToCompareView* m_reviewHoldView = nullptr;
    ui::Button* m_savedConfirmation = nullptr;
    // The shown confirmation's timer and fade; a newer one stops both.
    foundation::RunLoop::TimerId m_savedConfirmationTimer = 0;
    ui::TransitionHandle m_savedConfirmationFade;
    std::atomic<std::int32_t> m_deviceOrientation{0};
    foundation::Subscription m_motionObserver;
    foundation::Subscription m_keyObserver;
    foundation::Lifetime m_lifetime;
};
