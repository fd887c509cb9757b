// The SDL side on SDL's offscreen driver: a real SDL window, GL context and
// event queue, with events pushed as the window system would send them. A
// binary of its own, because the window's GL context becomes the process's
// device.

#include "platform/foundation/RunLoop.h"
#include "platform/gl/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controller.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ui {
namespace {

class Recorder : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    bool didFinishLaunching() override
    {
        calls.push_back("launch");
        return true;
    }
    void willResignActive() override { calls.push_back("resign"); }
    void didEnterBackground() override { calls.push_back("background"); }
    void willEnterForeground() override { calls.push_back("foreground"); }
    void didBecomeActive() override { calls.push_back("active"); }
    void willTerminate() override { calls.push_back("terminate"); }
};

void pump()
{
    for (int i = 0; i < 5; ++i)
        foundation::RunLoop::main().runOnce(0.01);
}

void pushWindowEvent(Uint8 what)
{
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    SDL_PushEvent(&e);
}

TEST(NativeWindow, SdlEventsDriveTouchesKeysAndTheLifecycle)
{
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto native = NativeWindow::open(Screen::main().scale());
    if (!native)
        GTEST_SKIP() << "SDL's offscreen driver gives no GL window here";
    ASSERT_TRUE(gl::Device::hasDevice());
    EXPECT_FALSE(gl::Device::shared()->isOffscreen());

    Application& app = Application::shared();
    app.resetForTesting();
    Recorder recorder;
    app.setDelegate(&recorder);
    app.launch();
    {
        Window window(Screen::main().bounds());
        Controller controller;
        window.setRootViewController(&controller);
        window.makeKeyAndVisible();
        Button* button = controller.view()->addSubview(std::make_unique<Button>(Rect{100, 100, 50, 50}));
        int presses = 0;
        button->onTouchUpInside([&](Button&) { ++presses; });
        pump();
        EXPECT_GE(window.compositeCount(), 1u);

        // A click at the button's middle, in window pixels.
        int w = 0, h = 0;
        SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &w, &h);
        float fit = std::min(float(w) / Screen::kWidth, float(h) / Screen::kHeight);
        float ox = (float(w) - Screen::kWidth * fit) / 2, oy = (float(h) - Screen::kHeight * fit) / 2;
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e;
            SDL_zero(e);
            e.type = type;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = int(ox + 125 * fit);
            e.button.y = int(oy + 125 * fit);
            SDL_PushEvent(&e);
        }
        pump();
        EXPECT_EQ(presses, 1);

        std::vector<Key> keys;
        auto subscription = app.addKeyObserver([&](const KeyEvent& k) {
            if (k.pressed)
                keys.push_back(k.key);
        });
        for (SDL_Keycode code : {SDLK_LEFT, SDLK_PAGEDOWN}) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = code;
            SDL_PushEvent(&e);
        }
        pump();
        EXPECT_EQ(keys, (std::vector<Key>{Key::Left, Key::PageDown}));

        pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
        pump();
        EXPECT_EQ(app.state(), ApplicationState::Inactive);
        pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
        pump();
        EXPECT_EQ(app.state(), ApplicationState::Background);
        pushWindowEvent(SDL_WINDOWEVENT_RESTORED);
        pump();
        EXPECT_EQ(app.state(), ApplicationState::Active);

        pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
        pump();
        EXPECT_TRUE(app.isTerminating());
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                                        "active", "resign", "terminate"}));
    app.setDelegate(nullptr);
    app.resetForTesting();
    native.reset();
    EXPECT_FALSE(gl::Device::hasDevice());
}

} // namespace
} // namespace ui
