#pragma once

// A view backed by a GL layer: code renders into a renderbuffer that
// gl::Context::renderbufferStorage sized to this view (bounds x content
// scale), presents it with presentRenderbuffer, and the compositor shows
// the presented frame with the view's transform, centre and alpha. The view
// keeps showing the last frame until the next present.

#include "platform/gl/Layer.h"
#include "platform/ui/View.h"

namespace ui {

class GLView : public View {
public:
    explicit GLView(Rect frame = {});
    ~GLView() override;

    gl::Layer& layer() { return m_layer; }
    gl::Layer* glLayer() override { return &m_layer; }
    void setContentScaleFactor(float scale) override;

protected:
    void boundsDidChange() override;

private:
    gl::Layer m_layer;
};

} // namespace ui
