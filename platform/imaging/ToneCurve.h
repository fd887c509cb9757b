#pragma once

// The tone curve's shape: a monotone cubic Hermite spline (Fritsch-Carlson)
// through up to five points. The points are sorted by x here (callers pass
// them as stored); points that share an x are merged into one at the mean
// of their y values. The curve is flat outside the first and last x, so it
// never overshoots, and it is monotone wherever the points are.

#include "platform/graphics/Geometry.h"

#include <array>
#include <span>

namespace imaging {

class ToneCurve {
public:
    static constexpr int kMaxPoints = 5;
    static constexpr int kMaxSegments = kMaxPoints - 1;

    explicit ToneCurve(std::span<const graphics::Point> points);

    double evaluate(double x) const;

    // One cubic per segment: y = c0 + c1 t + c2 t^2 + c3 t^3 with
    // t = x - start, for x from start to the next segment's start.
    struct Segment {
        double start, c0, c1, c2, c3;
    };
    int segmentCount() const { return m_segmentCount; }  // 0: constant firstY
    const Segment& segment(int i) const { return m_segments[i]; }
    double firstX() const { return m_x[0]; }
    double lastX() const { return m_x[m_count - 1]; }
    double firstY() const { return m_y[0]; }

private:
    std::array<double, kMaxPoints> m_x{}, m_y{};
    int m_count = 0;
    std::array<Segment, kMaxSegments> m_segments{};
    int m_segmentCount = 0;
};

} // namespace imaging
