/*
 * Counts taps with a single timer that serves two limits in turn: how long a finger may stay down,
 * and how long the pause before the next tap may be. Each touch event cancels or re-arms it, and
 * its expiry fails the gesture. didReset clears the count for the next attempt.
 */
#include "platform/ui/TapRecognizer.h"

#include <cmath>

namespace ui {

namespace {

float distance(graphics::Point a, graphics::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

TapRecognizer::~TapRecognizer() { cancelTimer(); }

void TapRecognizer::armTimer(double seconds)
{
    cancelTimer();
    // The callback holds a bare this, which is why the destructor cancels the timer.
    m_timer = foundation::RunLoop::main().scheduleTimer(seconds, false, [this] {
        m_timer = 0;
        // The state change in fail() may lead to this recognizer's destruction, so the weak
        // reference is checked before it is used again.
        foundation::WeakRef self(*this);
        fail();
        if (!self.expired())
            resetIfDone();
    });
}

void TapRecognizer::cancelTimer()
{
    if (m_timer) {
        foundation::RunLoop::main().cancelTimer(m_timer);
        m_timer = 0;
    }
}

void TapRecognizer::fail()
{
    cancelTimer();
    if (state() == GestureState::Possible)
        setState(GestureState::Failed);
}

void TapRecognizer::touchBegan(const Touch& touch)
{
    if (numberOfTouches() > 1) {
        fail();
        return;
    }
    // Only the first tap sets the start point. Later taps and moves are measured from it, so small
    // shifts cannot add up to a long drift.
    if (m_tapsSeen == 0)
        m_start = touch.location;
    else if (distance(m_start, touch.location) > kAllowableMovement) {
        fail();
        return;
    }
    armTimer(kMaximumPressDuration);
}

void TapRecognizer::touchMoved(const Touch& touch)
{
    if (distance(m_start, touch.location) > kAllowableMovement)
        fail();
}

void TapRecognizer::touchEnded(const Touch&)
{
    cancelTimer();
    ++m_tapsSeen;
    // With two taps required, the first release brings the count to 1 and starts the 0.3 second
    // wait; the second brings it to 2 and ends the gesture.
    if (m_tapsSeen >= m_tapsRequired)
        setState(GestureState::Ended);
    else
        armTimer(kTapInterval);
}

void TapRecognizer::didReset()
{
    cancelTimer();
    m_tapsSeen = 0;
}

} // namespace ui
