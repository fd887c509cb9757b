#include "screen/ViewController.h"

#include "capture/MotionOrientation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Transition.h"

#include <algorithm>

// The overlay's reports become camera actions under the curtain: a black
// layer is laid over the screen and the viewfinder fades out, the change is
// made, and when the capture engine reports it the viewfinder fades back in,
// the overlay's icon is refreshed and the layer is taken away.

namespace {

namespace cv = cameraview;

// Where the automatic-focus mark shows: the middle of the viewfinder area.
constexpr graphics::Point kAutoFocusMarkCenter{160, 213.5f};

// Runs `action` on the engine on a later turn of the main loop, unless the
// engine has gone by then.
void schedule(VideoProcessor* engine, const foundation::Lifetime& lifetime, void (VideoProcessor::*action)())
{
    foundation::RunLoop::main().performAfterDelay(0, [self = foundation::WeakRef(engine, lifetime), action] {
        if (VideoProcessor* target = self.lock())
            (target->*action)();
    });
}

} // namespace

void ViewController::startCurtain(screen::Input action)
{
    changeScreen(action);
    m_lockView->setAlpha(0);
    m_lockView.attachTo(*view());
}

void ViewController::cameraViewButtonTouched(unsigned tag)
{
    using screen::Input;
    switch (tag) {
    case cv::kSwitchCameraTag: perform(Input::SwitchCamera); break;
    case cv::kFlashTag: perform(Input::Flash); break;
    case cv::kExposureTag: perform(Input::Exposure); break;
    case cv::kEffectPanelTag: perform(Input::OpenPanel); break;
    case cv::kLibraryTag: perform(Input::Library); break;
    case cv::kShutterTag: perform(Input::Shutter); break;
    default: break;
    }
}

void ViewController::zoomBy(float step)
{
    ui::Slider* slider = m_cameraView->zoomSlider();
    const float value = std::clamp(slider->value() + step, CameraView::kZoomMinimum, CameraView::kZoomMaximum);
    slider->setValue(value, false);
    zoomSliderChanged(value);
}

void ViewController::cameraAction(screen::Input action)
{
    using screen::Input;
    ui::View& root = *view();
    ui::View* lock = m_lockView.get();
    FinderView* finder = m_finderView;
    auto dim = [lock, finder] {
        lock->setAlpha(kCurtainAlpha);
        if (finder)
            finder->setAlpha(0);
    };
    switch (action) {
    case Input::SwitchCamera:
        startCurtain(action);
        ui::transition(root, kCurtainDuration, dim, [this] {
            m_videoProcessor->pauseCaptureSession();
            schedule(m_videoProcessor.get(), m_lifetime, &VideoProcessor::toggleFrontCamera);
        });
        break;
    case Input::Flash:
        startCurtain(action);
        ui::transition(root, kCurtainDuration, dim,
                       [this] { schedule(m_videoProcessor.get(), m_lifetime, &VideoProcessor::toggleFlash); });
        break;
    case Input::Exposure:
        startCurtain(action);
        ui::transition(root, kCurtainDuration, dim,
                       [this] { schedule(m_videoProcessor.get(), m_lifetime, &VideoProcessor::toggleExp); });
        break;
    case Input::Shutter:
        startCurtain(action);
        foundation::RunLoop::main().performAfterDelay(0, [self = foundation::WeakRef(this, m_lifetime)] {
            ViewController* controller = self.lock();
            if (!controller)
                return;
            // Gone inactive since the touch: no still is asked for, and the
            // cover lifts as after a failed one.
            if (!controller->m_services.state.isActive.load())
                controller->completeSaving();
            else
                controller->m_videoProcessor->takePicture();
        });
        ui::transition(root, kCurtainDuration, [lock] { lock->setAlpha(kCaptureCoverAlpha); });
        break;
    default:
        break;
    }
}

void ViewController::openEffectPanel()
{
    // The curtain stays clear: it only keeps the overlay's controls from
    // being touched through the panel.
    startCurtain(screen::Input::OpenPanel);
    TonalixView* panel = m_tonalixView.get();
    panel->loadSubViews();
    panel->setAlpha(0);
    m_tonalixView.attachTo(*view());
    refreshHistogram();
    refreshComparison();
    CameraView* overlay = m_cameraView;
    ui::transition(*view(), kPanelDuration, [panel, overlay] {
        panel->setAlpha(1);
        overlay->flashView()->setAlpha(0);
        overlay->frontView()->setAlpha(0);
        overlay->expView()->setAlpha(0);
        overlay->zoomSlider()->setAlpha(0);
        overlay->sliderBackground()->setAlpha(0);
    });
}

void ViewController::focusPointTouched(graphics::Point location, graphics::Point pointOfInterest)
{
    // While a white point is being picked the click picks it instead.
    if (m_whitePointPick != WhitePointPick::None) {
        pickWhitePoint(location);
        return;
    }
    m_videoProcessor->setFocusPoint(pointOfInterest);
    m_cameraView->showFocusArea(location);
}

void ViewController::focusInitialize()
{
    m_videoProcessor->setAutofocus();
    m_cameraView->showFocusAreaAuto(kAutoFocusMarkCenter);
}

void ViewController::endCurtain(StatusIcon refresh)
{
    ui::View* lock = m_lockView.get();
    FinderView* finder = m_finderView;
    changeScreen(
        screen::Input::CameraChanged, kCurtainDuration,
        [lock, finder] {
            lock->setAlpha(0);
            if (finder)
                finder->setAlpha(1);
        },
        [this, refresh] {
            if (refresh == StatusIcon::Flash)
                m_cameraView->setFlashImage();
            else
                m_cameraView->setExpImage();
            m_lockView.detach();
        });
}

void ViewController::frontDeviceChanged()
{
    loadVideoOrientation();
    // The zoom belongs to the camera that was left: back to 1.
    m_cameraView->zoomSlider()->setValue(CameraView::kZoomMinimum, false);
    if (m_finderView)
        m_finderView->setCenter(kFinderCenter);
    m_videoProcessor->resumeCaptureSession();
    endCurtain(StatusIcon::Flash);
}

void ViewController::flashModeChanged()
{
    endCurtain(StatusIcon::Flash);
}

void ViewController::expModeChanged()
{
    endCurtain(StatusIcon::Exposure);
}

void ViewController::motionOrientationChangedNotification()
{
    // Only the upright orientations: lying face up or down keeps the last one.
    std::int32_t orientation = MotionOrientation::sharedInstance().deviceOrientation();
    if (orientation >= DeviceOrientationPortrait && orientation <= DeviceOrientationLandscapeRight)
        m_deviceOrientation = orientation;
    foundation::RunLoop::main().post([self = foundation::WeakRef(this, m_lifetime)] {
        if (ViewController* controller = self.lock())
            controller->updateOrientationHint();
    });
}
