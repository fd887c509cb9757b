#include "platform/gl/Context.h"

#include "platform/gl/Device.h"

#include <cstring>
#include <map>

namespace gl {

namespace {

// Which layer each renderbuffer was given storage for, so a present of the
// bound renderbuffer reaches its layer.
std::map<GLuint, Layer*>& layersByRenderbuffer()
{
    static std::map<GLuint, Layer*>* map = new std::map<GLuint, Layer*>();
    return *map;
}

Context* g_current = nullptr;

GLuint boundRenderbuffer()
{
    GLint name = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &name);
    return GLuint(name);
}

GLenum colorStorageFormat(ColorFormat format)
{
    if (format == ColorFormat::RGB565)
        return GL_RGB565;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    constexpr GLenum kRgba8 = 0x8058; // GL_RGBA8_OES
    if (extensions && std::strstr(extensions, "GL_OES_rgb8_rgba8"))
        return kRgba8;
    return GL_RGBA4;
}

} // namespace

std::unique_ptr<Context> Context::create(Api)
{
    if (!Device::shared())
        return nullptr;
    return std::unique_ptr<Context>(new Context());
}

Context::~Context()
{
    if (g_current == this)
        g_current = nullptr;
}

bool Context::setCurrent(Context* context)
{
    g_current = context;
    if (!context)
        return true;
    Device* device = Device::shared();
    return device && device->makeCurrent();
}

Context* Context::current() { return g_current; }

bool Context::renderbufferStorage(GLenum target, Layer& layer)
{
    GLuint renderbuffer = boundRenderbuffer();
    if (target != GL_RENDERBUFFER || renderbuffer == 0)
        return false;
    int width = layer.drawableWidth(), height = layer.drawableHeight();
    if (width <= 0 || height <= 0)
        return false;
    glRenderbufferStorage(GL_RENDERBUFFER, colorStorageFormat(layer.drawableProperties().colorFormat), width, height);
    if (glGetError() != GL_NO_ERROR)
        return false;
    for (auto it = layersByRenderbuffer().begin(); it != layersByRenderbuffer().end();) {
        if (it->second == &layer)
            it = layersByRenderbuffer().erase(it);
        else
            ++it;
    }
    layersByRenderbuffer()[renderbuffer] = &layer;
    layer.attachRenderbuffer(renderbuffer, width, height);
    return true;
}

bool Context::presentRenderbuffer(GLenum target)
{
    if (target != GL_RENDERBUFFER)
        return false;
    auto it = layersByRenderbuffer().find(boundRenderbuffer());
    if (it == layersByRenderbuffer().end())
        return false;
    return it->second->present();
}

void forgetLayer(Layer* layer)
{
    auto& map = layersByRenderbuffer();
    for (auto it = map.begin(); it != map.end();) {
        if (it->second == layer)
            it = map.erase(it);
        else
            ++it;
    }
}

} // namespace gl
