#pragma once

// A scrolling container. The app uses it as a clipping container whose
// offset stays at zero: subviews are shifted by the content offset and cut
// at the bounds. With scrolling enabled a drag, the mouse wheel (delivered
// by the window) and scrollBy move the content, never past its edges.

#include "platform/ui/View.h"

#include <functional>

namespace ui {

class PanRecognizer;

class ScrollView : public View {
public:
    explicit ScrollView(Rect frame = {});

    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size) { m_contentSize = size; }
    graphics::Point contentOffset() const { return m_contentOffset; }
    void setContentOffset(graphics::Point offset);
    bool showsHorizontalScrollIndicator() const { return m_horizontalIndicator; }
    void setShowsHorizontalScrollIndicator(bool shows) { m_horizontalIndicator = shows; }
    bool showsVerticalScrollIndicator() const { return m_verticalIndicator; }
    void setShowsVerticalScrollIndicator(bool shows) { m_verticalIndicator = shows; }

    // Off by default. On, a drag over the content scrolls it.
    void setScrollEnabled(bool enabled);
    bool isScrollEnabled() const { return m_scrollEnabled; }
    // The largest offset that still shows content at the far edges.
    graphics::Point maximumContentOffset() const;
    // Moves the offset by delta, kept between zero and the maximum; true
    // when it moved.
    bool scrollBy(graphics::Point delta);
    // Runs after every change of the offset.
    void onScroll(std::function<void(ScrollView&)> action) { m_onScroll = std::move(action); }

private:
    Size m_contentSize;
    graphics::Point m_contentOffset;
    bool m_horizontalIndicator = true;
    bool m_verticalIndicator = true;
    bool m_scrollEnabled = false;
    PanRecognizer* m_pan = nullptr;
    std::function<void(ScrollView&)> m_onScroll;
};

} // namespace ui
