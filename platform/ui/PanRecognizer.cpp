/*
 * Follows the first touch from its origin and turns its movement into gesture states: Possible
 * until it has moved far enough, then Began and Changed until it lifts or is cancelled.
 */
#include "platform/ui/PanRecognizer.h"

#include "platform/ui/View.h"

#include <cmath>

namespace ui {

graphics::Point PanRecognizer::translation(const View* inView) const
{
    // Both points are converted before subtracting, so the view's own position cancels out.
    graphics::Point from = pointIn(inView, m_origin), to = pointIn(inView, m_current);
    return {to.x - from.x + m_offset.x, to.y - from.y + m_offset.y};
}

void PanRecognizer::setTranslation(graphics::Point translation, const View*)
{
    // After a move from 10 to 25 the translation reads 15; setting zero makes 25 the origin, and a
    // move to 30 then reads 5.
    m_origin = m_current;
    m_offset = translation;
}

void PanRecognizer::touchBegan(const Touch& touch)
{
    if (numberOfTouches() > m_maximumTouches) {
        // An extra touch rules out only a drag that has not begun.
        if (state() == GestureState::Possible)
            setState(GestureState::Failed);
        return;
    }
    if (state() == GestureState::Possible && numberOfTouches() == 1) {
        m_touch = touch.id;
        m_origin = m_current = touch.location;
        m_offset = {};
    }
}

void PanRecognizer::touchMoved(const Touch& touch)
{
    if (touch.id != m_touch)
        return;
    m_current = touch.location;
    if (state() == GestureState::Possible) {
        // A move of (2, 2) is about 2.83 and stays Possible; (3, 0) begins the drag.
        if (std::hypot(m_current.x - m_origin.x, m_current.y - m_origin.y) >= kHysteresis)
            setState(GestureState::Began);
    } else if (state() == GestureState::Began || state() == GestureState::Changed) {
        setState(GestureState::Changed);
    }
}

void PanRecognizer::touchEnded(const Touch& touch)
{
    if (touch.id != m_touch)
        return;
    // Updated first, so the final translation includes the lift position.
    m_current = touch.location;
    if (state() == GestureState::Began || state() == GestureState::Changed)
        setState(GestureState::Ended);
    else if (state() == GestureState::Possible)
        setState(GestureState::Failed);
}

void PanRecognizer::touchCancelled(const Touch& touch)
{
    if (touch.id != m_touch)
        return;
    if (state() == GestureState::Began || state() == GestureState::Changed)
        setState(GestureState::Cancelled);
    else if (state() == GestureState::Possible)
        setState(GestureState::Failed);
}

void PanRecognizer::didReset()
{
    m_touch = 0;
    m_offset = {};
}

} // namespace ui
