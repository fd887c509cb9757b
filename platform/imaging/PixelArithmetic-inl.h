// The pixel arithmetic of the steps, written once: each step is a small
// class made from its constants (Program.h) for a vector descriptor D,
// which maps the three colour vectors of a run of pixels to new ones. It
// knows nothing of tiles, rows, threads, pixel formats or fusion: the
// kernels (Kernels.cpp, ChainKernels.cpp) are the schedules that load
// pixels, run the steps they fuse and store the result. Every template
// works for any Highway target and any descriptor, down to one lane (the
// scalar target). The table step is in LutKernel-inl.h.
//
// Included by each kernel file after hwy/foreach_target.h; the guard
// toggles once per target, as Highway's own -inl.h headers do.

#if defined(TONALIX_IMAGING_PIXEL_ARITHMETIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TONALIX_IMAGING_PIXEL_ARITHMETIC_INL_H_
#undef TONALIX_IMAGING_PIXEL_ARITHMETIC_INL_H_
#else
#define TONALIX_IMAGING_PIXEL_ARITHMETIC_INL_H_
#endif

#include "hwy/highway.h"
#include "platform/imaging/Program.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if HWY_ARCH_X86
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace HWY_NAMESPACE {
namespace arithmetic {

namespace hn = hwy::HWY_NAMESPACE;

// Loops over coefficients and channels are short and fixed: unrolled they
// become straight-line code whose independent chains the CPU overlaps.
#undef TONALIX_ARITHMETIC_UNROLL
#define TONALIX_ARITHMETIC_UNROLL _Pragma("GCC unroll 16")

// x86 targets with 512-bit vectors (Highway numbers better targets lower).
#undef TONALIX_ARITHMETIC_AVX512
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define TONALIX_ARITHMETIC_AVX512 1
#else
#define TONALIX_ARITHMETIC_AVX512 0
#endif

template <class D>
constexpr bool kFullAvx2 = HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2 && hn::MaxLanes(D()) == 8;
template <class D>
constexpr bool kFullAvx512 = TONALIX_ARITHMETIC_AVX512 && hn::MaxLanes(D()) == 16;

// table[-segment & 3] per lane for a segment 0..3 given as minus itself
// (the sum of comparison masks), for a 4-entry table.
template <class D>
class Table4 {
    using VF = hn::Vec<D>;
    using VI = hn::Vec<hn::RebindToSigned<D>>;

public:
    explicit Table4(const std::array<float, 4>& t) : m_entries(t)
    {
        // The table in every 128-bit block.
        alignas(64) float lanes[hn::MaxLanes(D()) < 4 ? 4 : hn::MaxLanes(D())];
        for (std::size_t i = 0; i < std::size(lanes); ++i)
            lanes[i] = t[i & 3];
        m_v = hn::LoadU(D(), lanes);
    }

    HWY_INLINE VF operator()(VI idx) const
    {
        const D d;
        if constexpr (hn::MaxLanes(D()) == 1) {
            return hn::Set(d, m_entries[std::size_t(hn::GetLane(idx) & 3)]);
        } else {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
            // Within each 128-bit block, by the index's low two bits.
            if constexpr (kFullAvx2<D>)
                return VF{_mm256_permutevar_ps(m_v.raw, idx.raw)};
#if TONALIX_ARITHMETIC_AVX512
            if constexpr (kFullAvx512<D>)
                return VF{_mm512_maskz_permutevar_ps(0xFFFF, m_v.raw, idx.raw)};
#endif
#endif
            const hn::RebindToSigned<D> di;
            if constexpr (hn::MaxLanes(D()) <= 4) {
                return hn::TableLookupLanes(m_v, hn::IndicesFromVec(d, hn::And(idx, hn::Set(di, 3))));
            } else {
                // A byte shuffle within each 128-bit block: float k of the
                // block is bytes 4k .. 4k + 3.
                const hn::RebindToUnsigned<D> du;
                const hn::Repartition<std::uint8_t, D> d8;
                auto k = hn::And(hn::BitCast(du, idx), hn::Set(du, 3u));
                auto bytes = hn::Add(hn::Mul(hn::ShiftLeft<2>(k), hn::Set(du, 0x01010101u)), hn::Set(du, 0x03020100u));
                return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, m_v), hn::BitCast(d8, bytes)));
            }
        }
    }

private:
    std::array<float, 4> m_entries;
    VF m_v;
};

// ---- Temperature, in linear light -------------------------------------

// log2 and exp2 from the float's exponent bits plus a polynomial for the
// mantissa (or the fraction): a handful of FMAs instead of a full-accuracy
// library call, with errors around 1e-6.
template <class D>
HWY_INLINE hn::Vec<D> log2(D d, hn::Vec<D> x, const PowerPolynomials& p)
{
    const hn::RebindToSigned<D> di;
    auto bits = hn::BitCast(di, x);
    auto exponent = hn::ConvertTo(d, hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 127)));
    auto mantissa = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(di, 0x007FFFFF)), hn::Set(di, 0x3F800000)));
    auto t = hn::Sub(mantissa, hn::Set(d, 1.5f));
    auto y = hn::Set(d, p.log2[0]);
    TONALIX_ARITHMETIC_UNROLL
    for (int i = 1; i < PowerPolynomials::kLog2Terms; ++i)
        y = hn::MulAdd(y, t, hn::Set(d, p.log2[i]));
    return hn::Add(exponent, y);
}

template <class D>
HWY_INLINE hn::Vec<D> exp2(D d, hn::Vec<D> y, const PowerPolynomials& p)
{
    const hn::RebindToSigned<D> di;
    y = hn::Clamp(y, hn::Set(d, -126.0f), hn::Set(d, 127.0f));
    auto whole = hn::Floor(y);
    auto t = hn::Sub(hn::Sub(y, whole), hn::Set(d, 0.5f));
    auto q = hn::Set(d, p.exp2[0]);
    TONALIX_ARITHMETIC_UNROLL
    for (int i = 1; i < PowerPolynomials::kExp2Terms; ++i)
        q = hn::MulAdd(q, t, hn::Set(d, p.exp2[i]));
    auto scale = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(hn::ConvertTo(di, whole), hn::Set(di, 127))));
    return hn::Mul(q, scale);
}

// The temperature step: decoded to linear light, the adaptation matrix,
// encoded again. The transfer functions' coefficients are set up once, as
// locals the compiler keeps in registers or its own stack slots (where they
// fold into the FMAs as memory operands).
template <class D>
class Adaptation {
    using VF = hn::Vec<D>;
    using VI = hn::Vec<hn::RebindToSigned<D>>;
    using P = PowerPolynomials;

public:
    Adaptation(D d, const AdaptationConstants& k, const P& poly) : m_p(poly)
    {
        for (int i = 0; i < 9; ++i)
            m_m[i] = hn::Set(d, k.matrix[i]);
        for (int i = 0; i < P::kDecodeTerms; ++i)
            m_decode[i] = hn::Set(d, poly.decode[i]);
        for (int i = 0; i < P::kEncodeTerms; ++i)
            m_encode[i] = hn::Set(d, poly.encodeMantissa[i]);
        if constexpr (kInRegisters) {
            if constexpr (hn::MaxLanes(D()) >= 16) {
                m_octaveFirst = m_octaveSecond = hn::LoadU(d, poly.encodeOctave.data());
            } else {
                m_octaveFirst = hn::LoadU(d, poly.encodeOctave.data());
                m_octaveSecond = hn::LoadU(d, poly.encodeOctave.data() + 8);
            }
        }
    }

    HWY_INLINE void apply(D d, VF& r, VF& g, VF& b) const
    {
        VF lr = decode(d, r), lg = decode(d, g), lb = decode(d, b);
        VF nr = hn::MulAdd(m_m[0], lr, hn::MulAdd(m_m[1], lg, hn::Mul(m_m[2], lb)));
        VF ng = hn::MulAdd(m_m[3], lr, hn::MulAdd(m_m[4], lg, hn::Mul(m_m[5], lb)));
        VF nb = hn::MulAdd(m_m[6], lr, hn::MulAdd(m_m[7], lg, hn::Mul(m_m[8], lb)));
        r = encode(d, nr);
        g = encode(d, ng);
        b = encode(d, nb);
    }

private:
    // The octave table sits in two registers (one of 16 lanes) where the
    // target can pick lanes from them; elsewhere each lane loads its entry.
    static constexpr bool kInRegisters =
        HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE && (hn::MaxLanes(D()) == 8 || hn::MaxLanes(D()) == 16);

    template <std::size_t N>
    static HWY_INLINE VF horner(const VF (&c)[N], VF t)
    {
        VF y = c[0];
        TONALIX_ARITHMETIC_UNROLL
        for (std::size_t i = 1; i < N; ++i)
            y = hn::MulAdd(y, t, c[i]);
        return y;
    }

    // x^e for x > 0 (callers select another branch for x <= 0).
    HWY_INLINE VF power(D d, VF x, float e) const
    {
        x = hn::Max(x, hn::Set(d, 1e-30f));
        return exp2(d, hn::Mul(hn::Set(d, e), log2(d, x, m_p)), m_p);
    }

    // encodeOctave[idx + 8] per lane for idx in [-8, 8).
    HWY_INLINE VF octave(D d, VI idx) const
    {
        const hn::RebindToSigned<D> di;
        if constexpr (kInRegisters) {
            if constexpr (hn::MaxLanes(D()) >= 16) {
                return hn::TableLookupLanes(m_octaveFirst, hn::IndicesFromVec(d, hn::Add(idx, hn::Set(di, 8))));
            } else {
                // idx and idx + 8 agree in their low three bits.
                auto low = hn::IndicesFromVec(d, hn::And(idx, hn::Set(di, 7)));
                return hn::IfNegativeThenElse(hn::BitCast(d, idx), hn::TableLookupLanes(m_octaveFirst, low),
                                              hn::TableLookupLanes(m_octaveSecond, low));
            }
        } else {
            // Masked as well, so that no lane can read outside the table.
            return hn::GatherIndex(d, m_p.encodeOctave.data(), hn::And(hn::Add(idx, hn::Set(di, 8)), hn::Set(di, 15)));
        }
    }

    HWY_INLINE VF decode(D d, VF v) const
    {
        VF toe = hn::Mul(v, hn::Set(d, 1.0f / 12.92f));
        VF linear = hn::IfThenElse(hn::Le(v, hn::Set(d, 0.04045f)), toe, horner(m_decode, v));
        // Above one (only ever from earlier steps, never from stored
        // pixels) the polynomial no longer holds: the full power.
        auto above = hn::Gt(v, hn::Set(d, 1.0f));
        if (HWY_UNLIKELY(!hn::AllFalse(d, above))) {
            VF base = hn::MulAdd(v, hn::Set(d, 1.0f / 1.055f), hn::Set(d, 0.055f / 1.055f));
            linear = hn::IfThenElse(above, power(d, base, 2.4f), linear);
        }
        return linear;
    }

    HWY_INLINE VF encode(D d, VF v) const
    {
        const hn::RebindToSigned<D> di;
        static_assert(P::kEncodeOctaves == 16);
        VF toe = hn::Mul(v, hn::Set(d, 12.92f));
        // Clamped into the table's octaves; lanes below the first take the toe.
        VF x = hn::Min(v, hn::Set(d, std::ldexp(1.0f - 0x1p-24f, P::kEncodeFirstExponent + P::kEncodeOctaves)));
        x = hn::Max(x, hn::Set(d, std::ldexp(1.0f, P::kEncodeFirstExponent)));
        auto bits = hn::BitCast(di, x);
        VI idx = hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 127 + P::kEncodeFirstExponent + 8));
        VF mantissa = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(di, 0x007FFFFF)), hn::Set(di, 0x3F800000)));
        VF y = horner(m_encode, hn::Sub(mantissa, hn::Set(d, 1.5f)));
        VF curve = hn::MulSub(octave(d, idx), y, hn::Set(d, 0.055f));
        return hn::IfThenElse(hn::Le(v, hn::Set(d, 0.0031308f)), toe, curve);
    }

    const P& m_p;
    VF m_m[9];
    VF m_decode[P::kDecodeTerms];
    VF m_encode[P::kEncodeTerms];
    VF m_octaveFirst, m_octaveSecond;
};

// ---- Temperature, on bytes --------------------------------------------

// The temperature step where each channel is scaled on its own and its
// input is a byte: sign * the largest of the lines (ByteTemperatureConstants).
template <class D, int kLines>
class ByteTemperature {
    using VF = hn::Vec<D>;

public:
    ByteTemperature(D d, const ByteTemperatureConstants& k)
    {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 2 * kLines; ++i)
                m_lines[c][i] = hn::Set(d, k.lines[c][i]);
            m_sign[c] = hn::Set(d, k.sign[c]);
        }
    }

    // byte: the channel's byte, as a float 0..255.
    HWY_INLINE VF operator()(int channel, VF byte) const
    {
        const VF* line = m_lines[channel];
        VF y = hn::MulAdd(line[0], byte, line[1]);
        TONALIX_ARITHMETIC_UNROLL
        for (int i = 1; i < kLines; ++i)
            y = hn::Max(y, hn::MulAdd(line[2 * i], byte, line[2 * i + 1]));
        return hn::Xor(y, m_sign[channel]);
    }

private:
    VF m_lines[3][2 * kLines];
    VF m_sign[3];
};

// ---- Vignette -----------------------------------------------------------

// sqrt(d2) for d2 > 0. The x86 reciprocal square root (relative error
// below 4e-4) is ample for a smooth falloff; other targets' estimates are
// coarser, so they take the exact root.
template <class D>
HWY_INLINE hn::Vec<D> distance(hn::Vec<D> d2)
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    return hn::Mul(d2, hn::ApproximateReciprocalSqrt(d2));
#else
    return hn::Sqrt(d2);
#endif
}

template <class D>
class Vignette {
    using VF = hn::Vec<D>;

public:
    Vignette(D d, const VignetteConstants& k)
        : m_k(k), m_offset(hn::Set(d, k.offset)), m_one(hn::Set(d, 1.0f)), m_cubic(hn::Set(d, 2 * k.strength)),
          m_quadratic(hn::Set(d, -3 * k.strength))
    {
    }

    // The distances across a row at image y, in the step's units: dy2 for
    // every lane, dx of consecutive pixels from the one at image x firstX,
    // and the step in dx from one vector to the next.
    VF dy2(D d, float y) const
    {
        const float dy = (y - m_k.centerY) * m_k.scale;
        return hn::Set(d, std::max(dy * dy, 1e-30f));
    }
    VF dx(D d, float firstX) const
    {
        return hn::Mul(hn::Add(hn::Iota(d, 0.0f), hn::Set(d, firstX - m_k.centerX)), hn::Set(d, m_k.scale));
    }
    VF advance(D d) const { return hn::Set(d, float(hn::Lanes(d)) * m_k.scale); }

    // The darkening factor, 1 - strength * t^2 (3 - 2t).
    HWY_INLINE VF factor(D d, VF dx, VF dy2) const
    {
        VF t = hn::Sub(distance<D>(hn::MulAdd(dx, dx, dy2)), m_offset);
        t = hn::Min(hn::Max(t, hn::Zero(d)), m_one);
        return hn::MulAdd(hn::Mul(t, t), hn::MulAdd(m_cubic, t, m_quadratic), m_one);
    }

    HWY_INLINE void apply(D d, VF dx, VF dy2, VF& r, VF& g, VF& b) const
    {
        const VF f = factor(d, dx, dy2);
        r = hn::Mul(r, f);
        g = hn::Mul(g, f);
        b = hn::Mul(b, f);
    }

private:
    const VignetteConstants& m_k;
    VF m_offset, m_one, m_cubic, m_quadratic;
};

// ---- Tone curve ---------------------------------------------------------

template <class D>
class Curve {
    using VF = hn::Vec<D>;

public:
    Curve(D d, const CurveConstants& k)
        : m_low(hn::Set(d, k.low)), m_high(hn::Set(d, k.high)), m_k1(hn::Set(d, k.k1)), m_k2(hn::Set(d, k.k2)),
          m_k3(hn::Set(d, k.k3)), m_c0(k.tables[0]), m_c1(k.tables[1]), m_c2(k.tables[2]), m_c3(k.tables[3])
    {
    }

    HWY_INLINE VF operator()(D, VF v) const
    {
        const hn::RebindToSigned<D> di;
        VF x = hn::Min(hn::Max(v, m_low), m_high);
#if TONALIX_ARITHMETIC_AVX512
        if constexpr (kFullAvx512<D>) {
            // The first knot's mask as -1 where passed, one less for each
            // further knot: minus the segment, without a vector per mask.
            const __m512i one = _mm512_set1_epi32(1);
            __m512i s = _mm512_movm_epi32(_mm512_cmp_ps_mask(x.raw, m_k1.raw, _CMP_GE_OQ));
            s = _mm512_mask_sub_epi32(s, _mm512_cmp_ps_mask(x.raw, m_k2.raw, _CMP_GE_OQ), s, one);
            s = _mm512_mask_sub_epi32(s, _mm512_cmp_ps_mask(x.raw, m_k3.raw, _CMP_GE_OQ), s, one);
            const hn::Vec<decltype(di)> segment{s};
            VF y = hn::MulAdd(m_c3(segment), x, m_c2(segment));
            y = hn::MulAdd(y, x, m_c1(segment));
            return hn::MulAdd(y, x, m_c0(segment));
        }
#endif
        // Masks are -1 where true: their sum is minus the segment.
        auto segment = hn::Add(hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, m_k1))),
                               hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, m_k2))));
        segment = hn::Add(segment, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, m_k3))));
        VF y = hn::MulAdd(m_c3(segment), x, m_c2(segment));
        y = hn::MulAdd(y, x, m_c1(segment));
        return hn::MulAdd(y, x, m_c0(segment));
    }

    HWY_INLINE void apply(D d, VF& r, VF& g, VF& b) const
    {
        r = (*this)(d, r);
        g = (*this)(d, g);
        b = (*this)(d, b);
    }

private:
    VF m_low, m_high, m_k1, m_k2, m_k3;
    Table4<D> m_c0, m_c1, m_c2, m_c3;
};

// ---- Affine (colour controls and colour matrix, folded) -----------------

template <class D>
class Affine {
    using VF = hn::Vec<D>;

public:
    Affine(D d, const AffineConstants& k)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 5; ++j)
                m_m[i][j] = hn::Set(d, k.rows[i][j]);
        for (int i = 0; i < 3; ++i)
            m_opaque[i] = hn::Set(d, k.opaqueBias[i]);
    }

    // The colour rows for opaque pixels (or rows that ignore alpha).
    HWY_INLINE void apply(VF& r, VF& g, VF& b) const { rows(r, g, b, m_opaque); }

    // The colour rows for any alpha (in the constants' alpha unit).
    HWY_INLINE void apply(VF& r, VF& g, VF& b, VF a) const
    {
        VF base[3];
        for (int i = 0; i < 3; ++i)
            base[i] = hn::MulAdd(m_m[i][3], a, m_m[i][4]);
        rows(r, g, b, base);
    }

    // The alpha row, of the colours before apply().
    HWY_INLINE VF alpha(VF r, VF g, VF b, VF a) const
    {
        return hn::MulAdd(m_m[3][0], r, hn::MulAdd(m_m[3][1], g, hn::MulAdd(m_m[3][2], b, hn::MulAdd(m_m[3][3], a, m_m[3][4]))));
    }

private:
    HWY_INLINE void rows(VF& r, VF& g, VF& b, const VF (&base)[3]) const
    {
        VF out[3];
        TONALIX_ARITHMETIC_UNROLL
        for (int i = 0; i < 3; ++i)
            out[i] = hn::MulAdd(m_m[i][0], r, hn::MulAdd(m_m[i][1], g, hn::MulAdd(m_m[i][2], b, base[i])));
        r = out[0];
        g = out[1];
        b = out[2];
    }

    VF m_m[4][5];
    VF m_opaque[3];
};

} // namespace arithmetic
} // namespace HWY_NAMESPACE
} // namespace imaging
HWY_AFTER_NAMESPACE();

#endif
