#pragma once

// A window with a root controller on the manual clock: views are driven by
// synthetic touches through the window's real hit testing and gestures.

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Controller.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <memory>

namespace ui::testing {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = &foundation::RunLoop::main().useManualClock();
        window = std::make_unique<Window>(Screen::main().bounds());
        controller = std::make_unique<Controller>();
        window->setRootViewController(controller.get());
        root = controller->view();
    }

    void TearDown() override
    {
        // Let every timer and completion of the test run while its views live.
        advance(100);
        controller.reset();
        window.reset();
        foundation::RunLoop::main().runUntilIdle();
        foundation::RunLoop::main().useMonotonicClock();
    }

    void advance(double seconds)
    {
        clock->advance(seconds);
        foundation::RunLoop::main().runUntilIdle();
    }
    void runLoop() { foundation::RunLoop::main().runUntilIdle(); }

    void tap(graphics::Point p, TouchId id = 0)
    {
        window->sendTouch(TouchPhase::Began, p, id);
        window->sendTouch(TouchPhase::Ended, p, id);
    }
    // Down at `from`, moves in `steps` even steps, up at `to`.
    void drag(graphics::Point from, graphics::Point to, int steps = 4, bool lift = true, TouchId id = 0)
    {
        window->sendTouch(TouchPhase::Began, from, id);
        for (int i = 1; i <= steps; ++i) {
            float t = float(i) / float(steps);
            window->sendTouch(TouchPhase::Moved, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, id);
        }
        if (lift)
            window->sendTouch(TouchPhase::Ended, to, id);
    }

    template <class T>
    T* add(std::unique_ptr<T> view, View* parent = nullptr)
    {
        return (parent ? parent : root)->addSubview(std::move(view));
    }

    foundation::ManualClock* clock = nullptr;
    std::unique_ptr<Window> window;
    std::unique_ptr<Controller> controller;
    View* root = nullptr;
};

} // namespace ui::testing
