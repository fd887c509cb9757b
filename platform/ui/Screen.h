#pragma once

// The screen: 320 x 480 points at a scale (pixels per point). Any thread
// reads; the scale is set once at start-up, before any view exists.

#include "platform/graphics/Geometry.h"

#include <atomic>

namespace ui {

class Screen {
public:
    static constexpr float kWidth = 320;
    static constexpr float kHeight = 480;
    static constexpr float kDefaultScale = 2;

    static Screen& main();

    graphics::Rect bounds() const { return {0, 0, kWidth, kHeight}; }
    float scale() const { return m_scale.load(); }
    // Also the scale bundle images are chosen for.
    void setScale(float scale);
    int pixelWidth() const { return int(kWidth * scale() + 0.5f); }
    int pixelHeight() const { return int(kHeight * scale() + 0.5f); }

private:
    Screen() = default;
    std::atomic<float> m_scale{kDefaultScale};
};

} // namespace ui
