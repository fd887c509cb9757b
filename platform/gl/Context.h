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
    bool renderbufferStorage(GLenum target, Layer& layer);
    // The bound renderbuffer's content becomes what its layer shows.
    bool presentRenderbuffer(GLenum target);

private:
    Context() = default;
};

// Called when a layer dies, so a context forgets its renderbuffer.
void forgetLayer(Layer* layer);

} // namespace gl
