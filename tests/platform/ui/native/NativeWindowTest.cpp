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
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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

// SDL unloads the GL libraries and the driver when it shuts down, so the
// driver's process-long allocations would reach the leak checker with no
// library left to name them by, and no suppression could match them. The
// test keeps them loaded for the life of the process.
void keepGlDriverLoaded()
{
    for (const char* name : {"libEGL.so.1", "libGLESv2.so.2", "libGLdispatch.so.0", "libEGL_mesa.so.0"})
        dlopen(name, RTLD_NOW | RTLD_NODELETE);
    // The driver itself sits in the "dri" folder beside the vendor library.
    void* vendor = dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (vendor && dlinfo(vendor, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        std::string path = map->l_name;
        path = path.substr(0, path.rfind('/') + 1) + "dri/swrast_dri.so";
        dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
}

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
    keepGlDriverLoaded();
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
