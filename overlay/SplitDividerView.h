#pragma once

// The divider of the split view: a thin white line across the picture with
// a round handle, in a strip wide enough to grab. Dragging it (anywhere on
// the strip) moves it sideways within its superview, and reports where its
// line now lies. It changes nothing else. Main thread; the screen
// controller owns it.

#include "platform/ui/View.h"

#include <functional>

class SplitDividerView : public ui::View {
public:
    // The strip that takes the drag, and the line and handle drawn in it.
    static constexpr float kGrabWidth = 44;
    static constexpr float kLineWidth = 2;
    static constexpr float kHandleDiameter = 26;

    // A strip of the height, its line at x in the superview's coordinates.
    SplitDividerView(float x, float height);

    float lineX() const { return center().x; }
    void setLineX(float x);
    // Told after every move of a drag, with the line's new x.
    void onMoved(std::function<void(float x)> moved) { m_moved = std::move(moved); }

    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, ui::Rect rect) override;
    void touchBegan(const ui::Touch& touch) override;
    void touchMoved(const ui::Touch& touch) override;

private:
    std::function<void(float)> m_moved;
    float m_grabOffset = 0;
};
