#pragma once

// A colour lookup table: a lattice of output colours over a cube of input
// colours (3D), or one curve per channel (1D). Immutable once made and shared
// by pointer between the recipes of live frames and stills on any thread.
//
// Inputs are mapped from the domain [domainMin, domainMax] of each channel
// onto the lattice, clamped to its ends. A 3D table is read with tetrahedral
// interpolation (four of the cube's corners, chosen by the order of the
// fractional parts, so a neutral ramp stays on the grey diagonal); a 1D table
// with linear interpolation per channel.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

class ColorLut;
using ColorLutRef = std::shared_ptr<const ColorLut>;

class ColorLut {
public:
    enum class Kind : std::uint8_t { OneD, ThreeD };

    static constexpr int kMinSize = 2;
    static constexpr int kMax3DSize = 65;
    static constexpr int kMax1DSize = 65536;

    using Rgb = std::array<float, 3>;

    // table: for 3D size^3 colours, red changing fastest, then green, then
    // blue; for 1D size colours (entry i holds each channel's curve at i).
    // Nothing for a size out of range, a table of the wrong length, a value
    // that is not finite or an empty domain.
    static std::optional<ColorLutRef> make(Kind kind, int size, std::vector<Rgb> table, Rgb domainMin = {0, 0, 0},
                                           Rgb domainMax = {1, 1, 1}, std::string title = {});

    Kind kind() const { return m_kind; }
    int size() const { return m_size; }
    const std::string& title() const { return m_title; }
    const Rgb& domainMin() const { return m_domainMin; }
    const Rgb& domainMax() const { return m_domainMax; }
    const std::vector<Rgb>& table() const { return m_table; }

    // The table's colour for an input, in double precision from the stored
    // values: the definition the kernels are held to.
    std::array<double, 3> evaluate(double r, double g, double b) const;

    // The 3D table for the kernels: each colour as three 10-bit fractions of
    // the table's range per channel (red in the low bits), one word per
    // lattice point: a quarter of the memory traffic of floats, and each
    // corner one gather. A colour is packedOffset + packedScale * q.
    const std::vector<std::uint32_t>& packed() const { return m_packed; }
    const Rgb& packedScale() const { return m_packedScale; }
    const Rgb& packedOffset() const { return m_packedOffset; }
    static constexpr int kPackedBits = 10;
    static constexpr std::uint32_t kPackedMax = (1u << kPackedBits) - 1;
    // The 1D table for the kernels: planar, red's curve then green's then blue's.
    const std::vector<float>& planar() const { return m_planar; }

    // Tetrahedral interpolation over any lattice of `size` points a side
    // whose colour at index r + size * (g + size * b) is colourAt(index), at
    // a position given in 0..1 per channel.
    template <class ColourAt>
    static std::array<double, 3> tetrahedral(int size, const std::array<double, 3>& position, ColourAt colourAt);

    struct Private {};
    ColorLut(Private) {}

private:
    Kind m_kind = Kind::ThreeD;
    int m_size = 0;
    std::string m_title;
    Rgb m_domainMin{}, m_domainMax{};
    std::vector<Rgb> m_table;
    std::vector<std::uint32_t> m_packed;
    Rgb m_packedScale{}, m_packedOffset{};
    std::vector<float> m_planar;
};

template <class ColourAt>
std::array<double, 3> ColorLut::tetrahedral(int size, const std::array<double, 3>& position, ColourAt colourAt)
{
    int index[3];
    double fraction[3];
    for (int c = 0; c < 3; ++c) {
        double x = position[c] * (size - 1);
        x = x >= 0 ? std::min(x, double(size - 1)) : 0.0;  // NaN to 0 as well
        index[c] = std::min(int(x), size - 2);
        fraction[c] = x - index[c];
    }
    // The axes by falling fraction: the path from the cell's first corner to
    // its last steps along them in that order.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (fraction[order[j]] > fraction[order[i]])
                std::swap(order[i], order[j]);
    const std::size_t stride[3] = {1, std::size_t(size), std::size_t(size) * std::size_t(size)};
    std::size_t corner = index[0] * stride[0] + index[1] * stride[1] + index[2] * stride[2];
    std::array<double, 3> out{};
    auto add = [&](std::size_t at, double weight) {
        const auto colour = colourAt(at);
        for (int c = 0; c < 3; ++c)
            out[c] += weight * double(colour[c]);
    };
    double previous = 1;
    for (int k = 0; k < 3; ++k) {
        double f = fraction[order[k]];
        add(corner, previous - f);
        corner += stride[order[k]];
        previous = f;
    }
    add(corner, previous);
    return out;
}

} // namespace imaging
