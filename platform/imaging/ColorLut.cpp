/*
 * Validates a colour table, derives the form the kernels read, and evaluates the table in double
 * precision. The factory does every check before it allocates the object, then fills either planar
 * curves (1D) or packed words (3D), leaving the other empty. Evaluation reads the original floats
 * instead, so its results carry no packing error.
 */
#include "platform/imaging/ColorLut.h"

#include <algorithm>
#include <cmath>

namespace imaging {


std::optional<ColorLutRef> ColorLut::make(Kind kind, int size, std::vector<Rgb> table, Rgb domainMin, Rgb domainMax,
                                          std::string title)
{
    const int maxSize = kind == Kind::ThreeD ? kMax3DSize : kMax1DSize;
    if (size < kMinSize || size > maxSize)
        return std::nullopt;
    const std::size_t count = kind == Kind::ThreeD ? std::size_t(size) * size * size : std::size_t(size);
    if (table.size() != count)
        return std::nullopt;
    // Equal bounds are refused too, because evaluate divides by their difference.
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(domainMin[c]) || !std::isfinite(domainMax[c]) || !(domainMin[c] < domainMax[c]))
            return std::nullopt;
    for (const Rgb& colour : table)
        for (float v : colour)
            if (!std::isfinite(v))
                return std::nullopt;

    auto lut = std::make_shared<ColorLut>(Private{});
    lut->m_kind = kind;
    lut->m_size = size;
    lut->m_title = std::move(title);
    lut->m_domainMin = domainMin;
    lut->m_domainMax = domainMax;
    lut->m_table = std::move(table);
    if (kind == Kind::OneD) {
        // With 4 entries, green's entry 1 lands at 1 * 4 + 1 = 5.
        lut->m_planar.resize(count * 3);
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                lut->m_planar[c * count + i] = lut->m_table[i][c];
        return ColorLutRef(std::move(lut));
    }
    Rgb low = lut->m_table[0], high = lut->m_table[0];
    for (const Rgb& colour : lut->m_table)
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], colour[c]);
            high[c] = std::max(high[c], colour[c]);
        }
    for (int c = 0; c < 3; ++c) {
        lut->m_packedOffset[c] = low[c];
        // Subtracting in double keeps the span of two huge finite floats from overflowing. A flat
        // channel gets scale 0, so it decodes to its offset.
        lut->m_packedScale[c] = float((double(high[c]) - low[c]) / kPackedMax);
    }
    lut->m_packed.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        for (int c = 0; c < 3; ++c) {
            double span = double(high[c]) - low[c];
            // For a channel spanning 0..2, 0.5 gives 0.25 * 1023 = 255.75, stored as 256. The
            // zero-span case avoids 0 / 0.
            double q = span > 0 ? std::round((double(lut->m_table[i][c]) - low[c]) / span * kPackedMax) : 0;
            word |= std::uint32_t(std::clamp(q, 0.0, double(kPackedMax))) << (c * kPackedBits);
        }
        lut->m_packed[i] = word;
    }
    return ColorLutRef(std::move(lut));
}

std::array<double, 3> ColorLut::evaluate(double r, double g, double b) const
{
    const double in[3] = {r, g, b};
    std::array<double, 3> position;
    for (int c = 0; c < 3; ++c)
        position[c] = (in[c] - m_domainMin[c]) / (double(m_domainMax[c]) - m_domainMin[c]);
    if (m_kind == Kind::ThreeD)
        return tetrahedral(m_size, position, [this](std::size_t i) { return m_table[i]; });
    std::array<double, 3> out;
    for (int c = 0; c < 3; ++c) {
        double x = position[c] * (m_size - 1);
        // NaN fails the comparison and becomes 0.
        x = x >= 0 ? std::min(x, double(m_size - 1)) : 0.0;
        // Capped so that i + 1 exists: with 4 entries, x = 3 gives i = 2 and weight 1, exactly the
        // last entry.
        int i = std::min(int(x), m_size - 2);
        double a = m_table[i][c], z = m_table[i + 1][c];
        out[c] = a + (x - i) * (z - a);
    }
    return out;
}

} // namespace imaging
