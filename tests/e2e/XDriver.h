#pragma once

// A synthetic user at an X server: finds the app's window, gives it the
// keyboard focus as a window manager would, clicks and types through the
// XTEST extension (the server sees real device input), reads the window's
// pixels back, and drops a file onto it as a file manager does (XDND, with
// a source window of its own). Positions are in the app's screen points;
// the driver scales them to the window's pixels. One thread; owned by the
// test.

#include "platform/graphics/Bitmap.h"

#include <memory>
#include <optional>
#include <string>

// Xlib's own header stays in the source file: its macros (None, Bool, ...)
// collide with the test framework's names.
struct _XDisplay;

namespace e2e {

class XDriver {
public:
    // The app's screen, in points.
    static constexpr float kScreenWidth = 320;
    static constexpr float kScreenHeight = 480;

    // Nothing when the display cannot be opened or lacks XTEST.
    static std::unique_ptr<XDriver> connect(const std::string& display);
    ~XDriver();
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    // Waits until a viewable top-level window with this title is there;
    // then it has the keyboard focus.
    bool waitForWindow(const std::string& title, double seconds);
    // Whether the window found last is still there and viewable.
    bool windowIsOpen();
    // The class half of the window's WM_CLASS, by which desktops match it
    // to its desktop entry; nothing before a window is found.
    std::optional<std::string> windowClass();
    int windowWidth() const { return m_width; }
    int windowHeight() const { return m_height; }

    // A press and release of the left button at a point of the screen.
    void tap(float x, float y);
    // A key by its X keysym name ("space", "Return", "Escape", "r",
    // "KP_Add"), with Control held when asked.
    void press(const std::string& keysym, bool control = false);

    // The window manager's close request (WM_DELETE_WINDOW), as the
    // title bar's close button sends it.
    void requestClose();

    // The window's pixels as RGBA, or nothing when it cannot be read.
    std::shared_ptr<graphics::Bitmap> snapshot();

    // Drags the file over the window's centre and drops it; true once the
    // window has taken it (XdndFinished), within `seconds`.
    bool dropFile(const std::string& path, double seconds);

private:
    using WindowId = unsigned long;

    explicit XDriver(_XDisplay* display) : m_display(display) {}
    std::optional<WindowId> findWindow(WindowId parent, const std::string& title);
    void pointAt(float x, float y);

    _XDisplay* m_display;
    WindowId m_window = 0;
    std::string m_title;
    int m_width = 0, m_height = 0;
};

} // namespace e2e
