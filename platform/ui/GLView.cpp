#include "platform/ui/GLView.h"

#include "platform/ui/Screen.h"

namespace ui {

GLView::GLView(Rect frame) : View(frame)
{
    m_layer.setPointSize(frame.width, frame.height);
    m_layer.setContentScale(contentScaleFactor());
    // A new picture in the layer changes nothing else on the screen.
    m_layer.setPresentHandler([] { markLayerPresented(); });
}

GLView::~GLView() = default;

void GLView::setContentScaleFactor(float scale)
{
    View::setContentScaleFactor(scale);
    m_layer.setContentScale(contentScaleFactor());
}

void GLView::boundsDidChange()
{
    m_layer.setPointSize(bounds().width, bounds().height);
}

} // namespace ui
