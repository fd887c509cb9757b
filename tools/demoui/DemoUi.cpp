// tonalix-demo-ui: a screen with one of each toolkit control (a button, a
// slider, a tab bar, an activity indicator, a transition) to try the toolkit
// by hand or to look at in a screenshot. A developer tool, not installed.

#include "platform/ui/Application.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controller.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Strings.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TapRecognizer.h"
#include "platform/ui/Transition.h"
#include "platform/ui/Window.h"

#include <cstdio>

namespace app {

namespace {

using graphics::Color;
using graphics::Rect;

constexpr unsigned kPressTag = 1;
constexpr double kMoveDuration = 0.5;
constexpr double kLaunchSlideDuration = 1.0;
// The centre of this frame is (60, 180). With kBoxTravel added the centre reaches x = 260 and the
// box spans 220 to 300, still inside the 320-wide layout.
constexpr Rect kBoxStart{20, 140, 80, 80};
constexpr float kBoxTravel = 200;

std::unique_ptr<ui::Label> makeLabel(Rect frame, const char* text, float size)
{
    auto label = std::make_unique<ui::Label>(frame);
    label->setText(text);
    label->setFont(graphics::Font::named("GillSans-Bold", size));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(ui::TextAlignment::Center);
    return label;
}

// Builds the whole screen in viewDidLoad and afterwards only reacts: the button, double tap,
// slider and tab bar callbacks change views through the raw pointers kept below. The callbacks
// capture this, so the controller has to outlive its controls.
class DemoController final : public ui::Controller, public ui::TabBarDelegate {
protected:
    void viewDidLoad() override
    {
        ui::View* root = view();
        root->setBackgroundColor(Color{0.15f, 0.15f, 0.18f, 1});
        root->addSubview(makeLabel({0, 20, 320, 30}, "Toolkit demo", 18));

        auto button = std::make_unique<ui::Button>(Rect{110, 70, 100, 44});
        button->setTag(kPressTag);
        button->setBackgroundColor(Color{0.2f, 0.4f, 0.8f, 1});
        button->setShowsTouchWhenHighlighted(true);
        button->addSubview(makeLabel({0, 0, 100, 44}, "Press", 14));
        button->onTouchUpInside([this](ui::Button&) { moveBox(); });
        root->addSubview(std::move(button));

        auto box = std::make_unique<ui::View>(kBoxStart);
        box->setBackgroundColor(Color{0.9f, 0.2f, 0.2f, 1});
        // A double tap on the box spins it a quarter turn.
        auto doubleTap = std::make_unique<ui::TapRecognizer>([this](ui::GestureRecognizer&) { turnBox(); });
        doubleTap->setNumberOfTapsRequired(2);
        box->addGestureRecognizer(std::move(doubleTap));
        // The view tree takes ownership here, and the returned pointer is what the callbacks use
        // from now on.
        m_box = root->addSubview(std::move(box));
        // The box slides in at launch, so an early screenshot catches it on
        // its way.
        m_box->setCenter({-kBoxStart.width, m_box->center().y});
        ui::transition(*root, kLaunchSlideDuration, [this] {
            m_box->setCenter({kBoxStart.x + kBoxStart.width / 2, m_box->center().y});
        });

        auto slider = std::make_unique<ui::Slider>(Rect{20, 270, 280, 30});
        slider->setMaximumValue(1);
        // The lower limit of 0.1 keeps the box faintly visible at the far end of the slider.
        slider->setMinimumValue(0.1f);
        slider->setValue(1);
        // Attached after the initial setValue, because the handler writes to m_sliderLabel, which
        // is still null until the label is added below. Its starting text therefore has to match
        // the starting value by hand.
        slider->onValueChanged([this](ui::Slider& s) {
            m_box->setAlpha(s.value());
            char text[32];
            std::snprintf(text, sizeof text, "alpha %.2f", double(s.value()));
            m_sliderLabel->setText(text);
        });
        root->addSubview(std::move(slider));
        m_sliderLabel = root->addSubview(makeLabel({20, 300, 280, 20}, "alpha 1.00", 12));

        auto spinner = std::make_unique<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::LargeWhite);
        spinner->setCenter({160, 360});
        spinner->startAnimating();
        root->addSubview(std::move(spinner));
        // Created before the tab bar because didSelectItem writes to it, and selecting a tab may
        // reach the delegate.
        m_tabLabel = root->addSubview(makeLabel({0, 395, 320, 20}, "", 12));

        auto bar = std::make_unique<ui::TabBar>(Rect{0, 427, 320, 53});
        bar->setDelegate(this);
        // Titles and icons are matched by position, and the same index becomes the item's tag, so
        // both arrays must keep five entries in the same order.
        const char* titles[] = {"FilterTitle", "CurveTitle", "AdjustTitle", "VignetteTitle", "TempTitle"};
        const char* icons[] = {"IconFilter", "IconCurve", "IconParameter", "IconVignetting", "IconTemp"};
        std::vector<std::unique_ptr<ui::TabBarItem>> items;
        for (unsigned i = 0; i < 5; ++i)
            items.push_back(std::make_unique<ui::TabBarItem>(ui::localizedString(titles[i], ""),
                                                             graphics::imageNamed(icons[i]), i));
        // A sixth item with a blank title and an empty image, disabled below, shows how the bar
        // lays out a slot that can't be chosen.
        items.push_back(std::make_unique<ui::TabBarItem>(" ", graphics::Image(), 5));
        auto list = bar->setItems(std::move(items));
        list[5]->setEnabled(false);
        bar->setSelectedItem(list[0]);
        // Written directly so that the first text does not depend on whether a selection made in
        // code notifies the delegate.
        m_tabLabel->setText("tab " + list[0]->title());
        root->addSubview(std::move(bar));
    }

    void didSelectItem(ui::TabBar&, ui::TabBarItem& item) override { m_tabLabel->setText("tab " + item.title()); }

private:
    void moveBox()
    {
        // Flipped before x is worked out, so the first press gives 60 + 200 = 260 and green, and
        // the second gives 60 and red again.
        m_moved = !m_moved;
        float x = kBoxStart.x + kBoxStart.width / 2 + (m_moved ? kBoxTravel : 0);
        ui::transition(*view(), kMoveDuration, [this, x] {
            m_box->setCenter({x, m_box->center().y});
            m_box->setBackgroundColor(m_moved ? Color{0.2f, 0.8f, 0.3f, 1} : Color{0.9f, 0.2f, 0.2f, 1});
        });
    }

    void turnBox()
    {
        // The angle is about a quarter turn in radians. It is added to the current transform, so
        // repeated double taps keep turning the box and four bring it back almost to the start.
        ui::transition(*view(), kMoveDuration, [this] { m_box->setTransform(m_box->transform().rotated(1.5708f)); });
    }

    // These three point into the view tree and do not own anything. They are null until
    // viewDidLoad has run.
    ui::View* m_box = nullptr;
    ui::Label* m_sliderLabel = nullptr;
    ui::Label* m_tabLabel = nullptr;
    bool m_moved = false;
};

class DemoDelegate final : public ui::ApplicationDelegate {
public:
    bool didFinishLaunching() override
    {
        m_window = std::make_unique<ui::Window>(ui::Screen::main().bounds());
        // The window gets a plain pointer to the controller, so it must go first. willTerminate
        // releases it early, and the member order below gives the same result on destruction,
        // since members are destroyed in reverse.
        m_window->setRootViewController(&m_controller);
        m_window->makeKeyAndVisible();
        return true;
    }
    void willTerminate() override
    {
        m_window.reset();
    }

private:
    DemoController m_controller;
    std::unique_ptr<ui::Window> m_window;
};

} // namespace
} // namespace app

int main(int argc, char** argv)
{
    return ui::Application::shared().run(argc, argv, [] { return std::make_unique<app::DemoDelegate>(); });
}
