#include "platform/ui/Alert.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

constexpr Rect kBoxFrame{30, 160, 260, 150};
constexpr float kButtonHeight = 40;

} // namespace

Alert::Alert(std::string title, std::string message, std::string cancelButtonTitle)
    : m_title(std::move(title)), m_message(std::move(message)), m_cancelTitle(std::move(cancelButtonTitle)) {}

void Alert::show()
{
    Window* window = Window::keyWindow();
    if (!window) {
        foundation::log("Alert: %s: %s", m_title.c_str(), m_message.c_str());
        return;
    }
    View& overlay = window->overlay();
    // A dimmed full-screen view blocks the screen below while the alert shows.
    auto dim = std::make_unique<View>(overlay.bounds());
    dim->setBackgroundColor(Color{0, 0, 0, 0.4f});
    dim->setTag(kAlertViewTag);

    auto box = std::make_unique<View>(kBoxFrame);
    box->setBackgroundColor(Color{0.1f, 0.15f, 0.3f, 0.95f});
    auto title = std::make_unique<Label>(Rect{10, 12, kBoxFrame.width - 20, 24});
    title->setText(m_title);
    title->setFont(graphics::Font::boldSystem(16));
    title->setTextColor(Color::whiteColor());
    title->setTextAlignment(TextAlignment::Center);
    box->addSubview(std::move(title));
    auto message = std::make_unique<Label>(Rect{10, 40, kBoxFrame.width - 20, kBoxFrame.height - 50 - kButtonHeight});
    message->setText(m_message);
    message->setNumberOfLines(3);
    message->setFont(graphics::Font::system(13));
    message->setTextColor(Color::whiteColor());
    message->setTextAlignment(TextAlignment::Center);
    box->addSubview(std::move(message));

    auto button = std::make_unique<Button>(Rect{10, kBoxFrame.height - kButtonHeight - 8, kBoxFrame.width - 20,
                                                kButtonHeight});
    button->setBackgroundColor(Color{1, 1, 1, 0.2f});
    button->setShowsTouchWhenHighlighted(true);
    button->setTag(kButtonTag);
    auto label = std::make_unique<Label>(button->bounds());
    label->setText(m_cancelTitle);
    label->setFont(graphics::Font::boldSystem(16));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::Center);
    button->addSubview(std::move(label));

    foundation::WeakRef dimView(*dim);
    button->onTouchUpInside([dimView, onDismiss = m_onDismiss](Button&) {
        // The button belongs to the alert: remove it on a later turn.
        foundation::RunLoop::main().post([dimView, onDismiss] {
            if (View* alive = dimView.lock())
                alive->removeFromSuperview();
            if (onDismiss)
                onDismiss();
        });
    });
    box->addSubview(std::move(button));
    dim->addSubview(std::move(box));
    overlay.addSubview(std::move(dim));
}

} // namespace ui
