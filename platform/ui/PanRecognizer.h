#pragma once

// Recognises a drag: began once the touch has moved a few points, changed on
// every later move, ended when it lifts. The translation is the movement
// since the touch went down (or since the last setTranslation), measured in
// a given view's coordinates.

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class PanRecognizer final : public GestureRecognizer {
public:
    // Movement in window points before a drag begins.
    static constexpr float kHysteresis = 3;

    explicit PanRecognizer(Action action) : GestureRecognizer(std::move(action)) {}

    GestureKind kind() const override { return GestureKind::Pan; }
    void setMaximumNumberOfTouches(unsigned n) { m_maximumTouches = n < 1 ? 1 : n; }
    unsigned maximumNumberOfTouches() const { return m_maximumTouches; }

    // The movement in inView's coordinates (window coordinates when null).
    graphics::Point translation(const View* inView) const;
    // Makes the current translation read as `translation` from now on.
    void setTranslation(graphics::Point translation, const View* inView);

protected:
    void touchBegan(const Touch&) override;
    void touchMoved(const Touch&) override;
    void touchEnded(const Touch&) override;
    void touchCancelled(const Touch&) override;
    void didReset() override;

private:
    unsigned m_maximumTouches = 0xffffffff;
    TouchId m_touch = 0;
    graphics::Point m_origin;   // window point that reads as zero translation
    graphics::Point m_current;  // window point now
    graphics::Point m_offset;   // set by setTranslation, in window units
};

} // namespace ui
