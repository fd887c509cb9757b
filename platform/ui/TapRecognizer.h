#pragma once

// Recognises a number of taps in quick succession in about the same place.
// Fails when a finger moves too far, stays down too long, or the next tap
// does not come within the interval.

#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"

namespace ui {

class TapRecognizer final : public GestureRecognizer {
public:
    // The longest pause between taps, and the longest press of one tap.
    static constexpr double kTapInterval = 0.3;
    static constexpr double kMaximumPressDuration = 0.75;
    // How far a tap may wander, in window points.
    static constexpr float kAllowableMovement = 10;

    explicit TapRecognizer(Action action) : GestureRecognizer(std::move(action)) {}
    ~TapRecognizer() override;

    GestureKind kind() const override { return GestureKind::Tap; }
    void setNumberOfTapsRequired(unsigned taps) { m_tapsRequired = taps < 1 ? 1 : taps; }
    unsigned numberOfTapsRequired() const { return m_tapsRequired; }

protected:
    void touchBegan(const Touch&) override;
    void touchMoved(const Touch&) override;
    void touchEnded(const Touch&) override;
    void didReset() override;

private:
    void fail();
    void armTimer(double seconds);
    void cancelTimer();

    unsigned m_tapsRequired = 1;
    unsigned m_tapsSeen = 0;
    graphics::Point m_start;
    foundation::RunLoop::TimerId m_timer = 0;
};

} // namespace ui
