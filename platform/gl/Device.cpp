/*
 * Keeps the one GL device of the process and makes an offscreen EGL one when none has been
 * installed. Device::shared() returns the installed device, or on first need tries
 * makeOffscreenDevice(), and makes the result current. A failed try is logged and not repeated,
 * though install() can still supply a device later. Creation goes through display, API, config,
 * context and surface in that order, because each step needs the ones before it.
 */
#include "platform/gl/Device.h"

#include "platform/foundation/Log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

namespace gl {

namespace {

std::unique_ptr<Device>& installed()
{
    // Never freed, so the last device's destructor makes no EGL calls while the process exits.
    static std::unique_ptr<Device>* device = new std::unique_ptr<Device>();
    return *device;
}

bool g_triedOffscreen = false;

// Two threads keep rasterizing off the main thread and overlap a frame's
// passes; more only add wake-ups.
constexpr const char* kSoftwareRasterizerThreads = "2";

class EglDevice final : public Device {
public:
    EglDevice(EGLDisplay display, EGLContext context, EGLSurface surface)
        : m_display(display), m_context(context), m_surface(surface) {}
    ~EglDevice() override
    {
        // EGL puts off destroying a context that is still current, so it is released first. The
        // display goes last because the surface and context belong to it.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_surface != EGL_NO_SURFACE)
            eglDestroySurface(m_display, m_surface);
        eglDestroyContext(m_display, m_context);
        eglTerminate(m_display);
    }
    bool makeCurrent() override
    {
        // Device::shared() comes through here on each call, so the driver is left alone when the
        // context is already current.
        if (eglGetCurrentContext() == m_context)
            return true;
        return eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
    }

private:
    EGLDisplay m_display;
    EGLContext m_context;
    EGLSurface m_surface;
};

} // namespace

bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n) {
        // Only a whole word counts: "GL_OES_rgb8" is found inside "GL_OES_rgb8_rgba8", but the '_'
        // after it rejects the match and the search goes on.
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    }
    return false;
}


void limitSoftwareRasterizerThreads() { setenv("LP_NUM_THREADS", kSoftwareRasterizerThreads, 0); }

std::unique_ptr<Device> makeOffscreenDevice(std::string* error)
{
    limitSoftwareRasterizerThreads();
    auto fail = [&](const char* what) -> std::unique_ptr<Device> {
        if (error)
            *error = what;
        return nullptr;
    };
    EGLDisplay display = EGL_NO_DISPLAY;
    // Client extensions are queried without a display. EGL returns null where it does not support
    // that, which hasExtension() treats as an empty list.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    bool surfaceless = hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless");
    if (surfaceless) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display == EGL_NO_DISPLAY) {
        // The steps below must now ask for a pbuffer, even if the surfaceless extension was
        // listed.
        surfaceless = false;
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    }
    if (display == EGL_NO_DISPLAY)
        return fail("no EGL display");
    if (!eglInitialize(display, nullptr, nullptr))
        return fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        eglTerminate(display);
        return fail("no OpenGL ES API");
    }
    // A surface type of 0 accepts any config; leaving the attribute out would make EGL ask for
    // window support.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count == 0) {
        // Surfaceless contexts need no config at all when the driver allows it.
        config = nullptr;
        if (!surfaceless) {
            eglTerminate(display);
            return fail("no EGL config");
        }
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        eglTerminate(display);
        return fail("eglCreateContext failed");
    }
    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
    }
    auto device = std::make_unique<EglDevice>(display, context, surface);
    // The device owns the display, context and surface by now, so returning here releases them
    // through its destructor.
    if (!device->makeCurrent())
        return fail("eglMakeCurrent failed");
    return device;
}

Device* Device::shared()
{
    auto& device = installed();
    if (!device && !g_triedOffscreen) {
        g_triedOffscreen = true;
        std::string error;
        device = makeOffscreenDevice(&error);
        if (!device)
            foundation::log("No OpenGL ES device: %s", error.c_str());
    }
    if (device)
        device->makeCurrent();
    return device.get();
}

void Device::install(std::unique_ptr<Device> device)
{
    installed() = std::move(device);
    // Replacing an EglDevice runs its destructor, which leaves the thread with no current context,
    // so the new device is made current only after the swap.
    if (installed())
        installed()->makeCurrent();
}

bool Device::hasDevice() { return installed() != nullptr; }

} // namespace gl
