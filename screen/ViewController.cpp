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
    if (auto finder = FinderView::create(kFinderFrame, m_services.settings, m_services.device))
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
        m_finderView->displayPixelBuffer(*pixelBuffer);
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
    fadeOut(
        kCurtainDuration,
        [overlay, lock] {
            overlay->setBackgroundColor(graphics::Color::clear());
            lock->setAlpha(0);
        },
        [this] { m_lockView.detach(); });
}

void ViewController::fadeOut(double duration, std::function<void()> animations, std::function<void()> teardown)
{
    finishPendingTeardown();
    const std::uint64_t serial = ++m_teardownSerial;
    m_pendingTeardown = std::move(teardown);
    ui::transition(*view(), duration, std::move(animations), [this, serial] {
        if (serial == m_teardownSerial)
            finishPendingTeardown();
    });
}

void ViewController::finishPendingTeardown()
{
    std::function<void()> teardown = std::move(m_pendingTeardown);
    m_pendingTeardown = nullptr;
    if (teardown)
        teardown();
}

void ViewController::tonalixViewButtonTouched(unsigned tag)
{
    if (tag == kPanelCloseTag) {
        closeEffectPanel();
    } else if (tag == tonalixview::kEyedropperTag) {
        // The viewfinder shows through once the panel has gone.
        closeEffectPanel();
        beginWhitePointPick(WhitePointPick::FromPanel);
    } else if (tag == tonalixview::kLookExportTag) {
        exportLook();
    }
}

void ViewController::closeEffectPanel()
{
    CameraView* overlay = m_cameraView;
    TonalixView* panel = m_tonalixView.get();
    ui::transition(
        *view(), kPanelDuration,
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
