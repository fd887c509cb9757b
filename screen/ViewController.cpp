#include "screen/ViewController.h"

#include "capture/MotionOrientation.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Alert.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Transition.h"

namespace {

constexpr const char* kTitleFontName = "GillSans-Bold";
constexpr float kNavigationTitleSize = 18;
// Centred on the 320 point wide screen: 60 + 200 / 2 = 160.
constexpr ui::Rect kSavingLabelFrame{60, 200, 200, 20};
constexpr float kSavingLabelSize = 12;
constexpr const char* kSavingText = "SAVING";

} // namespace

ViewController::ViewController(const AppServices& services)
    : m_services(services),
      m_photoPipeline(std::make_unique<PhotoPipeline>(services.settings, services.state.savingCount))
{
    m_photoPipeline->setObserver([this](const PhotoPipeline::Report& report) { photoPipelineReported(report); });
}

ViewController::~ViewController()
{
    stopLookReports();
    // The timers of the message and the confirmation call this controller.
    if (m_messageTimer)
        foundation::RunLoop::main().cancelTimer(m_messageTimer);
    if (m_savedConfirmationTimer)
        foundation::RunLoop::main().cancelTimer(m_savedConfirmationTimer);
    // The motion sensor's handler runs on its own queue and uses this
    // controller's lifetime: it stops (waiting for one that runs) first.
    m_motionObserver.reset();
    // The engine's frames and reports must stop before the views go.
    if (m_videoProcessor)
        m_videoProcessor->stopAndDrain();
    m_videoProcessor.reset();
}

void ViewController::loadSubViews()
{
    ui::View& root = *view();
    root.setBackgroundColor(graphics::Color::black());

    // 1. The device orientation, from the motion sensor's queue.
    m_motionObserver = foundation::NotificationCenter::defaultCenter().addObserver(
        kMotionOrientationChangedNotification,
        [this](const foundation::Notification&) { motionOrientationChangedNotification(); });
    MotionOrientation::initialize();
    // The sensor posts only changes: one that settled before this screen
    // was made has nothing more to say.
    motionOrientationChangedNotification();

    // 2. The review copies render on the processor.
    m_previewContex = imaging::RenderContext::create({.softwareRenderer = true});

    // 3. The photo picker's bar.
    ui::NavigationBarAppearance& bar = ui::NavigationBarAppearance::shared();
    bar.tintColor = graphics::Color::black();
    bar.titleFont = graphics::Font::named(kTitleFontName, kNavigationTitleSize);
    bar.titleColor = graphics::Color::whiteColor();
    bar.titleShadowColor = graphics::Color::black();

    // 4. The cover, attached by the camera actions, the review and import.
    auto lockView = std::make_unique<ui::View>(kScreenFrame);
    lockView->setBackgroundColor(graphics::Color::black());
    lockView->setAlpha(kLockViewAlpha);
    m_lockView = ui::RetainedView<ui::View>(std::move(lockView));

    // 5. The viewfinder.
    if (auto finder = FinderView::create(kFinderFrame, m_services.device))
        m_finderView = root.addSubview(std::move(finder));

    // 6. The capture engine.
    m_videoProcessor = std::make_unique<VideoProcessor>(m_services.settings, m_services.device, m_services.state);
    m_videoProcessor->setDelegate(this);
    m_videoProcessor->setErrorPresenter(this);

    // 7. The effect panel, attached by the overlay's panel button.
    auto panel = std::make_unique<TonalixView>(kScreenFrame, m_services.settings);
    panel->setDelegate(this);
    m_tonalixView = ui::RetainedView<TonalixView>(std::move(panel));

    // 8. The overlay, above the viewfinder.
    auto overlay = std::make_unique<CameraView>(kScreenFrame, m_services.settings);
    overlay->setDelegate(this);
    overlay->loadSubViews();
    m_cameraView = root.addSubview(std::move(overlay));

    // A look that vanishes or is damaged is said once on the live screen.
    startLookReports();

    // 9 to 11. The session is set up; it starts when the app becomes active.
    m_videoProcessor->setupAndStartCaptureSession();
    loadVideoOrientation();
    if (m_finderView)
        m_finderView->setCenter(kFinderCenter);

    // 12, 13. The review's container and the entry under review.
    auto output = std::make_unique<HoldToCompareView>(kScreenFrame);
    output->onHeld([this](bool held) { setComparing(held); });
    m_reviewHoldView = output.get();
    m_outputView = ui::RetainedView<ui::View>(std::move(output));
    m_imageArray.clear();

    // 14. The saving screen.
    auto saveView = std::make_unique<ui::View>(kScreenFrame);
    saveView->setBackgroundColor(graphics::Color::clear());
    auto dim = std::make_unique<ui::View>(kScreenFrame);
    dim->setBackgroundColor(graphics::Color::black());
    dim->setAlpha(kSaveDimAlpha);
    saveView->addSubview(std::move(dim));
    auto label = std::make_unique<ui::Label>(kSavingLabelFrame);
    label->setBackgroundColor(graphics::Color::clear());
    label->setTextColor(graphics::Color::whiteColor());
    label->setTextAlignment(graphics::TextAlignment::Center);
    label->setText(kSavingText);
    label->setFont(graphics::Font::named(kTitleFontName, kSavingLabelSize));
    saveView->addSubview(std::move(label));
    m_saveView = ui::RetainedView<ui::View>(std::move(saveView));

    // 15. The spinner while a picture is processed.
    auto indicator = std::make_unique<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::LargeWhite);
    indicator->setCenter(kSpinnerCenter);
    indicator->setHidesWhenStopped(true);
    m_captureIndicator = ui::RetainedView<ui::ActivityIndicator>(std::move(indicator));

    // 16.
    startLaunchImageFade();

    m_keyObserver = ui::Application::shared().addKeyObserver([this](const ui::KeyEvent& event) {
        if (event.pressed)
            keyPressed(event);
        else
            keyReleased(event);
    });
}

void ViewController::startLaunchImageFade()
{
    graphics::Image image = graphics::imageNamed(kLaunchImageName);
    if (image.isNull())
        return;
    ui::View& root = *view();
    m_launchImageView = root.addSubview(std::make_unique<ui::ImageView>(image));
    ui::ImageView* launchImage = m_launchImageView;
    // The completion clears the member first, so launchImageView() reports null even if the view
    // has already gone. The weak reference then decides whether there is still a view to remove.
    ui::transition(root, kLaunchImageFadeDuration, [launchImage] { launchImage->setAlpha(0); },
                   [this, self = foundation::WeakRef(launchImage, launchImage->lifetime())] {
                       m_launchImageView = nullptr;
                       if (ui::ImageView* image = self.lock()) {
                           image->setImage({});
                           image->removeFromSuperview();
                       }
                   });
}

void ViewController::clearSubViews() {}

bool ViewController::shouldAutorotateToInterfaceOrientation(std::int32_t orientation) const
{
    return orientation == kPortraitOrientation;
}

void ViewController::pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& pixelBuffer)
{
    // A frame that was on its way when the app went to the background is not
    // drawn; the session is not even looked at.
    if (ui::Application::shared().state() == ui::ApplicationState::Background)
        return;
    camera::CaptureSession* session = m_videoProcessor ? m_videoProcessor->captureSession() : nullptr;
    if (!session || !session->isRunning())
        return;
    if (m_finderView && pixelBuffer)
        m_finderView->displayPixelBuffer(*pixelBuffer, m_videoProcessor->displayedRendering().scale);
    if (m_frameObserver)
        m_frameObserver();
    // The divider follows the zoom and the camera side; the histogram
    // follows the frames.
    if (m_splitView)
        refreshComparison();
    refreshHistogram();
}

void ViewController::startSaving() {}

void ViewController::completeSaving()
{
    // The still failed: uncover the live view.
    CameraView* overlay = m_cameraView;
    ui::View* lock = m_lockView.get();
    changeScreen(
        screen::Input::PictureAbandoned, kCurtainDuration,
        [overlay, lock] {
            overlay->setBackgroundColor(graphics::Color::clear());
            lock->setAlpha(0);
        },
        [this] { m_lockView.detach(); });
}

void ViewController::changeScreen(screen::Input input)
{
    changeScreen(input, 0, nullptr, nullptr);
}

void ViewController::changeScreen(screen::Input input, double duration, std::function<void()> animations,
                                  std::function<void()> teardown)
{
    finishPendingTeardown();
    const screen::Transition* row = screen::transitionFor(m_screenState, input);
    if (!row)
        foundation::log("screen: %s in the %s state has no row; going to its usual state",
                        std::string(screen::name(input)).c_str(), std::string(screen::name(m_screenState)).c_str());
    const screen::State to = row ? row->to : screen::usualDestination(input);
    const bool fades = animations || teardown;
    if (!fades || !row || row->settles == screen::Settles::AtOnce) {
        setScreenState(to);
        if (!fades)
            return;
    }
    PendingTeardown pending;
    pending.teardown = std::move(teardown);
    if (m_screenState != to)
        pending.settlesIn = to;
    m_pendingTeardown = std::move(pending);
    // Only the newest fade's completion may tear down: an earlier one was
    // cancelled when its teardown ran ahead of it.
    m_pendingTeardown->fade = ui::transition(*view(), duration, std::move(animations), [this] { finishPendingTeardown(); });
}

void ViewController::finishPendingTeardown()
{
    if (!m_pendingTeardown)
        return;
    PendingTeardown pending = std::move(*m_pendingTeardown);
    m_pendingTeardown.reset();
    pending.fade.cancel();
    // The state first, so that what the teardown refreshes sees the screen
    // it is leaving for.
    if (pending.settlesIn)
        setScreenState(*pending.settlesIn);
    if (pending.teardown)
        pending.teardown();
}

void ViewController::setScreenState(screen::State state)
{
    if (state == m_screenState)
        return;
    m_screenState = state;
    // The observers hear of it on a later turn, once whatever changed the
    // state has put the views in place (and may act on the screen at once).
    if (m_screenStateNotePosted)
        return;
    m_screenStateNotePosted = true;
    foundation::RunLoop::main().post([self = foundation::WeakRef(this, m_lifetime)] {
        if (ViewController* controller = self.lock()) {
            controller->m_screenStateNotePosted = false;
            controller->notifyScreenState();
        }
    });
}

void ViewController::notifyScreenState()
{
    // States passed through within one turn are not told: only where the
    // screen is now, if it is not where the observers last heard it was.
    const screen::State state = m_screenState;
    if (state == m_toldScreenState)
        return;
    m_toldScreenState = state;
    // An observer may add or remove observers: a copy is told.
    const auto observers = m_screenStateObservers;
    for (const auto& [id, observer] : observers)
        if (observer)
            observer(state);
}

foundation::Subscription ViewController::addScreenStateObserver(ScreenStateObserver observer)
{
    const std::uint64_t id = m_nextScreenStateObserver++;
    m_screenStateObservers.emplace_back(id, std::move(observer));
    return foundation::Subscription([self = foundation::WeakRef(this, m_lifetime), id] {
        if (ViewController* controller = self.lock())
            std::erase_if(controller->m_screenStateObservers, [id](const auto& entry) { return entry.first == id; });
    });
}

bool ViewController::isEnabled(screen::Input action) const
{
    using screen::Input;
    if (!screen::isAction(action) || !screen::isAvailable(m_screenState, action))
        return false;
    switch (action) {
    case Input::Flash:
        // The front camera has no flash.
        return !m_services.settings.boolValue(settings::kFrontCamera);
    case Input::Shutter:
        // An inactive app (its window has lost the focus) takes no still, so
        // it lays no cover either: nothing would ever lift it.
        return m_services.state.isActive.load();
    case Input::CancelWhitePointPick:
        return m_whitePointPick != WhitePointPick::None;
    case Input::ExportLook:
        return m_services.settings.unsignedValue(settings::kTonalixIndex) == tonalixview::kFilterPage;
    default:
        return true;
    }
}

bool ViewController::perform(screen::Input action)
{
    using screen::Input;
    // A screen still fading out is gone for the action: its teardown runs
    // now, and the action is weighed against the screen it left for.
    if (m_pendingTeardown && m_pendingTeardown->settlesIn)
        finishPendingTeardown();
    if (!isEnabled(action))
        return false;
    switch (action) {
    case Input::Shutter:
    case Input::Flash:
    case Input::Exposure:
    case Input::SwitchCamera:
        cameraAction(action);
        break;
    case Input::OpenPanel: openEffectPanel(); break;
    case Input::Library: openImagePicker(); break;
    case Input::PickWhitePoint: beginWhitePointPick(WhitePointPick::FromKey); break;
    case Input::CancelWhitePointPick: cancelWhitePointPick(); break;
    case Input::ZoomIn: zoomBy(kZoomStep); break;
    case Input::ZoomOut: zoomBy(-kZoomStep); break;
    case Input::ClosePanel: closeEffectPanel(); break;
    case Input::PanelEyedropper:
        // The viewfinder shows through once the panel has gone.
        closeEffectPanel(Input::PanelEyedropper);
        beginWhitePointPick(WhitePointPick::FromPanel);
        break;
    case Input::ExportLook: exportLook(); break;
    case Input::Retake: retake(); break;
    case Input::Rotate: rotate(); break;
    case Input::Save: save(); break;
    default: return false;
    }
    return true;
}

void ViewController::tonalixViewButtonTouched(unsigned tag)
{
    if (tag == kPanelCloseTag)
        perform(screen::Input::ClosePanel);
    else if (tag == tonalixview::kEyedropperTag)
        perform(screen::Input::PanelEyedropper);
    else if (tag == tonalixview::kLookExportTag)
        perform(screen::Input::ExportLook);
}

void ViewController::closeEffectPanel(screen::Input action)
{
    CameraView* overlay = m_cameraView;
    TonalixView* panel = m_tonalixView.get();
    changeScreen(
        action, kPanelDuration,
        [overlay, panel] {
            panel->setAlpha(0);
            overlay->flashView()->setAlpha(1.0f);
            overlay->frontView()->setAlpha(1.0f);
            overlay->expView()->setAlpha(1.0f);
            overlay->zoomSlider()->setAlpha(1.0f);
            overlay->sliderBackground()->setAlpha(kSliderBackgroundAlpha);
        },
        [this] {
            // The panel is closed from its own button: it is cleared once the
            // fade has run, never inside the touch.
            if (TonalixView* panel = m_tonalixView.get()) {
                panel->clearSubViews();
                m_tonalixView.detach();
            }
            refreshHistogram();
            refreshComparison();
        });
}

void ViewController::presentError(const std::string& title, const std::string& message,
                                  const std::string& buttonTitle)
{
    // A camera's name comes from the device: its control characters are
    // shown escaped.
    ui::Alert(foundation::printable(title), foundation::printable(message), buttonTitle).show();
}
