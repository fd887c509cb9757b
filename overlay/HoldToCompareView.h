#pragma once

// A view that tells when a finger (or the mouse) has rested on its active
// area for a long press, and when that press ends: the review's container,
// whose picture shows without its effects while it is held. A short tap,
// or a press outside the area, tells nothing. Main thread; the screen
// controller owns it.

#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <optional>

class HoldToCompareView : public ui::View {
public:
    static constexpr double kLongPressDuration = 0.4;

    explicit HoldToCompareView(ui::Rect frame);

    // In the view's own coordinates; the whole view until set.
    void setActiveArea(ui::Rect area) { m_activeArea = area; }

    // true once a press has lasted kLongPressDuration, false when it ends.
    void onHeld(std::function<void(bool held)> held) { m_held = std::move(held); }
    bool isHeld() const { return m_isHeld; }

    void touchBegan(const ui::Touch& touch) override;
    void touchEnded(const ui::Touch& touch) override;
    void touchCancelled(const ui::Touch& touch) override;

private:
    void release();

    std::function<void(bool)> m_held;
    std::optional<ui::Rect> m_activeArea;
    std::uint64_t m_press = 0;
    bool m_isHeld = false;
};
