/*
 * Gives layers their colour storage and routes presents to them. An application either has its own
 * bound renderbuffer sized, which a process-wide map then ties to the layer, or gets storage that
 * the layer owns, which stays out of the map. Both ways end in Layer::present(). A context holds
 * no GL state itself: the current one is a plain pointer beside the shared device.
 */
#include "platform/gl/Context.h"

#include "platform/gl/Device.h"

#include "platform/foundation/Log.h"

#include <cstring>
#include <map>
#include <utility>

namespace gl {

namespace {

// Which layer each renderbuffer was given storage for, so a present of the
// bound renderbuffer reaches its layer.
std::map<GLuint, Layer*>& layersByRenderbuffer()
{
    // Allocated once and never destroyed, so a layer that dies during static destruction can still
    // take itself out of the map.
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

constexpr GLenum kRgba8 = 0x8058; // GL_RGBA8_OES

void logNo8BitRenderbuffersOnce()
{
    static bool logged = false;
    if (!std::exchange(logged, true))
        foundation::log("gl: this device has no 8-bit renderbuffers (GL_OES_rgb8_rgba8); "
                        "renderbuffer colour is kept in 16 bits");
}

// RGB565 is used as asked; RGBA8 without the extension becomes RGBA4, which keeps an alpha channel
// but has only 4 bits for each.
GLenum colorStorageFormat(ColorFormat format)
{
    if (format == ColorFormat::RGB565)
        return GL_RGB565;
    if (Context::hasRgba8Renderbuffers())
        return kRgba8;
    logNo8BitRenderbuffersOnce();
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
    // Keeps current() from returning a destroyed context; the device itself stays current.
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

bool Context::hasRgba8Renderbuffers()
{
    // One device per process: its extensions do not change.
    static const bool has = [] {
        // glGetString needs a current context, so the device is made current before its extensions
        // are read.
        Device* device = Device::shared();
        if (!device || !device->makeCurrent())
            return false;
        return hasExtension(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), "GL_OES_rgb8_rgba8");
    }();
    return has;
}

bool Context::attachDrawable(Layer& layer)
{
    int width = layer.drawableWidth(), height = layer.drawableHeight();
    if (width <= 0 || height <= 0)
        return false;
    // Drops the entry left by an earlier renderbufferStorage(), so presenting that old
    // renderbuffer no longer reaches this layer.
    forgetLayer(&layer);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (hasRgba8Renderbuffers() && layer.drawableProperties().colorFormat == ColorFormat::RGBA8) {
        GLint previous = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        // Owned from here on, so the early return below deletes the name.
        Renderbuffer renderbuffer(name);
        glBindRenderbuffer(GL_RENDERBUFFER, name);
        glRenderbufferStorage(GL_RENDERBUFFER, kRgba8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, name);
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
        if (glGetError() != GL_NO_ERROR)
            return false;
        layer.attachOwnedStorage(std::move(renderbuffer), Texture(), width, height);
        return true;
    }
    // No 8-bit renderbuffers (or 16-bit colour asked for): a texture keeps
    // 8 bits a channel and can be drawn into all the same.
    GLint previousUnit = 0, previous = 0;
    // The texture binding belongs to a unit, so the active unit is saved first and unit 0's
    // binding is read after switching. Restoring runs in reverse: rebind on unit 0, then switch
    // back.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    Texture texture = makeTexture();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    // The default minifying filter needs mipmaps, and ES 2.0 samples sizes that are not powers of
    // two only with clamped edges; this texture has one level and any size.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Attaches to whichever framebuffer the caller has bound. With the default framebuffer bound
    // GL reports an error, and the check below returns false.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    glActiveTexture(GLenum(previousUnit));
    if (glGetError() != GL_NO_ERROR)
        return false;
    layer.attachOwnedStorage(Renderbuffer(), std::move(texture), width, height);
    return true;
}

bool Context::presentDrawable(Layer& layer)
{
    return layer.present();
}

bool Context::renderbufferStorage(GLenum target, Layer& layer)
{
    GLuint renderbuffer = boundRenderbuffer();
    if (target != GL_RENDERBUFFER || renderbuffer == 0)
        return false;
    int width = layer.drawableWidth(), height = layer.drawableHeight();
    if (width <= 0 || height <= 0)
        return false;
    // An error left by an earlier call (a draw into an incomplete
    // framebuffer, say) must not pass for this storage's failure.
    while (glGetError() != GL_NO_ERROR) {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, colorStorageFormat(layer.drawableProperties().colorFormat), width, height);
    if (glGetError() != GL_NO_ERROR)
        return false;
    // A layer has at most one entry. If it moves from renderbuffer 3 to 5, entry 3 is erased and 5
    // is added, so presenting 3 then finds no layer. Should 5 have belonged to another layer, the
    // assignment below replaces that entry.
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
    // Name 0 is never stored, so presenting with nothing bound fails here too.
    auto it = layersByRenderbuffer().find(boundRenderbuffer());
    if (it == layersByRenderbuffer().end())
        return false;
    return it->second->present();
}

void forgetLayer(Layer* layer)
{
    // The map is keyed by renderbuffer, so finding a layer means walking the values. The pointer
    // is only compared, never followed, which lets a layer's destructor call this.
    auto& map = layersByRenderbuffer();
    for (auto it = map.begin(); it != map.end();) {
        if (it->second == layer)
            it = map.erase(it);
        else
            ++it;
    }
}

} // namespace gl
