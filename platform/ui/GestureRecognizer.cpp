/*
 * Runs the state machine that gesture recognisers share. handleTouch keeps the list of touches and
 * calls the subclass hooks, which report progress through setState. setState holds a recognition
 * back while a required recogniser may still succeed; otherwise it tells the dependents, lets
 * competing recognisers be resolved and runs the action. An action may destroy the recogniser,
 * which is why handleTouch and setState keep a WeakRef across the calls that can reach one.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/View.h"
#include "platform/ui/ViewInternals.h"

#include <algorithm>

namespace ui {

GestureRecognizer::GestureRecognizer(Action action) : m_action(std::move(action)) {}

GestureRecognizer::~GestureRecognizer()
{
    // Those waiting for this one to fail must not wait for ever.
    auto dependents = m_dependents;
    m_dependents.clear();
    for (auto& dependent : dependents) {
        if (auto* alive = dependent.lock())
            alive->otherDidFail(this);
    }
}

void GestureRecognizer::setEnabled(bool enabled)
{
    if (m_enabled && !enabled)
        cancel();
    m_enabled = enabled;
}

void GestureRecognizer::requireToFail(GestureRecognizer& other)
{
    // A recogniser that required itself would find itself still Possible and hold its recognition
    // for good.
    if (&other == this)
        return;
    // The link is kept on both sides: this one asks whether it must wait, and the other tells it
    // when it fails or recognises.
    m_requiredToFail.emplace_back(other);
    other.m_dependents.emplace_back(*this);
}

bool GestureRecognizer::waitsForFailure() const
{
    for (const auto& required : m_requiredToFail) {
        // A required recogniser that is gone, disabled, failed or cancelled no longer blocks; in
        // any other state, Ended included, it does.
        const GestureRecognizer* other = required.lock();
        if (other && other->m_enabled && other->m_state != GestureState::Failed
            && other->m_state != GestureState::Cancelled)
            return true;
    }
    return false;
}

graphics::Point GestureRecognizer::pointIn(const View* inView, graphics::Point windowPoint) const
{
    return inView ? inView->convertFromWindow(windowPoint) : windowPoint;
}

graphics::Point GestureRecognizer::location(const View* inView) const
{
    // A held recognition can fire after the last touch has gone; the action then still gets the
    // final point.
    graphics::Point p = m_touches.empty() ? m_lastLocation : m_touches.front().location;
    return pointIn(inView, p);
}

bool GestureRecognizer::isWatching(TouchId id) const
{
    return std::any_of(m_touches.begin(), m_touches.end(), [id](const Touch& t) { return t.id == id; });
}

void GestureRecognizer::handleTouch(const Touch& touch)
{
    if (!m_enabled)
        return;
    // A finished or held gesture goes on tracking its touches, so that resetIfDone can tell when
    // the last one is gone, but the subclass hooks are no longer called.
    bool terminal = m_state == GestureState::Failed || m_state == GestureState::Cancelled
        || m_state == GestureState::Ended || m_pendingRecognition;
    auto it = std::find_if(m_touches.begin(), m_touches.end(), [&](const Touch& t) { return t.id == touch.id; });
    switch (touch.phase) {
    case TouchPhase::Began:
        if (it == m_touches.end())
            m_touches.push_back(touch);
        m_lastLocation = touch.location;
        if (!terminal)
            touchBegan(touch);
        break;
    case TouchPhase::Moved:
        if (it == m_touches.end())
            return;
        it->location = touch.location;
        it->timestamp = touch.timestamp;
        m_lastLocation = touch.location;
        if (!terminal)
            touchMoved(touch);
        break;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled: {
        if (it == m_touches.end())
            return;
        m_lastLocation = touch.location;
        // The touch stays listed while the subclass sees its end, so the
        // location reads the final point; the action may release us, so keep
        // a handle on our lifetime.
        foundation::WeakRef self(*this);
        it->location = touch.location;
        if (!terminal) {
            if (touch.phase == TouchPhase::Ended)
                touchEnded(touch);
            else
                touchCancelled(touch);
        }
        if (self.expired())
            return;
        std::erase_if(m_touches, [&](const Touch& t) { return t.id == touch.id; });
        break;
    }
    }
}

void GestureRecognizer::resetIfDone()
{
    // Going back to Possible with a touch still down would let the rest of a finished gesture
    // start a new one.
    if (!m_touches.empty() || m_pendingRecognition)
        return;
    if (m_state == GestureState::Ended || m_state == GestureState::Cancelled || m_state == GestureState::Failed) {
        m_state = GestureState::Possible;
        m_recognized = false;
        didReset();
    }
}

void GestureRecognizer::cancel()
{
    // Dropped first, so that a later failure of another recogniser cannot bring the held
    // recognition back. A running gesture then fires its action with Cancelled, a possible one
    // fails silently, and a finished one stays as it is.
    m_pendingRecognition = false;
    if (m_state == GestureState::Began || m_state == GestureState::Changed) {
        setState(GestureState::Cancelled);
        return;
    }
    if (m_state == GestureState::Possible)
        setState(GestureState::Failed);
}

void GestureRecognizer::setState(GestureState state)
{
    // Only leaving Possible counts as recognising: a gesture going Began, Changed, Ended competes
    // once, at Began, and its later steps just fire the action.
    bool recognizing = m_state == GestureState::Possible
        && (state == GestureState::Began || state == GestureState::Ended);
    if (recognizing && waitsForFailure()) {
        // Hold the recognition until every recogniser we wait for has failed.
        m_pendingRecognition = true;
        // The state stays Possible, so otherDidRecognize can still fail this recogniser while it
        // waits.
        return;
    }
    m_state = state;
    foundation::WeakRef self(*this);
    if (state == GestureState::Failed || state == GestureState::Cancelled) {
        // Walks a copy, because a dependent freed by this failure runs its action at once, and
        // that may change the list or destroy this recogniser.
        auto dependents = m_dependents;
        for (auto& dependent : dependents) {
            if (auto* alive = dependent.lock())
                alive->otherDidFail(this);
            if (self.expired())
                return;
        }
        // Failing runs no action; Cancelled goes on to fire() below.
        if (state == GestureState::Failed)
            return;
    }
    if (recognizing) {
        m_recognized = true;
        // Dependents that are still Possible are ruled out before the action runs, so the two
        // gestures cannot both act on the same touches.
        auto dependents = m_dependents;
        for (auto& dependent : dependents) {
            if (auto* alive = dependent.lock())
                alive->otherDidRecognize(this);
        }
        gestures::recognizerDidRecognize(*this);
        if (self.expired())
            return;
    }
    fire();
}

void GestureRecognizer::fire()
{
    // A copy: the action may release this recogniser.
    Action action = m_action;
    if (action)
        action(*this);
}

void GestureRecognizer::otherDidFail(GestureRecognizer*)
{
    // With two required recognisers, the failure of the first leaves this one waiting, and the
    // failure of the second lets it through.
    if (!m_pendingRecognition || waitsForFailure())
        return;
    m_pendingRecognition = false;
    foundation::WeakRef self(*this);
    setState(GestureState::Ended);
    // The touches may have ended while the recognition was held, so no later touch would bring
    // about the reset.
    if (!self.expired())
        resetIfDone();
}

void GestureRecognizer::otherDidRecognize(GestureRecognizer*)
{
    if (m_state == GestureState::Possible) {
        m_pendingRecognition = false;
        m_state = GestureState::Failed;
        resetIfDone();
    }
}

} // namespace ui
