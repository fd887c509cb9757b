#pragma once

// Touches as the window delivers them: one per finger (or the mouse), with a
// phase and a point in window coordinates.

#include "platform/graphics/Geometry.h"

#include <cstdint>

namespace ui {

using graphics::Point;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

using TouchId = std::uint32_t;

struct Touch {
    TouchId id = 0;
    TouchPhase phase = TouchPhase::Began;
    // Window coordinates (points).
    Point location;
    // Clock seconds of the event.
    double timestamp = 0;
};

} // namespace ui
