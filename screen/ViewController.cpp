#include "screen/ViewController.h"

#include "capture/MotionOrientation.h"
#include "platform/foundation/NotificationCenter.h"

#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Transition.h"

ViewController::ViewController(const AppServices& services) : m_services(services) {}

ViewController::~ViewController()
{
    // The engine's frames and reports must stop before the views go.
    m_videoProcessor.reset();
}

void ViewController::loadSubViews()
{
    ui::View& root = *view();
    root.setBackgroundColor(graphics::Color::black());

    m_motionObserver = foundation::NotificationCenter::defaultCenter().addObserver(
        kMotionOrientationChangedNotification,
        [this](const foundation::Notification&) { motionOrientationChangedNotification(); });
    MotionOrientation::initialize();

    m_previewContex = imaging::RenderContext::create({.softwareRenderer = true});

    if (auto finder = FinderView::create(kFinderFrame, m_services.settings, m_services.device))
        m_finderView = root.addSubview(std::move(finder));

    m_videoProcessor = std::make_unique<VideoProcessor>(m_services.settings, m_services.device, m_services.state);
    m_videoProcessor->setDelegate(this);
    m_videoProcessor->setErrorPresenter(this);

    m_videoProcessor->setupAndStartCaptureSession();
    loadVideoOrientation();
    if (m_finderView)
        m_finderView->setCenter(kFinderCenter);

    m_outputView = RetainedView<ui::View>(std::make_unique<ui::View>(kScreenFrame));

    startLaunchImageFade();
}

void ViewController::startLaunchImageFade()
{
    graphics::Image image = graphics::imageNamed(kLaunchImageName);
    if (image.isNull())
        return;
    ui::View& root = *view();
    m_launchImageView = root.addSubview(std::make_unique<ui::ImageView>(image));
    ui::ImageView* launchImage = m_launchImageView;
    std::weak_ptr<void> alive = launchImage->lifetime();
    ui::transition(root, kLaunchImageFadeDuration, [launchImage] { launchImage->setAlpha(0); },
                   [this, launchImage, alive] {
                       if (alive.expired())
                           return;
                       launchImage->setImage({});
                       m_launchImageView = nullptr;
                       launchImage->removeFromSuperview();
                   });
}

void ViewController::clearSubViews() {}

bool ViewController::shouldAutorotateToInterfaceOrientation(std::int32_t orientation) const
{
    return orientation == kPortraitOrientation;
}

void ViewController::startSaving() {}

void ViewController::presentError(const std::string& title, const std::string& message,
                                  const std::string& buttonTitle)
{
    ui::Alert(title, message, buttonTitle).show();
}
