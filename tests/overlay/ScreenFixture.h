#pragma once

// A real screen for view tests: a settings tree with the bundle's default
// settings, the manual clock, and a window whose root controller's view
// holds the views under test. Touches go in
// through the window, so hit testing and gestures are the real ones.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controller.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "settings/SettingsTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class ScreenFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_clock = &foundation::RunLoop::main().useManualClock();
        auto path = foundation::Bundle::main().pathForResource("Settings", "plist");
        ASSERT_TRUE(path) << "no Settings.plist in the bundle";
        auto root = plist::readFile(*path);
        ASSERT_TRUE(root);
        m_settings.reset(root);
        m_window = std::make_unique<ui::Window>(ui::Screen::main().bounds());
        m_controller = std::make_unique<ui::Controller>();
        m_window->setRootViewController(m_controller.get());
    }

    void TearDown() override
    {
        // Views first: their transitions and timers end with them.
        m_window.reset();
        m_controller.reset();
        foundation::RunLoop::main().runUntilIdle();
        foundation::RunLoop::main().useMonotonicClock();
    }

    SettingsTree& settings() { return m_settings; }
    ui::View& root() { return *m_controller->view(); }
    ui::Window& window() { return *m_window; }

    template <class T>
    T* show(std::unique_ptr<T> view)
    {
        return root().addSubview(std::move(view));
    }

    // Lets the manual clock run, firing what falls due on the way.
    void advance(double seconds)
    {
        constexpr double kStep = 0.05;
        for (double left = seconds; left > 1e-9; left -= kStep) {
            m_clock->advance(left < kStep ? left : kStep);
            foundation::RunLoop::main().runUntilIdle();
        }
    }

    void tap(graphics::Point point)
    {
        m_window->sendTouch(ui::TouchPhase::Began, point);
        m_window->sendTouch(ui::TouchPhase::Ended, point);
        foundation::RunLoop::main().runUntilIdle();
    }

    // One finger down at `from`, through each offset from there, and up
    // (or cancelled) at the last one.
    void drag(graphics::Point from, const std::vector<graphics::Point>& offsets, bool cancel = false)
    {
        m_window->sendTouch(ui::TouchPhase::Began, from);
        graphics::Point at = from;
        for (graphics::Point offset : offsets) {
            at = {from.x + offset.x, from.y + offset.y};
            m_window->sendTouch(ui::TouchPhase::Moved, at);
        }
        m_window->sendTouch(cancel ? ui::TouchPhase::Cancelled : ui::TouchPhase::Ended, at);
        foundation::RunLoop::main().runUntilIdle();
    }

private:
    foundation::ManualClock* m_clock = nullptr;
    SettingsTree m_settings;
    std::unique_ptr<ui::Window> m_window;
    std::unique_ptr<ui::Controller> m_controller;
};
