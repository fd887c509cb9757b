#pragma once

// A filter parameter with two or four float components: points (x, y) and
// the colour-matrix rows (x, y, z, w).

#include <array>

namespace imaging {

struct Vector {
    float x = 0, y = 0, z = 0, w = 0;
    int count = 4;

    constexpr Vector() = default;
    constexpr Vector(float x, float y) : x(x), y(y), count(2) {}
    constexpr Vector(float x, float y, float z, float w) : x(x), y(y), z(z), w(w), count(4) {}

    constexpr std::array<float, 4> components() const { return {x, y, z, w}; }
    bool operator==(const Vector&) const = default;
};

} // namespace imaging
