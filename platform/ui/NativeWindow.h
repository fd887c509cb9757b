#pragma once

// The native window on the desktop or phone: an SDL window with an OpenGL
// ES 2.0 context that becomes the process's GL device, whose events (mouse,
// touch, keys, focus, minimise, close) drive the key ui::Window and the
// application's lifecycle. Main thread. Without a display it is a window of
// SDL's offscreen driver, which takes the same path with nothing shown.

#include <memory>

namespace ui {

class NativeWindow {
public:
    // Nothing when SDL cannot give a window with a GL context (the run then
    // composites on an offscreen EGL device).
    static std::unique_ptr<NativeWindow> open(float screenScale);
    virtual ~NativeWindow() = default;
    // Hides the window while the app waits for background work to end.
    virtual void hide() = 0;
};

// Whether the environment names a display SDL could use.
bool displayAvailable();

// Sets what the window's libraries read from the environment, and with
// `loadDriver` starts loading the GL driver the window will need on a thread
// of its own (open() otherwise starts it itself). Main thread, before any
// other thread of the process starts; a run that opens no window must not
// load the driver here, as its offscreen device sets it up itself.
void prepareWindowLibraries(bool loadDriver);

} // namespace ui
