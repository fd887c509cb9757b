#pragma once

// The one GL context of the process, on the main thread. Everything that
// draws with GL (the compositor, the viewfinder) shares it, so a frame the
// application renders into its renderbuffer can be composited without
// crossing contexts. The window installs its own device (SDL's context);
// without one, the first user gets an offscreen EGL context on Mesa's
// surfaceless platform (tests, headless runs).

#include <memory>
#include <string>

namespace gl {

class Device {
public:
    virtual ~Device() = default;
    // Main thread: makes the context current on this thread.
    virtual bool makeCurrent() = 0;
    // The size of the default framebuffer in pixels (0 x 0 when offscreen).
    virtual int drawableWidth() const { return 0; }
    virtual int drawableHeight() const { return 0; }
    // Shows the default framebuffer (a window's back buffer); offscreen does
    // nothing.
    virtual void swapBuffers() {}
    virtual bool isOffscreen() const { return true; }

    // The installed device, or a new offscreen one; nothing when no GL is
    // available at all. Main thread.
    static Device* shared();
    // Installs the window's device (before any GL object is made).
    static void install(std::unique_ptr<Device> device);
    static bool hasDevice();
};

// Caps the software rasterizer's threads unless the user chose a number:
// a frame of the live screen is a few full-screen passes, and waking a
// rasterizer thread on every core for each of them costs more CPU than it
// saves time. Only the software driver reads the setting, so hardware
// drivers are untouched. Call before a GL driver is loaded, while the
// process runs no other threads (it changes the environment).
void limitSoftwareRasterizerThreads();

// An EGL context on the surfaceless platform (falling back to a 1 x 1
// pbuffer on the default display), OpenGL ES 2.0.
std::unique_ptr<Device> makeOffscreenDevice(std::string* error = nullptr);

// Whether the space-separated extension list names exactly this extension.
bool hasExtension(const char* list, const char* name);

} // namespace gl
