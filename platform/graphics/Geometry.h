#pragma once

// Geometry values shared by every layer: points, sizes, rectangles and affine
// transforms in y-down coordinates (points on screen, pixels in images).

#include <cmath>

namespace graphics {

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;

    constexpr Point origin() const { return {x, y}; }
    constexpr Size size() const { return {width, height}; }
    constexpr Point center() const { return {x + width / 2, y + height / 2}; }
    constexpr float maxX() const { return x + width; }
    constexpr float maxY() const { return y + height; }
    constexpr bool isEmpty() const { return !(width > 0) || !(height > 0); }
    // Half-open: a point on the right or bottom edge is outside.
    constexpr bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool operator==(const Rect&) const = default;
};

// Maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty).
struct AffineTransform {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    static constexpr AffineTransform makeScale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr AffineTransform makeTranslation(float x, float y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform makeRotation(float angle)
    {
        float s = std::sin(angle), co = std::cos(angle);
        return {co, s, -s, co, 0, 0};
    }

    constexpr bool isIdentity() const { return *this == identity(); }

    constexpr Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    // The transform that applies `first`, then `*this`.
    constexpr AffineTransform after(const AffineTransform& first) const
    {
        return {a * first.a + c * first.b,
                b * first.a + d * first.b,
                a * first.c + c * first.d,
                b * first.c + d * first.d,
                a * first.tx + c * first.ty + tx,
                b * first.tx + d * first.ty + ty};
    }

    // Rotation applied first, then this transform: rotate(scale(sx, sy), t)
    // gives (sx cos t, sy sin t, -sx sin t, sy cos t, 0, 0).
    AffineTransform rotated(float angle) const { return after(makeRotation(angle)); }
    AffineTransform scaled(float sx, float sy) const { return after(makeScale(sx, sy)); }
    AffineTransform translated(float x, float y) const { return after(makeTranslation(x, y)); }

    AffineTransform inverted() const
    {
        float det = a * d - b * c;
        if (det == 0)
            return *this;
        float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }

    bool operator==(const AffineTransform&) const = default;
};

// Colour components in 0..1, not premultiplied.
struct Color {
    float red = 0, green = 0, blue = 0, alpha = 0;

    static constexpr Color white(float level, float alpha) { return {level, level, level, alpha}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color whiteColor() { return {1, 1, 1, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    bool operator==(const Color&) const = default;
};

} // namespace graphics
