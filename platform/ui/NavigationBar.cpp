/*
 * Builds a bar from the shared appearance, with a centred title label and at most one button on
 * the right; the subviews belong to the bar, which keeps plain pointers to them.
 */
#include "platform/ui/NavigationBar.h"

#include "platform/ui/ViewInternals.h"

namespace ui {

namespace {

constexpr float kButtonWidth = 70;
constexpr float kButtonMargin = 6;
constexpr float kButtonFontSize = 13;

} // namespace

NavigationBarAppearance& NavigationBarAppearance::shared()
{
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static NavigationBarAppearance* appearance = new NavigationBarAppearance();
    return *appearance;
}

NavigationBar::NavigationBar(Rect frame, std::string title) : View(frame)
{
    animation::Suspended still;
    // Read only here: a later change to the appearance does not reach this bar.
    const NavigationBarAppearance& look = NavigationBarAppearance::shared();
    setBackgroundColor(look.tintColor);
    auto label = std::make_unique<Label>(Rect{kButtonWidth, 0, frame.width - 2 * kButtonWidth, frame.height});
    label->setText(std::move(title));
    label->setFont(look.titleFont);
    label->setTextColor(look.titleColor);
    label->setShadowColor(look.titleShadowColor);
    label->setShadowOffset(look.titleShadowOffset);
    label->setTextAlignment(TextAlignment::Center);
    m_title = addSubview(std::move(label));
}

Button* NavigationBar::setRightButton(std::string title, std::function<void(Button&)> action)
{
    // The result is dropped, which destroys the old button, so a pointer from an earlier call must
    // not be used afterwards.
    if (m_right)
        m_right->removeFromSuperview();
    Rect b = bounds();
    // In a 320 x 44 bar the button is at x = 320 - 70 - 6 = 244, y = 6, and measures 70 x 32.
    auto button = std::make_unique<Button>(
        Rect{b.width - kButtonWidth - kButtonMargin, kButtonMargin, kButtonWidth, b.height - 2 * kButtonMargin});
    button->setTag(kRightButtonTag);
    button->setBackgroundColor(Color{1, 1, 1, 0.15f});
    button->setShowsTouchWhenHighlighted(true);
    auto label = std::make_unique<Label>(button->bounds());
    label->setText(std::move(title));
    label->setFont(graphics::Font::boldSystem(kButtonFontSize));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::Center);
    button->addSubview(std::move(label));
    button->onTouchUpInside(std::move(action));
    m_right = addSubview(std::move(button));
    return m_right;
}

} // namespace ui
