#include "platform/ui/NativeWindow.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/Device.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TONALIX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONALIX_LEAK_CHECKED 1
#endif
#endif

namespace ui {

namespace {

// What the window's libraries read from the environment. Set on the main
// thread before the threads that read it start.
void setWindowEnvironment()
{
    gl::limitSoftwareRasterizerThreads();
    // The window's class and app id are the desktop id, so the desktop
    // matches the window to its entry (name, icon) unless the user chose
    // otherwise.
    setenv("SDL_VIDEO_X11_WMCLASS", foundation::Bundle::kIdentifier, 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", foundation::Bundle::kIdentifier, 0);
}

// Main thread: the driver's load, started early by prepareWindowLibraries.
std::jthread& earlyDriverLoad()
{
    static auto* load = new std::jthread;
    return *load;
}

// The GL driver's libraries found loaded now.
std::vector<std::string> loadedGlDrivers()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string_view::npos || name.find("libgallium") != std::string_view::npos)
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    return drivers;
}

// Loading the GL driver (the software one links all of LLVM) is most of
// the time before a window can show anything, and needs no window: a
// thread loads it, and sets up the driver once, on a display of its own
// while the main thread connects to the window system; the window's
// context then finds it in memory. It stays loaded for the process, as
// the window's context would keep it.
std::jthread loadGlDriver()
{
    // The thread reads the environment: what the process sets in it for the
    // window is set before.
    setWindowEnvironment();
    return std::jthread([] {
        pthread_setname_np(pthread_self(), "gl driver load");
        const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless") || !getPlatformDisplay)
            return;
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
            return;
        // Opened again after the walk: the loader's lock is held during it.
        for (const std::string& driver : loadedGlDrivers())
            dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        eglTerminate(display);
    });
}

// The GL driver that SDL's EGL loads goes again when the window's context
// does, before the leak checker runs at exit: what the driver keeps for the
// whole process (some 240 bytes) then shows as a leak of an unknown module,
// which no suppression can name. Under the address sanitizer the drivers
// loaded now stay until the process ends, so the checker knows them by name
// and tests/lsan.supp passes over what they keep, as it does on every path
// that keeps its context.
void keepGlDriversLoadedForTheLeakChecker()
{
#ifdef TONALIX_LEAK_CHECKED
    // Opened again after the walk: the loader's lock is held during it.
    for (const std::string& driver : loadedGlDrivers())
        dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

// Owns the GL context but only borrows the window, so the device has to be gone before
// SDL_DestroyWindow runs.
class SdlDevice final : public gl::Device {
public:
    SdlDevice(SDL_Window* window, SDL_GLContext context) : m_window(window), m_context(context) {}
    ~SdlDevice() override { SDL_GL_DeleteContext(m_context); }

    bool makeCurrent() override
    {
        // Skips the switch when the context is current already, so callers can ask before any GL
        // work at little cost.
        if (SDL_GL_GetCurrentContext() == m_context)
            return true;
        return SDL_GL_MakeCurrent(m_window, m_context) == 0;
    }
    // In pixels, which on a high-DPI display can be more than the window units that
    // SDL_GetWindowSize and mouse events use.
    int drawableWidth() const override
    {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(m_window, &w, &h);
        return w;
    }
    int drawableHeight() const override
    {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(m_window, &w, &h);
        return h;
    }
    void swapBuffers() override { SDL_GL_SwapWindow(m_window); }
    bool isOffscreen() const override { return false; }

private:
    SDL_Window* m_window;
    SDL_GLContext m_context;
};

// Printable keys type their own code; the keypad's plus and minus, and
// the equals key that carries plus, count as the plain ones.
char32_t characterFor(SDL_Keycode code)
{
    switch (code) {
    case SDLK_KP_PLUS:
    case SDLK_EQUALS: return U'+';
    case SDLK_KP_MINUS: return U'-';
    // Key codes ignore Shift, so the A key gives 'a' with or without it. Codes outside 32 to 126,
    // such as Return or the arrows, give 0 for no character.
    default: return code >= SDLK_SPACE && code < SDLK_DELETE ? char32_t(code) : 0;
    }
}

// Keys without a name of their own become Other; dispatch still passes their SDL code and
// character along in the event.
Key keyFor(SDL_Keycode code)
{
    switch (code) {
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_SPACE: return Key::Space;
    case SDLK_RETURN: return Key::Return;
    case SDLK_ESCAPE: return Key::Escape;
    default: return Key::Other;
    }
}

class SdlWindow final : public NativeWindow, public foundation::RunLoopSource {
public:
    SdlWindow(SDL_Window* window, Uint32 wakeEvent) : m_window(window), m_wakeEvent(wakeEvent) {}
    ~SdlWindow() override
    {
        // The run loop and the hideWindow hook hold plain pointers to this object, so both are
        // cleared first. The context must then go while its window still exists, and the video
        // subsystem is released last.
        foundation::RunLoop::main().setSource(nullptr);
        Application::shared().setNativeHooks({});
        // The GL device goes with the window's context.
        gl::Device::install(nullptr);
        SDL_DestroyWindow(m_window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    void hide() override { SDL_HideWindow(m_window); }

    void waitAndDispatch(double timeoutSeconds) override
    {
        SDL_Event event;
        // Rounded up so that a short wait does not become a busy poll: 0.0004 s is 0.4 ms and
        // waits 1 ms, not 0. A negative timeout counts as zero and only looks at the queue.
        int timeoutMs = int(std::ceil(std::max(0.0, timeoutSeconds) * 1000));
        if (SDL_WaitEventTimeout(&event, timeoutMs)) {
            dispatch(event);
            // Empties the queue before returning, so a burst of events is handled in one turn of
            // the run loop.
            while (SDL_PollEvent(&event))
                dispatch(event);
        }
    }

    // Ends a wait in waitAndDispatch by queuing an event of the type registered in open(). SDL
    // lets any thread push events, and dispatch ignores this one, since its arrival is all that
    // matters.
    void wake() override
    {
        SDL_Event event;
        SDL_zero(event);
        event.type = m_wakeEvent;
        SDL_PushEvent(&event);
    }

private:
    // Window pixels to screen points, through the letterboxed fit the
    // compositor blits with.
    graphics::Point toScreen(float x, float y) const
    {
        int w = 0, h = 0;
        SDL_GetWindowSize(m_window, &w, &h);
        // The smaller ratio keeps the whole screen visible, and the spare room is split evenly on
        // both sides. In an 800 x 960 window fit is min(2.5, 2) = 2 and ox is (800 - 640) / 2 =
        // 80, so x = 400 becomes 160. A point on the left bar, x = 40, becomes -20, outside the
        // screen.
        float fit = std::min(float(w) / Screen::kWidth, float(h) / Screen::kHeight);
        // A window with no width or height would divide by zero below.
        if (!(fit > 0))
            return {x, y};
        float ox = (float(w) - Screen::kWidth * fit) / 2, oy = (float(h) - Screen::kHeight * fit) / 2;
        return {(x - ox) / fit, (y - oy) / fit};
    }

    // Touches are dropped while there is no key window.
    void touch(TouchPhase phase, graphics::Point p, TouchId id)
    {
        if (Window* window = Window::keyWindow())
            window->sendTouch(phase, p, id);
    }

    void dispatch(const SDL_Event& event)
    {
        Application& app = Application::shared();
        switch (event.type) {
        case SDL_QUIT:
            app.requestQuit();
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_FOCUS_LOST: app.resignActive(); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: app.becomeActive(); break;
            case SDL_WINDOWEVENT_MINIMIZED:
            case SDL_WINDOWEVENT_HIDDEN: app.enterBackground(); break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
                if (app.state() == ApplicationState::Background)
                    app.becomeActive();
                break;
            case SDL_WINDOWEVENT_CLOSE: app.requestQuit(); break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                if (Window* window = Window::keyWindow())
                    window->setNeedsComposite();
                break;
            default: break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
                touch(TouchPhase::Began, toScreen(float(event.button.x), float(event.button.y)), kMouseTouch);
            if (event.button.button == SDL_BUTTON_MIDDLE)
                app.dispatchKey({.key = Key::MiddleButton, .pressed = true});
            break;
        case SDL_MOUSEMOTION:
            if ((event.motion.state & SDL_BUTTON_LMASK) && event.motion.which != SDL_TOUCH_MOUSEID)
                touch(TouchPhase::Moved, toScreen(float(event.motion.x), float(event.motion.y)), kMouseTouch);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
                touch(TouchPhase::Ended, toScreen(float(event.button.x), float(event.button.y)), kMouseTouch);
            if (event.button.button == SDL_BUTTON_MIDDLE)
                app.dispatchKey({.key = Key::MiddleButton, .pressed = false});
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            int w = 0, h = 0;
            SDL_GetWindowSize(m_window, &w, &h);
            auto p = toScreen(event.tfinger.x * float(w), event.tfinger.y * float(h));
            TouchId id = TouchId(event.tfinger.fingerId & 0xffff) + kFirstFingerTouch;
            TouchPhase phase = event.type == SDL_FINGERDOWN ? TouchPhase::Began
                : event.type == SDL_FINGERUP                ? TouchPhase::Ended
                                                            : TouchPhase::Moved;
            touch(phase, p, id);
            break;
        }
        case SDL_MOUSEWHEEL:
            if (event.wheel.which != SDL_TOUCH_MOUSEID) {
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                // SDL's wheel y is positive away from the user, which moves
                // the content down: the offset shrinks.
                graphics::Point delta{event.wheel.preciseX * flip * kWheelStep,
                                      -event.wheel.preciseY * flip * kWheelStep};
                if (Window* window = Window::keyWindow())
                    window->sendScrollWheel(toScreen(float(x), float(y)), delta);
            }
            break;
        case SDL_DROPFILE:
            if (event.drop.file) {
                std::string path = event.drop.file;
                SDL_free(event.drop.file);
                app.openFile(path);
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            KeyEvent key;
            key.key = keyFor(event.key.keysym.sym);
            key.pressed = event.type == SDL_KEYDOWN;
            key.repeat = event.key.repeat != 0;
            key.code = int(event.key.keysym.sym);
            key.character = characterFor(event.key.keysym.sym);
            key.control = (event.key.keysym.mod & KMOD_CTRL) != 0;
            app.dispatchKey(key);
            break;
        }
        default:
            break;
        }
    }

    // Points the content moves per notch of the wheel.
    static constexpr float kWheelStep = 40;
    // Finger ids start at 1, so a finger is never taken for the mouse.
    static constexpr TouchId kMouseTouch = 0;
    static constexpr TouchId kFirstFingerTouch = 1;
    SDL_Window* m_window;
    Uint32 m_wakeEvent;
};

// The app icon from the bundle; a missing icon leaves the system's default.
void setWindowIcon(SDL_Window* window)
{
    // Through the image cache, where the launch may have decoded it already.
    const graphics::Image image = graphics::imageNamed("AppIcon", 1);
    const std::shared_ptr<const graphics::Bitmap>& icon = image.pixels();
    if (!icon) {
        foundation::log("No window icon: AppIcon.png is missing from the bundle");
        return;
    }
    // SDL only reads the pixels, and keeps a copy.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon->data()), icon->width(),
                                                              icon->height(), 32, int(icon->bytesPerRow()),
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface)
        return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

} // namespace

void prepareWindowLibraries(bool loadDriver)
{
    if (!loadDriver)
        setWindowEnvironment();
    else if (!earlyDriverLoad().joinable())
        earlyDriverLoad() = loadGlDriver();
}

// A driver named in the environment outranks the display variables: "offscreen" or "dummy" means
// no display even with DISPLAY set, while any other name counts as one. Variables that are set but
// empty count as unset.
bool displayAvailable()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland) || (driver && *driver);
}

std::unique_ptr<NativeWindow> NativeWindow::open(float screenScale)
{
    // Without a display SDL's offscreen driver still gives a window, events
    // and a GL context, so a headless run takes the same path.
    if (!displayAvailable())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    const bool wantDisplay = displayAvailable();
    // Done before the window is made; joined on every way out of here.
    std::jthread driverLoad = std::move(earlyDriverLoad());
    if (!driverLoad.joinable())
        driverLoad = loadGlDriver();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        foundation::log("No window: %s", SDL_GetError());
        return nullptr;
    }
    // A display that is named but cannot be reached leaves SDL on a driver
    // that shows nothing; that is no window either.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (wantDisplay && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        foundation::log("No window: the display cannot be opened");
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    // The screen at its scale, made smaller if the display cannot hold it.
    float fit = screenScale;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
        fit = std::min({fit, float(usable.w) / Screen::kWidth, float(usable.h) / Screen::kHeight});
    int w = std::max(1, int(Screen::kWidth * fit)), h = std::max(1, int(Screen::kHeight * fit));
    // The window loads the driver: the thread's work is done first.
    driverLoad.join();
    SDL_Window* window = SDL_CreateWindow("Tonalix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        foundation::log("No window: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    setWindowIcon(window);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        foundation::log("No OpenGL ES 2.0 context for the window: %s", SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    SDL_GL_SetSwapInterval(1);
    keepGlDriversLoadedForTheLeakChecker();
    gl::Device::install(std::make_unique<SdlDevice>(window, context));

    Uint32 wakeEvent = SDL_RegisterEvents(1);
    auto native = std::make_unique<SdlWindow>(window, wakeEvent);
    foundation::RunLoop::main().setSource(native.get());
    Application::NativeHooks hooks;
    hooks.setScreenSaverInhibited = [](bool inhibited) {
        if (inhibited)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    };
    SdlWindow* raw = native.get();
    hooks.hideWindow = [raw] { raw->hide(); };
    Application::shared().setNativeHooks(std::move(hooks));
    return native;
}

} // namespace ui
