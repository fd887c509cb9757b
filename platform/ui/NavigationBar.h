#pragma once

// The bar across the top of a presented screen (the photo picker's): a
// title and an optional button on the right, styled by the process-wide
// appearance that the app sets once, before any bar exists. Main thread.

#include "platform/graphics/Font.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <functional>
#include <optional>
#include <string>

namespace ui {

struct NavigationBarAppearance {
    Color tintColor{0.1f, 0.1f, 0.12f, 1};
    graphics::Font titleFont = graphics::Font::boldSystem(18);
    Color titleColor = Color::whiteColor();
    std::optional<Color> titleShadowColor;
    Size titleShadowOffset{0, -1};

    static NavigationBarAppearance& shared();
};

class NavigationBar : public View {
public:
    static constexpr float kHeight = 44;
    static constexpr unsigned kRightButtonTag = 0x4E41;

    explicit NavigationBar(Rect frame, std::string title = {});

    Label* titleLabel() const { return m_title; }
    // A text button at the right end; its action runs on touch-up-inside.
    Button* setRightButton(std::string title, std::function<void(Button&)> action);

private:
    Label* m_title = nullptr;
    Button* m_right = nullptr;
};

} // namespace ui
