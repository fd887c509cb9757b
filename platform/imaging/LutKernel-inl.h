// The lookup-table step's arithmetic, written once for every SIMD target and
// descriptor (as the other steps' in PixelArithmetic-inl.h) and used by both
// kernel families (the generic plane kernels in 0..1 units and the
// single-pass chain kernels in output levels): the units are in the
// constants (LutConstants), so the arithmetic here does not know them.
//
// Included by each kernel file after hwy/foreach_target.h; the guard
// toggles once per target, as Highway's own -inl.h headers do.

#if defined(TONALIX_IMAGING_LUT_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TONALIX_IMAGING_LUT_KERNEL_INL_H_
#undef TONALIX_IMAGING_LUT_KERNEL_INL_H_
#else
#define TONALIX_IMAGING_LUT_KERNEL_INL_H_
#endif

#include "hwy/highway.h"
#include "platform/imaging/Program.h"

#include <cmath>


HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace HWY_NAMESPACE {
namespace arithmetic {

// The constants of one table step, in registers for a run of pixels.
template <class DF>
class LutLookup {
    using DI = hwy::HWY_NAMESPACE::RebindToSigned<DF>;
    using DU = hwy::HWY_NAMESPACE::RebindToUnsigned<DF>;
    using VF = hwy::HWY_NAMESPACE::Vec<DF>;
    using VI = hwy::HWY_NAMESPACE::Vec<DI>;

public:
    explicit LutLookup(const LutConstants& k) : m_k(k)
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        const DI di;
        for (int c = 0; c < 3; ++c) {
            m_inScale[c] = hn::Set(d, k.inScale[c]);
            m_inOffset[c] = hn::Set(d, k.inOffset[c]);
            m_outScale[c] = hn::Set(d, k.outScale[c]);
            m_outOffset[c] = hn::Set(d, k.outOffset[c]);
        }
        for (int c = 0; c < 3; ++c) {
            m_outScale1024[c] = hn::Set(d, k.outScale[c] * 1024);
            m_outOffset1024[c] = hn::Set(d, k.outOffset[c] - k.outScale[c] * 1024);
        }
        m_keep = hn::Set(d, k.keep);
        m_last = hn::Set(d, float(k.size - 1));
        m_belowLast = hn::Set(d, std::nextafter(float(k.size - 1), 0.0f));
        m_lastCell = hn::Set(di, k.size - 2);
        m_strideGF = hn::Set(d, float(k.size));
        m_strideBF = hn::Set(d, float(k.size * k.size));
        m_strideG = hn::Set(di, k.size);
        m_strideB = hn::Set(di, k.size * k.size);
        m_diagonal = hn::Set(di, 1 + k.size + k.size * k.size);
    }

    // r, g, b: in the constants' units; the table's colour mixed with the
    // input by the strength, in the same units.
    HWY_INLINE void apply(VF& r, VF& g, VF& b) const
    {
        if (m_k.threeD)
            apply3D(r, g, b);
        else
            apply1D(r, g, b);
    }

private:
    // Lattice position of a component: the cell (clamped into the table,
    // whatever the input, NaN included) and the fraction across it.
    HWY_INLINE VI cell(int c, VF v, VF& fraction) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        const DI di;
        VF x = hn::Min(hn::Max(hn::MulAdd(v, m_inScale[c], m_inOffset[c]), hn::Zero(d)), m_last);
        VI index = hn::Min(hn::Max(hn::ConvertTo(di, x), hn::Zero(di)), m_lastCell);
        fraction = hn::Sub(x, hn::ConvertTo(d, index));
        return index;
    }

    // The same in floats (whole numbers, exact), for the 3D lattice whose
    // index is formed in floats too: no integer multiplies. The position
    // stops just below the last point, so its floor is at most the last
    // cell (the fraction there is short of one by a millionth).
    HWY_INLINE VF cell3D(int c, VF v, VF& fraction) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        VF x = hn::Min(hn::Max(hn::MulAdd(v, m_inScale[c], m_inOffset[c]), hn::Zero(d)), m_belowLast);
        VF index = hn::Floor(x);
        fraction = hn::Sub(x, index);
        return index;
    }

    HWY_INLINE VF mixed(int c, VF input, VF fromTable) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        return hn::MulAdd(m_outScale[c], fromTable, hn::MulAdd(m_keep, input, m_outOffset[c]));
    }

public:
    // The four corners of each pixel's tetrahedron (indices of the table's
    // words) and their weights, which sum to one.
    struct Corners {
        VI index[4];
        VF weight[4];
    };

    bool threeD() const { return m_k.threeD; }
    const std::uint32_t* words() const { return m_k.packed; }

    // Tetrahedral: from the cell's first corner to its last along the axes
    // by falling fraction. Ties go to red before green before blue for the
    // largest fraction and the other way for the smallest, so the two are
    // different axes; either choice gives the same colour at a tie.
    HWY_INLINE void corners(VF r, VF g, VF b, Corners& out) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        const DI di;
        VF fr, fg, fb;
        VF ir = cell3D(0, r, fr), ig = cell3D(1, g, fg), ib = cell3D(2, b, fb);
        VI first = hn::ConvertTo(di, hn::MulAdd(ib, m_strideBF, hn::MulAdd(ig, m_strideGF, ir)));

        const VF largest = hn::Max(fr, hn::Max(fg, fb));
        const VF smallest = hn::Min(fr, hn::Min(fg, fb));
        const VF middle = hn::Max(hn::Min(fr, fg), hn::Min(hn::Max(fr, fg), fb));
        // Three comparisons order the three fractions.
        const auto redOverGreen = hn::RebindMask(di, hn::Ge(fr, fg));
        const auto redOverBlue = hn::RebindMask(di, hn::Ge(fr, fb));
        const auto greenOverBlue = hn::RebindMask(di, hn::Ge(fg, fb));
        const auto redLargest = hn::And(redOverGreen, redOverBlue);
        const auto blueSmallest = hn::And(greenOverBlue, redOverBlue);
        const VI one = hn::Set(di, 1);
        const VI strideLargest = hn::IfThenElse(redLargest, one, hn::IfThenElse(greenOverBlue, m_strideG, m_strideB));
        const VI strideSmallest = hn::IfThenElse(blueSmallest, m_strideB, hn::IfThenElse(redOverGreen, m_strideG, one));

        const VI last = hn::Add(first, m_diagonal);
        out.index[0] = first;
        out.index[1] = hn::Add(first, strideLargest);
        out.index[2] = hn::Sub(last, strideSmallest);
        out.index[3] = last;
        out.weight[0] = hn::Sub(hn::Set(d, 1.0f), largest);
        out.weight[1] = hn::Sub(largest, middle);
        out.weight[2] = hn::Sub(middle, smallest);
        out.weight[3] = smallest;
    }

    // The corners' words blended by their weights and mixed with the input
    // r, g, b (the colours the corners are of).
    HWY_INLINE void blend(const hwy::HWY_NAMESPACE::Vec<DU> (&word)[4], const VF (&weight)[4], VF& r, VF& g,
                          VF& b) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        const DU du;
        // A component as the float 1 + q / 1024: its ten bits moved to the
        // top of the mantissa under the exponent of one (no conversion).
        // The weights sum to one, so the blend is 1 + blend(q) / 1024, which
        // the output constants undo.
        static_assert(ColorLut::kPackedBits == 10);
        const auto mantissa = hn::Set(du, 0x007FE000u), exponent = hn::Set(du, 0x3F800000u);
        auto component = [&](auto w, int c) HWY_ATTR {
            auto top = c == 0 ? hn::ShiftLeft<13>(w) : c == 1 ? hn::ShiftLeft<3>(w) : hn::ShiftRight<7>(w);
            return hn::BitCast(d, hn::OrAnd(exponent, top, mantissa));
        };
        VF in[3] = {r, g, b};
        VF out[3];
        for (int c = 0; c < 3; ++c) {
            VF q = hn::Mul(weight[0], component(word[0], c));
            q = hn::MulAdd(weight[1], component(word[1], c), q);
            q = hn::MulAdd(weight[2], component(word[2], c), q);
            q = hn::MulAdd(weight[3], component(word[3], c), q);
            out[c] = hn::MulAdd(m_outScale1024[c], q, hn::MulAdd(m_keep, in[c], m_outOffset1024[c]));
        }
        r = out[0];
        g = out[1];
        b = out[2];
    }

private:
    HWY_INLINE void apply3D(VF& r, VF& g, VF& b) const
    {
        Corners c;
        corners(r, g, b, c);
        const hwy::HWY_NAMESPACE::Vec<DU> word[4] = {gather(c.index[0]), gather(c.index[1]), gather(c.index[2]),
                                                     gather(c.index[3])};
        blend(word, c.weight, r, g, b);
    }

    // The table's words at the indices.
    HWY_INLINE hwy::HWY_NAMESPACE::Vec<DU> gather(VI index) const
    {
        return hwy::HWY_NAMESPACE::GatherIndex(DU(), m_k.packed, index);
    }

    HWY_INLINE void apply1D(VF& r, VF& g, VF& b) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        VF* channels[3] = {&r, &g, &b};
        for (int c = 0; c < 3; ++c) {
            VF f;
            VI i = cell(c, *channels[c], f);
            const float* curve = m_k.planar + std::size_t(c) * std::size_t(m_k.size);
            VF low = hn::GatherIndex(d, curve, i);
            VF high = hn::GatherIndex(d, curve + 1, i);
            *channels[c] = mixed(c, *channels[c], hn::MulAdd(f, hn::Sub(high, low), low));
        }
    }

    const LutConstants& m_k;
    VF m_inScale[3], m_inOffset[3], m_outScale[3], m_outOffset[3];
    VF m_outScale1024[3], m_outOffset1024[3];
    VF m_keep, m_last, m_belowLast, m_strideGF, m_strideBF;
    VI m_lastCell, m_strideG, m_strideB, m_diagonal;
};

} // namespace arithmetic
} // namespace HWY_NAMESPACE
} // namespace imaging
HWY_AFTER_NAMESPACE();

#endif
