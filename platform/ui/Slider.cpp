/*
 * Maps a value in a range to a thumb on a horizontal track and back. Drawing and touch handling
 * share the same geometry, trackRect and thumbRect, with valueAtX as the inverse, so the thumb
 * appears where a touch puts it. A drag runs from touchBegan to endTracking, and m_tracking marks
 * it. Only touches send ValueChanged; the setters redraw without reporting.
 */
#include "platform/ui/Slider.h"

#include "platform/graphics/DrawingContext.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace ui {

namespace {

constexpr float kDefaultThumbSize = 23;
constexpr float kDefaultTrackHeight = 4;

} // namespace

void Slider::clampValue()
{
    float clamped = std::clamp(m_value, m_minimum, m_maximum);
    if (clamped != m_value) {
        m_value = clamped;
        setNeedsDisplay();
    }
}

void Slider::setValue(float value, bool)
{
    // A NaN would pass through the clamp and leave the thumb without a position.
    if (std::isnan(value))
        return;
    m_value = std::clamp(value, m_minimum, m_maximum);
    setNeedsDisplay();
}

void Slider::setMinimumValue(float minimum)
{
    m_minimum = minimum;
    // The other end follows before the value is clamped, because std::clamp needs its limits in
    // order. With a range of 0 to 1, a minimum of 5 makes the maximum and the value 5 as well.
    if (m_maximum < m_minimum)
        m_maximum = m_minimum;
    clampValue();
    setNeedsDisplay();
}

void Slider::setMaximumValue(float maximum)
{
    m_maximum = maximum;
    if (m_minimum > m_maximum)
        m_minimum = m_maximum;
    clampValue();
    setNeedsDisplay();
}

void Slider::setThumbImage(graphics::Image image, ControlState)
{
    // The state is ignored, so one image serves them all. Its size also sets the track's inset.
    m_thumbImage = std::move(image);
    setNeedsDisplay();
}

void Slider::setMinimumTrackImage(graphics::Image image, ControlState)
{
    m_minimumTrackImage = std::move(image);
    setNeedsDisplay();
}

void Slider::setMaximumTrackImage(graphics::Image image, ControlState)
{
    m_maximumTrackImage = std::move(image);
    setNeedsDisplay();
}

void Slider::onValueChanged(std::function<void(Slider&)> action)
{
    if (!action)
        return;
    addAction(ControlEvent::ValueChanged, [action = std::move(action)](Control& c) {
        action(static_cast<Slider&>(c));
    });
}

Size Slider::thumbSize() const
{
    if (!m_thumbImage.isNull())
        return m_thumbImage.size();
    return {kDefaultThumbSize, kDefaultThumbSize};
}

Rect Slider::trackRect() const
{
    Size thumb = thumbSize();
    float w = bounds().width, h = bounds().height;
    // Half a thumb is left free at each end so the thumb stays inside the bounds: 200 wide with a
    // 23 point thumb gives an inset of 11.5 and a track of 177. The height is 0 because y is the
    // centre line.
    float inset = std::min(thumb.width / 2, w / 2);
    return {inset, h / 2, std::max(0.0f, w - 2 * inset), 0};
}

Rect Slider::thumbRect() const
{
    Size thumb = thumbSize();
    Rect track = trackRect();
    float range = m_maximum - m_minimum;
    // An empty range puts the thumb at the left end instead of dividing by zero. Value 5 of 0 to
    // 10 on the 177 point track centres it at 11.5 + 88.5 = 100.
    float t = range > 0 ? (m_value - m_minimum) / range : 0;
    float cx = track.x + t * track.width;
    return {cx - thumb.width / 2, track.y - thumb.height / 2, thumb.width, thumb.height};
}

float Slider::valueAtX(float x) const
{
    Rect track = trackRect();
    // With no track to move along, any position means the minimum.
    if (!(track.width > 0))
        return m_minimum;
    float t = std::clamp((x - track.x) / track.width, 0.0f, 1.0f);
    return m_minimum + t * (m_maximum - m_minimum);
}

void Slider::draw(graphics::DrawingContext& context, Rect)
{
    Rect track = trackRect();
    Rect thumb = thumbRect();
    float thumbX = thumb.x + thumb.width / 2;
    float w = bounds().width;
    auto trackHeight = [](const graphics::Image& img) {
        return img.isNull() ? kDefaultTrackHeight : img.size().height;
    };
    float minH = trackHeight(m_minimumTrackImage), maxH = trackHeight(m_maximumTrackImage);
    // Track images reach the edges of the bounds, while the plain fills stop at the track's ends.
    // Both halves meet under the thumb's centre, which is drawn last and covers the join.
    Rect minRect{0, track.y - minH / 2, thumbX, minH};
    Rect maxRect{thumbX, track.y - maxH / 2, w - thumbX, maxH};
    if (!m_minimumTrackImage.isNull())
        context.drawPixels(*m_minimumTrackImage.pixels(), minRect);
    else
        context.fillRect({track.x, minRect.y, thumbX - track.x, minH}, Color{0.2f, 0.5f, 1.0f, 1});
    if (!m_maximumTrackImage.isNull())
        context.drawPixels(*m_maximumTrackImage.pixels(), maxRect);
    else
        context.fillRect({thumbX, maxRect.y, track.maxX() - thumbX, maxH}, Color{0.7f, 0.7f, 0.7f, 1});
    if (!m_thumbImage.isNull()) {
        context.drawPixels(*m_thumbImage.pixels(), thumb);
    } else {
        context.addEllipse({thumb.x + 1, thumb.y + 1, thumb.width - 2, thumb.height - 2});
        context.setFillColor(isHighlighted() ? Color{0.85f, 0.85f, 0.85f, 1} : Color::whiteColor());
        context.fillPath();
    }
}

void Slider::touchBegan(const Touch& touch)
{
    if (!isEnabled())
        return;
    m_tracking = true;
    // Kept to restore the value on a cancel and to tell at the end whether it changed.
    m_valueAtTouchDown = m_value;
    auto p = convertFromWindow(touch.location);
    Rect thumb = thumbRect();
    float thumbX = thumb.x + thumb.width / 2;
    // Grabbing the thumb keeps it under the finger; touching the track
    // elsewhere moves the thumb there first.
    Rect grab{thumb.x - 10, 0, thumb.width + 20, bounds().height};
    // With the thumb centred at 100, a touch at 95 gives an offset of 5, so the thumb does not
    // jump. A touch at 150 gives 0 and centres it there.
    m_grabOffset = grab.contains(p) ? thumbX - p.x : 0;
    setHighlighted(true);
    float value = valueAtX(p.x + m_grabOffset);
    if (value != m_value) {
        m_value = value;
        setNeedsDisplay();
        if (m_continuous)
            sendActions(ControlEvent::ValueChanged);
    }
}

void Slider::touchMoved(const Touch& touch)
{
    if (!m_tracking)
        return;
    auto p = convertFromWindow(touch.location);
    float value = valueAtX(p.x + m_grabOffset);
    if (value == m_value)
        return;
    m_value = value;
    setNeedsDisplay();
    if (m_continuous)
        sendActions(ControlEvent::ValueChanged);
}

void Slider::touchEnded(const Touch&)
{
    endTracking(TrackingEnd::Released);
}

void Slider::touchCancelled(const Touch&)
{
    endTracking(TrackingEnd::Cancelled);
}

void Slider::endTracking(TrackingEnd end)
{
    // Ends a drag once; a touch that began while the slider was disabled has nothing to end.
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    if (end == TrackingEnd::Cancelled) {
        // The user did not let go (the window lost focus, a gesture took the
        // touch): the drag never happened, so nothing is reported.
        if (m_value != m_valueAtTouchDown) {
            m_value = m_valueAtTouchDown;
            setNeedsDisplay();
        }
        return;
    }
    // A continuous slider has reported each step already. Otherwise there is one report here, and
    // none if the thumb came back to where it started.
    if (!m_continuous && m_value != m_valueAtTouchDown)
        sendActions(ControlEvent::ValueChanged);
}

} // namespace ui
