#pragma once

// A scrolling container. The app uses it as a clipping container whose
// offset stays at zero: subviews are shifted by the content offset and cut
// at the bounds.

#include "platform/ui/View.h"

namespace ui {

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

private:
    Size m_contentSize;
    graphics::Point m_contentOffset;
    bool m_horizontalIndicator = true;
    bool m_verticalIndicator = true;
};

} // namespace ui
