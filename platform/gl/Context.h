#pragma once

// The GL context application code draws with (the viewfinder). All contexts
// are handles on the process's one device, so making one current makes the
// device current; the compositor makes it current again before application
// code runs and restores the state that code relies on. Main thread.

#include "platform/gl/Layer.h"

#include <GLES2/gl2.h>

#include <memory>

namespace gl {

enum class Api { Gles2 };

class Context {
public:
    // Nothing when no GL device can be made.
    static std::unique_ptr<Context> create(Api api);
    static bool setCurrent(Context* context);
    static Context* current();
    ~Context();

    // Gives the renderbuffer bound to `target` storage of the layer's
    // drawable size (bounds x content scale) and remembers it for the layer.
    // The colour has 8 bits a channel where the device offers 8-bit
    // renderbuffers; elsewhere it drops to 16 bits (logged once), so code
    // that can should use attachDrawable() instead.
    bool renderbufferStorage(GLenum target, Layer& layer);
    // The bound renderbuffer's content becomes what its layer shows.
    bool presentRenderbuffer(GLenum target);

    // Gives the framebuffer bound now a colour attachment of the layer's
    // drawable size with 8 bits a channel, made and owned by the layer: an
    // RGBA8 renderbuffer where the device offers one, otherwise an RGBA
    // texture. Replaces what the layer had; false when the size is empty or
    // GL refuses. The bindings of renderbuffer and texture are kept.
    bool attachDrawable(Layer& layer);
    // What was drawn into the layer's drawable becomes what it shows.
    bool presentDrawable(Layer& layer);

    // Whether renderbuffers can hold 8-bit colour on this device.
    static bool hasRgba8Renderbuffers();

private:
    Context() = default;
};

// Called when a layer dies, so a context forgets its renderbuffer.
void forgetLayer(Layer* layer);

} // namespace gl
