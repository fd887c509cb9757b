#include "screen/ViewController.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Transition.h"

#include <algorithm>

// On a desktop the keyboard stands in for the touches: each key is the
// action its button is (screen::keyBindings), taken only when that action
// is enabled.

namespace {

constexpr ui::Rect kMessageFrame{20, 360, 280, 40};
// Over a review the message stands above the picture, clear of its buttons.
constexpr ui::Rect kReviewMessageFrame{20, 16, 280, 40};
constexpr float kMessageFontSize = 13;
constexpr double kMessageFadeDuration = 0.3;
constexpr float kMessageAlpha = 0.85f;

} // namespace

void ViewController::keyPressed(const ui::KeyEvent& event)
{
    if (event.control && event.character == U'q') {
        ui::Application::shared().requestQuit();
        return;
    }
    // The picker keeps its own keys while it is up.
    if (event.control || modalViewController())
        return;
    if (compareKeyPressed(event))
        return;
    // The key's action is the one it stands for on the screen as it is now
    // (Return saves a review, else it is the shutter); perform then weighs
    // it against the screen once any fade has ended.
    if (auto action = screen::actionForKey(m_screenState, event))
        perform(*action);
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

    // Each message fades after its own time; a newer one replaces it, and
    // the older one's timer and fade are stopped with it.
    foundation::RunLoop& loop = foundation::RunLoop::main();
    if (m_messageTimer)
        loop.cancelTimer(std::exchange(m_messageTimer, 0));
    m_messageFade.cancel();
    m_messageTimer = loop.scheduleTimer(kMessageDuration, false, [this] {
        m_messageTimer = 0;
        if (!m_messageLabel)
            return;
        ui::Label* label = m_messageLabel;
        m_messageFade = ui::transition(*view(), kMessageFadeDuration, [label] { label->setAlpha(0); }, [this] {
            if (m_messageLabel)
                m_messageLabel->removeFromSuperview();
            m_messageLabel = nullptr;
        });
    });
    if (m_messageObserver)
        m_messageObserver(text);
}
