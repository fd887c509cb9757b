/*
 * Scrolls by moving the origin of the bounds to the content offset. Drags and scrollBy clamp the
 * offset first, while setContentOffset takes any value.
 */
#include "platform/ui/ScrollView.h"

#include "platform/ui/PanRecognizer.h"

#include <algorithm>

namespace ui {

ScrollView::ScrollView(Rect frame) : View(frame) { setClipsToBounds(true); }

void ScrollView::setContentOffset(graphics::Point offset)
{
    bool moved = offset != m_contentOffset;
    m_contentOffset = offset;
    Rect b = bounds();
    setBounds({offset.x, offset.y, b.width, b.height});
    if (moved && m_onScroll) {
        // A copy, so the running action survives a call to onScroll from inside it.
        auto action = m_onScroll;
        action(*this);
    }
}

void ScrollView::setScrollEnabled(bool enabled)
{
    m_scrollEnabled = enabled;
    // The recognizer is made once, on first use, and only switched on and off later.
    if (enabled && !m_pan) {
        m_pan = addGestureRecognizer(std::make_unique<PanRecognizer>([this](GestureRecognizer& r) {
            auto& pan = static_cast<PanRecognizer&>(r);
            graphics::Point moved = pan.translation(nullptr);
            // Starting again from zero makes each callback scroll by its own step. Dragging down
            // by 5 lowers the offset by 5.
            pan.setTranslation({0, 0}, nullptr);
            scrollBy({-moved.x, -moved.y});
        }));
    }
    if (m_pan)
        m_pan->setEnabled(enabled);
}

graphics::Point ScrollView::maximumContentOffset() const
{
    // Content 500 high in 200 allows 300; smaller content gives 0, which keeps the clamp's limits
    // in order.
    Rect b = bounds();
    return {std::max(0.0f, m_contentSize.width - b.width), std::max(0.0f, m_contentSize.height - b.height)};
}

bool ScrollView::scrollBy(graphics::Point delta)
{
    graphics::Point limit = maximumContentOffset();
    graphics::Point next{std::clamp(m_contentOffset.x + delta.x, 0.0f, limit.x),
                         std::clamp(m_contentOffset.y + delta.y, 0.0f, limit.y)};
    if (next == m_contentOffset)
        return false;
    setContentOffset(next);
    return true;
}

} // namespace ui
