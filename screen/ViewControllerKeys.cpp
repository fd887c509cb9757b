#include "screen/ViewController.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Transition.h"

#include <algorithm>

// On a desktop the keyboard stands in for the touches: each key sends the
// report its button would, and only when that button can be touched.

namespace {

namespace cv = cameraview;

constexpr float kZoomStep = 0.25f;

constexpr ui::Rect kMessageFrame{20, 360, 280, 40};
// Over a review the message stands above the picture, clear of its buttons.
constexpr ui::Rect kReviewMessageFrame{20, 16, 280, 40};
constexpr float kMessageFontSize = 13;
constexpr double kMessageFadeDuration = 0.3;
constexpr float kMessageAlpha = 0.85f;

} // namespace

bool ViewController::isLive() const
{
    // Nothing over the overlay: no curtain, panel, review, saving screen or
    // picker. The curtain the closed panel leaves attached at alpha 0 takes
    // no touches, so it stops no key either.
    return !(m_lockView.isAttached() && m_lockView->alpha() > 0) && !m_tonalixView.isAttached() &&
           !m_outputView.isAttached() && !m_saveView.isAttached() && !modalViewController();
}

void ViewController::keyPressed(const ui::KeyEvent& event)
{
    if (event.control && event.character == U'q') {
        ui::Application::shared().requestQuit();
        return;
    }
    if (event.control || modalViewController())
        return;
    if (compareKeyPressed(event))
        return;

    const bool reviewing = m_outputView.isAttached() && !m_imageArray.empty() && !m_saveView.isAttached();
    if (reviewing) {
        if (event.key == ui::Key::Return)
            buttonTouched(kSaveTag);
        else if (event.key == ui::Key::Escape)
            buttonTouched(kRetakeTag);
        else if (event.character == U'r')
            buttonTouched(kRotateTag);
        return;
    }
    if (m_tonalixView.isAttached()) {
        if (event.key == ui::Key::Escape || event.character == U'p')
            tonalixViewButtonTouched(kPanelCloseTag);
        else if (event.character == U'x'
                 && m_services.settings.unsignedValue(settings::kTonalixIndex) == tonalixview::kFilterPage)
            tonalixViewButtonTouched(tonalixview::kLookExportTag);
        return;
    }
    if (!isLive())
        return;
    if (m_whitePointPick != WhitePointPick::None && event.key == ui::Key::Escape) {
        cancelWhitePointPick();
        return;
    }

    switch (event.key) {
    case ui::Key::Space:
    case ui::Key::Return:
        cameraViewButtonTouched(cv::kShutterTag);
        return;
    default:
        break;
    }
    switch (event.character) {
    case U'f': cameraViewButtonTouched(cv::kFlashTag); break;
    case U'e': cameraViewButtonTouched(cv::kExposureTag); break;
    case U'c': cameraViewButtonTouched(cv::kSwitchCameraTag); break;
    case U'p': cameraViewButtonTouched(cv::kEffectPanelTag); break;
    case U'l': cameraViewButtonTouched(cv::kLibraryTag); break;
    case U'w': beginWhitePointPick(WhitePointPick::FromKey); break;
    case U'+':
    case U'-': {
        ui::Slider* slider = m_cameraView->zoomSlider();
        const float step = event.character == U'+' ? kZoomStep : -kZoomStep;
        const float value = std::clamp(slider->value() + step, CameraView::kZoomMinimum, CameraView::kZoomMaximum);
        slider->setValue(value, false);
        zoomSliderChanged(value);
        break;
    }
    default:
        break;
    }
}

void ViewController::showMessage(const std::string& text)
{
    if (m_messageLabel)
        m_messageLabel->removeFromSuperview();
    auto label = std::make_unique<ui::Label>(m_outputView.isAttached() ? kReviewMessageFrame : kMessageFrame);
    label->setBackgroundColor(graphics::Color::white(0, kMessageAlpha));
    label->setTextColor(graphics::Color::whiteColor());
    label->setTextAlignment(graphics::TextAlignment::Center);
    label->setFont(graphics::Font::boldSystem(kMessageFontSize));
    label->setNumberOfLines(2);
    // A file's name may hold control characters: shown escaped, so the
    // message keeps to its two lines (a long name is wrapped, then elided).
    label->setText(foundation::printable(text));
    label->setUserInteractionEnabled(false);
    m_messageLabel = view()->addSubview(std::move(label));

    // Each message fades after its own time; a newer one replaces it.
    const std::uint64_t serial = ++m_messageSerial;
    foundation::RunLoop::main().performAfterDelay(
        kMessageDuration, [self = foundation::WeakRef(this, m_lifetime), serial] {
            ViewController* controller = self.lock();
            if (!controller || controller->m_messageSerial != serial || !controller->m_messageLabel)
                return;
            ui::Label* label = controller->m_messageLabel;
            ui::transition(*controller->view(), kMessageFadeDuration, [label] { label->setAlpha(0); },
                           [self, serial] {
                               ViewController* owner = self.lock();
                               if (!owner || owner->m_messageSerial != serial || !owner->m_messageLabel)
                                   return;
                               owner->m_messageLabel->removeFromSuperview();
                               owner->m_messageLabel = nullptr;
                           });
        });
}
