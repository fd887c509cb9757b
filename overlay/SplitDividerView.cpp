/*
 * Draws a vertical line with a round handle and lets a drag move it sideways. The view's centre is
 * the only record of the line's place: setLineX writes it and lineX reads it. touchBegan has to
 * come before touchMoved, because it stores the distance between line and finger that each move
 * adds back.
 */
#include "overlay/SplitDividerView.h"

#include "platform/graphics/DrawingContext.h"

#include <algorithm>

namespace {

constexpr graphics::Color kLineColor{1, 1, 1, 0.9f};
constexpr graphics::Color kHandleColor{0, 0, 0, 0.45f};

} // namespace

SplitDividerView::SplitDividerView(float x, float height) : ui::View({x - kGrabWidth / 2, 0, kGrabWidth, height})
{
    setBackgroundColor(graphics::Color::clear());
}

void SplitDividerView::setLineX(float x)
{
    // The line may reach both edges of the superview: in one 320 wide it runs from 0 to 320, and
    // at either end half of the strip hangs outside.
    const float width = superview() ? superview()->bounds().width : x;
    setCenter({std::clamp(x, 0.0f, width), center().y});
}

void SplitDividerView::draw(graphics::DrawingContext& context, ui::Rect)
{
    const ui::Rect b = bounds();
    const float mid = b.width / 2;
    context.fillRect({mid - kLineWidth / 2, 0, kLineWidth, b.height}, kLineColor);
    const ui::Rect handle{mid - kHandleDiameter / 2, b.height / 2 - kHandleDiameter / 2, kHandleDiameter,
                          kHandleDiameter};
    context.setShouldAntialias(true);
    context.addEllipse(handle);
    context.setFillColor(kHandleColor);
    context.fillPath();
    context.addEllipse(handle);
    context.setLineWidth(kLineWidth);
    context.setStrokeColor(kLineColor);
    context.strokePath();
    // Two small arrows say which way it goes.
    const float cy = b.height / 2;
    context.setFillColor(kLineColor);
    context.moveTo(mid - 4, cy - 4);
    context.lineTo(mid - 9, cy);
    context.lineTo(mid - 4, cy + 4);
    context.closePath();
    context.moveTo(mid + 4, cy - 4);
    context.lineTo(mid + 9, cy);
    context.lineTo(mid + 4, cy + 4);
    context.closePath();
    context.fillPath();
}

void SplitDividerView::touchBegan(const ui::Touch& touch)
{
    const ui::View* parent = superview();
    const float x = parent ? parent->convertFromWindow(touch.location).x : touch.location.x;
    // Keeps the line from jumping to the finger: with the line at 160 and a touch at 170 the
    // offset is -10, so a move to 200 puts the line at 190.
    m_grabOffset = lineX() - x;
}

void SplitDividerView::touchMoved(const ui::Touch& touch)
{
    const ui::View* parent = superview();
    const float x = parent ? parent->convertFromWindow(touch.location).x : touch.location.x;
    setLineX(x + m_grabOffset);
    // Passes on the clamped position, which can differ from where the finger is.
    if (m_moved)
        m_moved(lineX());
}
