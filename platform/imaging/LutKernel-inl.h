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
        m_keep = hn::Set(d, k.keep);
        m_last = hn::Set(d, float(k.size - 1));
        m_lastCell = hn::Set(di, k.size - 2);
        m_lastCellF = hn::Set(d, float(k.size - 2));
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
    // index is formed in floats too: no integer multiplies.
    HWY_INLINE VF cellF(int c, VF v, VF& fraction) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        VF x = hn::Min(hn::Max(hn::MulAdd(v, m_inScale[c], m_inOffset[c]), hn::Zero(d)), m_last);
        VF index = hn::Min(hn::Floor(x), m_lastCellF);
        fraction = hn::Sub(x, index);
        return index;
    }

    HWY_INLINE VF mixed(int c, VF input, VF fromTable) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        return hn::MulAdd(m_outScale[c], fromTable, hn::MulAdd(m_keep, input, m_outOffset[c]));
    }

    // Tetrahedral: from the cell's first corner to its last along the axes
    // by falling fraction. Ties go to red before green before blue for the
    // largest fraction and the other way for the smallest, so the two are
    // different axes; either choice gives the same colour at a tie.
    HWY_INLINE void apply3D(VF& r, VF& g, VF& b) const
    {
        namespace hn = hwy::HWY_NAMESPACE;
        const DF d;
        const DI di;
        const DU du;
        VF fr, fg, fb;
        VF ir = cellF(0, r, fr), ig = cellF(1, g, fg), ib = cellF(2, b, fb);
        VI first = hn::ConvertTo(di, hn::MulAdd(ib, m_strideBF, hn::MulAdd(ig, m_strideGF, ir)));

        const VF largest = hn::Max(fr, hn::Max(fg, fb));
        const VF smallest = hn::Min(fr, hn::Min(fg, fb));
        const VF middle = hn::Max(hn::Min(fr, fg), hn::Min(hn::Max(fr, fg), fb));
        const auto redLargest = hn::RebindMask(di, hn::And(hn::Ge(fr, fg), hn::Ge(fr, fb)));
        const auto greenOverBlue = hn::RebindMask(di, hn::Ge(fg, fb));
        const auto blueSmallest = hn::RebindMask(di, hn::And(hn::Le(fb, fg), hn::Le(fb, fr)));
        const auto greenUnderRed = hn::RebindMask(di, hn::Le(fg, fr));
        const VI one = hn::Set(di, 1);
        const VI strideLargest = hn::IfThenElse(redLargest, one, hn::IfThenElse(greenOverBlue, m_strideG, m_strideB));
        const VI strideSmallest = hn::IfThenElse(blueSmallest, m_strideB, hn::IfThenElse(greenUnderRed, m_strideG, one));

        const std::uint32_t* table = m_k.packed;
        const auto w0 = hn::GatherIndex(du, table, first);
        const auto w1 = hn::GatherIndex(du, table, hn::Add(first, strideLargest));
        const auto w2 = hn::GatherIndex(du, table, hn::Sub(hn::Add(first, m_diagonal), strideSmallest));
        const auto w3 = hn::GatherIndex(du, table, hn::Add(first, m_diagonal));
        const VF weight0 = hn::Sub(hn::Set(d, 1.0f), largest);
        const VF weight1 = hn::Sub(largest, middle);
        const VF weight2 = hn::Sub(middle, smallest);
        const VF weight3 = smallest;
        const auto mask = hn::Set(du, ColorLut::kPackedMax);
        // The top component needs no mask: the words' top bits are zero.
        static_assert(3 * ColorLut::kPackedBits <= 31);
        auto component = [&](auto word, int c) HWY_ATTR {
            if (c == 0)
                return hn::ConvertTo(d, hn::BitCast(di, hn::And(word, mask)));
            if (c == 1)
                return hn::ConvertTo(d, hn::BitCast(di, hn::And(hn::ShiftRight<ColorLut::kPackedBits>(word), mask)));
            return hn::ConvertTo(d, hn::BitCast(di, hn::ShiftRight<2 * ColorLut::kPackedBits>(word)));
        };
        VF in[3] = {r, g, b};
        VF out[3];
        for (int c = 0; c < 3; ++c) {
            VF q = hn::Mul(weight0, component(w0, c));
            q = hn::MulAdd(weight1, component(w1, c), q);
            q = hn::MulAdd(weight2, component(w2, c), q);
            q = hn::MulAdd(weight3, component(w3, c), q);
            out[c] = mixed(c, in[c], q);
        }
        r = out[0];
        g = out[1];
        b = out[2];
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
    VF m_keep, m_last, m_lastCellF, m_strideGF, m_strideBF;
    VI m_lastCell, m_strideG, m_strideB, m_diagonal;
};

} // namespace arithmetic
} // namespace HWY_NAMESPACE
} // namespace imaging
HWY_AFTER_NAMESPACE();

#endif
