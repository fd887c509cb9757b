/*
 * Turns a handful of control points into cubic segments once, in the constructor, so that
 * evaluation is only a segment lookup and a polynomial. The constructor filters, sorts and merges
 * the points, derives a slope for each segment and a tangent for each point, limits the tangents,
 * and stores the coefficients. Each step relies on the one before it.
 */
#include "platform/imaging/ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace imaging {

ToneCurve::ToneCurve(std::span<const graphics::Point> points)
{
    std::array<graphics::Point, kMaxPoints> sorted{};
    int n = 0;
    for (const auto& p : points.first(std::min<std::size_t>(points.size(), kMaxPoints)))
        if (std::isfinite(p.x) && std::isfinite(p.y))
            sorted[n++] = p;
    if (n == 0) {
        // Nothing usable: the identity.
        m_x = {0, 1};
        m_y = {0, 1};
        m_count = 2;
    } else {
        // Sorting brings equal x values together for the merge below: (0.5, 0.2) and (0.5, 0.6)
        // become (0.5, 0.4). The merged x values strictly increase, so no h[k] is zero when it
        // divides.
        std::stable_sort(sorted.begin(), sorted.begin() + n, [](auto a, auto b) { return a.x < b.x; });
        for (int i = 0; i < n;) {
            int j = i;
            double sum = 0;
            for (; j < n && sorted[j].x == sorted[i].x; ++j)
                sum += sorted[j].y;
            m_x[m_count] = sorted[i].x;
            m_y[m_count] = sum / (j - i);
            ++m_count;
            i = j;
        }
    }

    int segments = m_count - 1;
    std::array<double, kMaxSegments> h{}, delta{};
    for (int k = 0; k < segments; ++k) {
        h[k] = m_x[k + 1] - m_x[k];
        delta[k] = (m_y[k + 1] - m_y[k]) / h[k];
    }
    std::array<double, kMaxPoints> m{};
    if (segments >= 1) {
        m[0] = delta[0];
        m[segments] = delta[segments - 1];
        for (int k = 1; k < segments; ++k)
            m[k] = delta[k - 1] * delta[k] <= 0 ? 0 : (delta[k - 1] + delta[k]) / 2;
        // Fritsch-Carlson: limit the tangents so each segment stays monotone.
        for (int k = 0; k < segments; ++k) {
            if (delta[k] == 0) {
                m[k] = m[k + 1] = 0;
                continue;
            }
            double a = m[k] / delta[k], b = m[k + 1] / delta[k];
            double s = a * a + b * b;
            // Keeps (a, b) within a circle of radius 3. For a = 3 and b = 4, s is 25 and tau 0.6,
            // which gives 1.8 and 2.4.
            if (s > 9) {
                double tau = 3 / std::sqrt(s);
                m[k] = tau * a * delta[k];
                m[k + 1] = tau * b * delta[k];
            }
        }
    }
    for (int k = 0; k < segments; ++k) {
        m_segments[k] = {m_x[k], m_y[k], m[k], (3 * delta[k] - 2 * m[k] - m[k + 1]) / h[k],
                         (m[k] + m[k + 1] - 2 * delta[k]) / (h[k] * h[k])};
    }
    m_segmentCount = segments;
}

double ToneCurve::evaluate(double x) const
{
    // The negated comparison also sends NaN here.
    if (m_segmentCount == 0 || !(x > m_x[0]))
        return m_y[0];
    if (x >= m_x[m_count - 1])
        return m_y[m_count - 1];
    int k = 0;
    while (k + 1 < m_segmentCount && x >= m_segments[k + 1].start)
        ++k;
    const Segment& s = m_segments[k];
    double t = x - s.start;
    return s.c0 + t * (s.c1 + t * (s.c2 + t * s.c3));
}

} // namespace imaging
