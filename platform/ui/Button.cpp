/*
 * Draws an image chosen by control state and turns a touch into control actions. touchBegan()
 * starts tracking, moves only update the highlight, and the end of the touch decides between
 * TouchUpInside and TouchUpOutside. The highlight set on the way selects the image and the pressed
 * effects in draw().
 */
#include "platform/ui/Button.h"

#include "platform/graphics/DrawingContext.h"

#include <cairo.h>

namespace ui {

void Button::setImage(graphics::Image image, ControlState state)
{
    // A null image removes the entry, so that state falls back to the normal image again.
    if (image.isNull())
        m_images.erase(state);
    else
        m_images[state] = std::move(image);
    setNeedsDisplay();
}

// The pointer refers into the map, so it is valid only until that state's image is removed.
const graphics::Image* Button::image(ControlState state) const
{
    auto it = m_images.find(state);
    if (it == m_images.end())
        it = m_images.find(ControlState::Normal);
    return it == m_images.end() ? nullptr : &it->second;
}

void Button::setShowsTouchWhenHighlighted(bool shows)
{
    m_showsTouchWhenHighlighted = shows;
    setNeedsDisplay();
}

void Button::onTouchUpInside(std::function<void(Button&)> action)
{
    // Calling an empty std::function would throw at touch time, so none is registered.
    if (!action)
        return;
    addAction(ControlEvent::TouchUpInside, [action = std::move(action)](Control& c) {
        action(static_cast<Button&>(c));
    });
}

void Button::draw(graphics::DrawingContext& context, Rect rect)
{
    if (const graphics::Image* img = currentImage()) {
        context.drawPixels(*img->pixels(), rect);
        if (isHighlighted() && m_images.find(ControlState::Highlighted) == m_images.end()) {
            // Without a pressed image the normal one darkens a little.
            cairo_t* cr = context.cairo();
            cairo_save(cr);
            // ATOP keeps the alpha already there, so transparent parts of the image stay clear.
            // Black at 0.3 leaves 70 percent: 200 becomes 140.
            cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
            cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
    if (m_showsTouchWhenHighlighted && isHighlighted()) {
        cairo_t* cr = context.cairo();
        double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
        // Half the shorter side: a 100 by 40 button gets a radius of 20. The last stop has zero
        // alpha, so the glow fades out without an edge.
        double radius = std::min(rect.width, rect.height) * 0.5;
        cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
        cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.9);
        cairo_pattern_add_color_stop_rgba(glow, 0.4, 1, 1, 1, 0.5);
        cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
        cairo_save(cr);
        cairo_set_source(cr, glow);
        cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_restore(cr);
        // Drops our own reference; the context held another as its source until the restore.
        cairo_pattern_destroy(glow);
    }
}

bool Button::isInsideWithSlack(graphics::Point windowPoint) const
{
    auto p = convertFromWindow(windowPoint);
    Rect b = bounds();
    // For a 40 wide button at x = 0, positions from -20 up to but not including 60 count as
    // inside.
    return p.x >= b.x - kTouchSlack && p.y >= b.y - kTouchSlack && p.x < b.maxX() + kTouchSlack
        && p.y < b.maxY() + kTouchSlack;
}

void Button::touchBegan(const Touch&)
{
    // Tracking stays off, so the moves and the release of this touch are ignored as well.
    if (!isEnabled())
        return;
    m_tracking = true;
    setHighlighted(true);
    sendActions(ControlEvent::TouchDown);
}

void Button::touchMoved(const Touch& touch)
{
    // Leaving only drops the highlight; tracking goes on, so sliding back in restores it.
    if (m_tracking)
        setHighlighted(isInsideWithSlack(touch.location));
}

void Button::touchEnded(const Touch& touch)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    bool inside = isInsideWithSlack(touch.location);
    setHighlighted(false);
    // Last: the action may release the button.
    sendActions(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

void Button::touchCancelled(const Touch&)
{
    // Ends the touch without sending an action.
    m_tracking = false;
    setHighlighted(false);
}

} // namespace ui
