#include "platform/ui/ScrollView.h"

namespace ui {

ScrollView::ScrollView(Rect frame) : View(frame) { setClipsToBounds(true); }

void ScrollView::setContentOffset(graphics::Point offset)
{
    m_contentOffset = offset;
    Rect b = bounds();
    setBounds({offset.x, offset.y, b.width, b.height});
}

} // namespace ui
