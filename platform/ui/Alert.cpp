#include "platform/ui/Alert.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Subscription.h"
#include "platform/ui/Application.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// The box is as tall as its texts need, centred on the screen; texts wrap
// at words inside it and never run past its sides.
constexpr float kBoxWidth = 260;
constexpr float kPadding = 10;
constexpr float kTitleTop = 12;
constexpr float kGap = 6;
constexpr float kButtonHeight = 40;
constexpr float kButtonBottomMargin = 8;
constexpr float kTitleSize = 16;
constexpr float kMessageSize = 13;
constexpr int kTitleLines = 3;
constexpr int kMessageLines = 12;

// The dimmed layer of one alert. While it is in the window it takes the
// keys: Return and Escape close it as its button does, and every other key
// stops here, so nothing reaches the screen below. Keys with Control held
// are the application's own shortcuts (quitting) and pass.
class AlertView final : public View {
public:
    explicit AlertView(Rect frame) : View(frame) {}

    void setCloseAction(std::function<void()> action)
    {
        m_close = std::move(action);
        m_keys = Application::shared().takeKeys([this](const KeyEvent& event) {
            if (event.control)
                return false;
            if (event.pressed && (event.key == Key::Return || event.key == Key::Escape))
                close();
            return true;
        });
    }
    // Once only, whether the button or a key asks first.
    void close()
    {
        if (auto action = std::exchange(m_close, {}))
            action();
    }

private:
    std::function<void()> m_close;
    foundation::Subscription m_keys;
};

// Rounded up to a whole unit, so that a fractional height does not leave the label slightly too
// short for its last line.
float wrappedHeight(const std::string& text, const graphics::Font& font, float width, int lines)
{
    return std::ceil(graphics::DrawingContext::measureWrappedText(text, font, width, lines).height);
}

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
    auto dim = std::make_unique<AlertView>(overlay.bounds());
    dim->setBackgroundColor(Color{0, 0, 0, 0.4f});
    dim->setTag(kAlertViewTag);

    const float textWidth = kBoxWidth - 2 * kPadding;
    const graphics::Font titleFont = graphics::Font::boldSystem(kTitleSize);
    const graphics::Font messageFont = graphics::Font::system(kMessageSize);
    const float titleHeight = wrappedHeight(m_title, titleFont, textWidth, kTitleLines);
    const float messageHeight = wrappedHeight(m_message, messageFont, textWidth, kMessageLines);
    const float messageTop = kTitleTop + titleHeight + (messageHeight > 0 ? kGap : 0);
    const float buttonTop = messageTop + messageHeight + 2 * kGap;
    const float boxHeight = buttonTop + kButtonHeight + kButtonBottomMargin;
    const Rect bounds = overlay.bounds();
    const Rect boxFrame{(bounds.width - kBoxWidth) / 2, std::max(0.0f, (bounds.height - boxHeight) / 2), kBoxWidth,
                        boxHeight};

    auto box = std::make_unique<View>(boxFrame);
    box->setBackgroundColor(Color{0.1f, 0.15f, 0.3f, 0.95f});
    auto title = std::make_unique<Label>(Rect{kPadding, kTitleTop, textWidth, titleHeight});
    title->setText(m_title);
    title->setNumberOfLines(kTitleLines);
    title->setFont(titleFont);
    title->setTextColor(Color::whiteColor());
    title->setTextAlignment(TextAlignment::Center);
    box->addSubview(std::move(title));
    auto message = std::make_unique<Label>(Rect{kPadding, messageTop, textWidth, messageHeight});
    message->setText(m_message);
    message->setNumberOfLines(kMessageLines);
    message->setFont(messageFont);
    message->setTextColor(Color::whiteColor());
    message->setTextAlignment(TextAlignment::Center);
    box->addSubview(std::move(message));

    auto button = std::make_unique<Button>(Rect{kPadding, buttonTop, textWidth, kButtonHeight});
    button->setBackgroundColor(Color{1, 1, 1, 0.2f});
    button->setShowsTouchWhenHighlighted(true);
    button->setTag(kButtonTag);
    auto label = std::make_unique<Label>(button->bounds());
    label->setText(m_cancelTitle);
    label->setFont(graphics::Font::boldSystem(16));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::Center);
    button->addSubview(std::move(label));

    foundation::WeakRef<View> dimView(*dim);
    AlertView* alert = dim.get();
    dim->setCloseAction([dimView, onDismiss = m_onDismiss] {
        // The button and the key handler belong to the alert: remove it on
        // a later turn.
        foundation::RunLoop::main().post([dimView, onDismiss] {
            if (View* alive = dimView.lock())
                alive->removeFromSuperview();
            if (onDismiss)
                onDismiss();
        });
    });
    button->onTouchUpInside([alert](Button&) { alert->close(); });
    box->addSubview(std::move(button));
    dim->addSubview(std::move(box));
    overlay.addSubview(std::move(dim));
}

} // namespace ui
