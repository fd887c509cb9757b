// The fused kernels, compiled once per SIMD target by Highway and chosen at
// run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/imaging/Kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "platform/imaging/ChainKernels.h"
#include "platform/imaging/Kernels.h"
#include "platform/imaging/LutKernel-inl.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Loops over coefficients, vectors and channels are short and fixed: fully
// unrolled they become straight-line code whose independent chains the CPU
// overlaps.
#define TONALIX_UNROLL _Pragma("GCC unroll 16")

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// log2 and exp2 from the float's exponent bits plus a polynomial for the
// mantissa (or the fraction): a handful of FMAs instead of a full-accuracy
// library call, with errors around 1e-6.
HWY_INLINE VF log2(DF d, VF x, const PowerPolynomials& p)
{
    DI di;
    auto bits = hn::BitCast(di, x);
    VF exponent = hn::ConvertTo(d, hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 127)));
    VF mantissa = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(di, 0x007FFFFF)), hn::Set(di, 0x3F800000)));
    VF t = hn::Sub(mantissa, hn::Set(d, 1.5f));
    VF y = hn::Set(d, p.log2[0]);
    TONALIX_UNROLL
    for (int i = 1; i < PowerPolynomials::kLog2Terms; ++i)
        y = hn::MulAdd(y, t, hn::Set(d, p.log2[i]));
    return hn::Add(exponent, y);
}

HWY_INLINE VF exp2(DF d, VF y, const PowerPolynomials& p)
{
    DI di;
    y = hn::Clamp(y, hn::Set(d, -126.0f), hn::Set(d, 127.0f));
    VF whole = hn::Floor(y);
    VF t = hn::Sub(hn::Sub(y, whole), hn::Set(d, 0.5f));
    VF q = hn::Set(d, p.exp2[0]);
    TONALIX_UNROLL
    for (int i = 1; i < PowerPolynomials::kExp2Terms; ++i)
        q = hn::MulAdd(q, t, hn::Set(d, p.exp2[i]));
    auto scale = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(hn::ConvertTo(di, whole), hn::Set(di, 127))));
    return hn::Mul(q, scale);
}

// x^e for x > 0 (callers select another branch for x <= 0).
HWY_INLINE VF power(DF d, VF x, float e, const PowerPolynomials& p)
{
    x = hn::Max(x, hn::Set(d, 1e-30f));
    return exp2(d, hn::Mul(hn::Set(d, e), log2(d, x, p)), p);
}

template <std::size_t N>
HWY_INLINE VF horner(const VF (&c)[N], VF t)
{
    VF y = c[0];
    TONALIX_UNROLL
    for (std::size_t i = 1; i < N; ++i)
        y = hn::MulAdd(y, t, c[i]);
    return y;
}

// The transfer functions' coefficients, set up once for a pass over a
// chunk. As locals the compiler keeps them in registers or its own stack
// slots (where they fold into the FMAs as memory operands) instead of
// broadcasting them again for every vector.
struct Transfer {
    using P = PowerPolynomials;
    const P& p;
    VF decode[P::kDecodeTerms];
    VF encode[P::kEncodeTerms];
#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
    VF octaveFirst, octaveSecond;
#endif

    Transfer(DF d, const P& poly) : p(poly)
    {
        for (int i = 0; i < P::kDecodeTerms; ++i)
            decode[i] = hn::Set(d, p.decode[i]);
        for (int i = 0; i < P::kEncodeTerms; ++i)
            encode[i] = hn::Set(d, p.encodeMantissa[i]);
#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
        if constexpr (hn::MaxLanes(DF()) >= 16) {
            octaveFirst = octaveSecond = hn::Load(d, p.encodeOctave.data());
        } else {
            octaveFirst = hn::LoadU(d, p.encodeOctave.data());
            octaveSecond = hn::LoadU(d, p.encodeOctave.data() + 8);
        }
#endif
    }

    // encodeOctave[idx + 8] per lane for idx in [-8, 8): from registers
    // where two vectors hold the table (the sign of idx picks the half), as
    // a gather (one load per lane) on narrower targets.
    HWY_INLINE VF octave(DF d, VI idx) const
    {
        DI di;
#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
        // Masked as well, so that no lane can read outside the table.
        return hn::GatherIndex(d, p.encodeOctave.data(), hn::And(hn::Add(idx, hn::Set(di, 8)), hn::Set(di, 15)));
#else
        if constexpr (hn::MaxLanes(DF()) >= 16) {
            return hn::TableLookupLanes(octaveFirst, hn::IndicesFromVec(d, hn::Add(idx, hn::Set(di, 8))));
        } else if constexpr (hn::MaxLanes(DF()) == 8) {
            // idx and idx + 8 agree in their low three bits.
            auto low = hn::IndicesFromVec(d, hn::And(idx, hn::Set(di, 7)));
            return hn::IfNegativeThenElse(hn::BitCast(d, idx), hn::TableLookupLanes(octaveFirst, low),
                                          hn::TableLookupLanes(octaveSecond, low));
        } else {
            return hn::GatherIndex(d, p.encodeOctave.data(), hn::And(hn::Add(idx, hn::Set(di, 8)), hn::Set(di, 15)));
        }
#endif
    }
};

HWY_INLINE VF srgbToLinear(DF d, VF v, const Transfer& f)
{
    VF toe = hn::Mul(v, hn::Set(d, 1.0f / 12.92f));
    VF linear = hn::IfThenElse(hn::Le(v, hn::Set(d, 0.04045f)), toe, horner(f.decode, v));
    // Above one (only ever from earlier steps, never from stored pixels) the
    // polynomial no longer holds: the full power.
    auto above = hn::Gt(v, hn::Set(d, 1.0f));
    if (HWY_UNLIKELY(!hn::AllFalse(d, above))) {
        VF base = hn::MulAdd(v, hn::Set(d, 1.0f / 1.055f), hn::Set(d, 0.055f / 1.055f));
        linear = hn::IfThenElse(above, power(d, base, 2.4f, f.p), linear);
    }
    return linear;
}

HWY_INLINE VF linearToSrgb(DF d, VF v, const Transfer& f)
{
    DI di;
    using P = PowerPolynomials;
    static_assert(P::kEncodeOctaves == 16);
    VF toe = hn::Mul(v, hn::Set(d, 12.92f));
    // Clamped into the table's octaves; lanes below the first take the toe.
    VF x = hn::Min(v, hn::Set(d, std::ldexp(1.0f - 0x1p-24f, P::kEncodeFirstExponent + P::kEncodeOctaves)));
    x = hn::Max(x, hn::Set(d, std::ldexp(1.0f, P::kEncodeFirstExponent)));
    auto bits = hn::BitCast(di, x);
    VI octave = hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 127 + P::kEncodeFirstExponent + 8));
    VF mantissa = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(di, 0x007FFFFF)), hn::Set(di, 0x3F800000)));
    VF y = horner(f.encode, hn::Sub(mantissa, hn::Set(d, 1.5f)));
    VF curve = hn::MulSub(f.octave(d, octave), y, hn::Set(d, 0.055f));
    return hn::IfThenElse(hn::Le(v, hn::Set(d, 0.0031308f)), toe, curve);
}

// A tone curve's constants, in registers for a pass over a chunk.
struct CurveTables {
    VF low, high, k1, k2, k3;
#if HWY_TARGET == HWY_SCALAR
    const Op* op;
#else
    VF knots, c0, c1, c2, c3;
#endif

    CurveTables(DF d, const Op& op)
        : low(hn::Set(d, op.low)), high(hn::Set(d, op.high)), k1(hn::Set(d, op.knots[1])),
          k2(hn::Set(d, op.knots[2])), k3(hn::Set(d, op.knots[3])),
#if HWY_TARGET == HWY_SCALAR
          op(&op)
#else
          knots(hn::Load(d, op.knots.data())), c0(hn::Load(d, op.c0.data())), c1(hn::Load(d, op.c1.data())),
          c2(hn::Load(d, op.c2.data())), c3(hn::Load(d, op.c3.data()))
#endif
    {
    }

    // table[idx] per lane; idx < 4 (at most four curve segments).
#if HWY_TARGET == HWY_SCALAR
    static VF pick(DF d, const std::array<float, kMaxTableLanes>& table, VI idx)
    {
        return hn::Set(d, table[hn::GetLane(idx)]);
    }
#define TONALIX_PICK(name) pick(d, op->name, idx)
#else
#define TONALIX_PICK(name) hn::TableLookupLanes(name, indices)
#endif

    HWY_INLINE VF apply(DF d, VF v) const
    {
        DI di;
        VF x = hn::Min(hn::Max(v, low), high);
        // Masks are all ones (-1) where true: subtracting them counts segments.
        VI idx = hn::Neg(hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, k1))));
        idx = hn::Sub(idx, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, k2))));
        idx = hn::Sub(idx, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, k3))));
#if HWY_TARGET != HWY_SCALAR
        auto indices = hn::IndicesFromVec(d, idx);
#endif
        VF t = hn::Sub(x, TONALIX_PICK(knots));
        VF y = TONALIX_PICK(c3);
        y = hn::MulAdd(y, t, TONALIX_PICK(c2));
        y = hn::MulAdd(y, t, TONALIX_PICK(c1));
        return hn::MulAdd(y, t, TONALIX_PICK(c0));
    }
#undef TONALIX_PICK
};

// A chunk of pixels in planes (one array per component) while the ops run on
// it: each op makes one pass over the chunk with its constants in registers,
// and the passes' iterations are independent, so the CPU overlaps their long
// polynomial chains. The chunk stays in the first-level cache.
constexpr int kChunkPixels = 64;

struct alignas(64) Planes {
    float r[kChunkPixels], g[kChunkPixels], b[kChunkPixels], a[kChunkPixels];
    std::uint32_t alphaBits[kChunkPixels];  // 8-bit alpha in place, when it passes
};

// The temperature step: linear light, the adaptation matrix, encoded again.
struct Adaptation {
    Transfer f;
    VF m[9];

    Adaptation(DF d, const Op& op, const PowerPolynomials& poly) : f(d, poly)
    {
        for (int k = 0; k < 9; ++k)
            m[k] = hn::Set(d, op.matrix[k]);
    }

    HWY_INLINE void apply(DF d, VF& r, VF& g, VF& b) const
    {
        VF lr = srgbToLinear(d, r, f), lg = srgbToLinear(d, g, f), lb = srgbToLinear(d, b, f);
        VF nr = hn::MulAdd(m[0], lr, hn::MulAdd(m[1], lg, hn::Mul(m[2], lb)));
        VF ng = hn::MulAdd(m[3], lr, hn::MulAdd(m[4], lg, hn::Mul(m[5], lb)));
        VF nb = hn::MulAdd(m[6], lr, hn::MulAdd(m[7], lg, hn::Mul(m[8], lb)));
        r = linearToSrgb(d, nr, f);
        g = linearToSrgb(d, ng, f);
        b = linearToSrgb(d, nb, f);
    }
};

HWY_INLINE void temperature(DF d, const Op& op, const PowerPolynomials& poly, Planes& c, int pixels)
{
    const Adaptation adaptation(d, op, poly);
    const int lanes = int(hn::Lanes(d));
    for (int i = 0; i < pixels; i += lanes) {
        VF r = hn::Load(d, c.r + i), g = hn::Load(d, c.g + i), b = hn::Load(d, c.b + i);
        adaptation.apply(d, r, g, b);
        hn::Store(r, d, c.r + i);
        hn::Store(g, d, c.g + i);
        hn::Store(b, d, c.b + i);
    }
}

// An affine op whose colour rows ignore alpha and whose alpha passes.
struct ColourAffine {
    VF k[3][4];

    ColourAffine(DF d, const Op& op)
    {
        for (int row = 0; row < 3; ++row) {
            k[row][0] = hn::Set(d, op.affine[row][0]);
            k[row][1] = hn::Set(d, op.affine[row][1]);
            k[row][2] = hn::Set(d, op.affine[row][2]);
            k[row][3] = hn::Set(d, op.affine[row][4]);
        }
    }

    HWY_INLINE void apply(VF& r, VF& g, VF& b) const
    {
        auto row = [&](int j) { return hn::MulAdd(k[j][0], r, hn::MulAdd(k[j][1], g, hn::MulAdd(k[j][2], b, k[j][3]))); };
        VF nr = row(0), ng = row(1), nb = row(2);
        r = nr;
        g = ng;
        b = nb;
    }
};

// firstX: image x of the chunk's first pixel centre; y: of the row.
HWY_INLINE void vignette(DF d, const Op& op, Planes& c, int pixels, float firstX, float y)
{
    const int lanes = int(hn::Lanes(d));
    const float dy = y - op.centerY;
    const VF dy2 = hn::Set(d, std::max(dy * dy, 1e-30f));
    VF dx = hn::Add(hn::Iota(d, 0.0f), hn::Set(d, firstX - op.centerX));
    const VF advance = hn::Set(d, float(lanes));
    // t = dist / halfDiagonal * inverseSpan - start * inverseSpan.
    const VF scale = hn::Set(d, op.inverseHalfDiagonal * op.inverseSpan);
    const VF offset = hn::Set(d, op.start * op.inverseSpan);
    const VF strength = hn::Set(d, op.strength);
    for (int i = 0; i < pixels; i += lanes, dx = hn::Add(dx, advance)) {
        // An approximate square root is ample for a smooth falloff.
        VF d2 = hn::MulAdd(dx, dx, dy2);
        VF t = hn::MulSub(hn::Mul(d2, hn::ApproximateReciprocalSqrt(d2)), scale, offset);
        t = hn::Clamp(t, hn::Zero(d), hn::Set(d, 1.0f));
        VF w = hn::Mul(hn::Mul(t, t), hn::NegMulAdd(hn::Set(d, 2.0f), t, hn::Set(d, 3.0f)));
        VF f = hn::NegMulAdd(strength, w, hn::Set(d, 1.0f));
        hn::Store(hn::Mul(hn::Load(d, c.r + i), f), d, c.r + i);
        hn::Store(hn::Mul(hn::Load(d, c.g + i), f), d, c.g + i);
        hn::Store(hn::Mul(hn::Load(d, c.b + i), f), d, c.b + i);
    }
}

HWY_INLINE void curves(DF d, const Op& op, Planes& c, int pixels)
{
    const int lanes = int(hn::Lanes(d));
    const CurveTables curve(d, op);
    for (int i = 0; i < pixels; i += lanes) {
        hn::Store(curve.apply(d, hn::Load(d, c.r + i)), d, c.r + i);
        hn::Store(curve.apply(d, hn::Load(d, c.g + i)), d, c.g + i);
        hn::Store(curve.apply(d, hn::Load(d, c.b + i)), d, c.b + i);
    }
}

HWY_INLINE void affine(DF d, const Op& op, Planes& c, int pixels)
{
    const auto& m = op.affine;
    const int lanes = int(hn::Lanes(d));
    if (!op.readsAlpha && op.keepsAlpha) {
        // The usual look: colour from colour alone, alpha untouched.
        const ColourAffine colour(d, op);
        for (int i = 0; i < pixels; i += lanes) {
            VF r = hn::Load(d, c.r + i), g = hn::Load(d, c.g + i), b = hn::Load(d, c.b + i);
            colour.apply(r, g, b);
            hn::Store(r, d, c.r + i);
            hn::Store(g, d, c.g + i);
            hn::Store(b, d, c.b + i);
        }
        return;
    }
    for (int i = 0; i < pixels; i += lanes) {
        VF r = hn::Load(d, c.r + i), g = hn::Load(d, c.g + i), b = hn::Load(d, c.b + i);
        VF a = hn::Load(d, c.a + i);
        auto row = [&](int k) {
            return hn::MulAdd(hn::Set(d, m[k][0]), r,
                              hn::MulAdd(hn::Set(d, m[k][1]), g,
                                         hn::MulAdd(hn::Set(d, m[k][2]), b, hn::MulAdd(hn::Set(d, m[k][3]), a,
                                                                                        hn::Set(d, m[k][4])))));
        };
        hn::Store(row(0), d, c.r + i);
        hn::Store(row(1), d, c.g + i);
        hn::Store(row(2), d, c.b + i);
        if (!op.keepsAlpha)
            hn::Store(row(3), d, c.a + i);
    }
}

HWY_INLINE void lut(DF d, const Op& op, Planes& c, int pixels)
{
    const int lanes = int(hn::Lanes(d));
    const LutLookup lookup(op.lut);
    for (int i = 0; i < pixels; i += lanes) {
        VF r = hn::Load(d, c.r + i), g = hn::Load(d, c.g + i), b = hn::Load(d, c.b + i);
        lookup.apply(r, g, b);
        hn::Store(r, d, c.r + i);
        hn::Store(g, d, c.g + i);
        hn::Store(b, d, c.b + i);
    }
}

// Ops [first, end) of the program.
HWY_INLINE void runOps(DF d, const Program& program, int first, int end, const PowerPolynomials& poly, Planes& c,
                       int pixels, float firstX, float y)
{
    for (int i = first; i < end; ++i) {
        const Op& op = program.ops[i];
        switch (op.kind) {
        case OpKind::Temperature:
            temperature(d, op, poly, c, pixels);
            break;
        case OpKind::Vignette:
            vignette(d, op, c, pixels, firstX, y);
            break;
        case OpKind::Curve:
            curves(d, op, c, pixels);
            break;
        case OpKind::Affine:
            affine(d, op, c, pixels);
            break;
        case OpKind::Lut:
            lut(d, op, c, pixels);
            break;
        }
    }
}

template <PixelFormat F>
struct Pixels;

// Packed 8-bit pixels, one 32-bit word each; `Swap` puts red in the third
// byte (BGRA).
template <bool Swap>
struct Packed8 {
    using Unit = std::uint32_t;
    static constexpr int kUnitsPerPixel = 1;

    static HWY_INLINE void load(DF d, const Unit* p, VF& r, VF& g, VF& b, VF& a)
    {
        DU du;
        DI di;
        auto v = hn::LoadU(du, p);
        auto mask = hn::Set(du, 0xFFu);
        VF scale = hn::Set(d, 1.0f / 255.0f);
        VF c0 = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(v, mask))), scale);
        VF c1 = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(hn::ShiftRight<8>(v), mask))), scale);
        VF c2 = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(hn::ShiftRight<16>(v), mask))), scale);
        a = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::ShiftRight<24>(v))), scale);
        r = Swap ? c2 : c0;
        g = c1;
        b = Swap ? c0 : c2;
    }

    static constexpr bool kEightBit = true;

    // Colour only; alpha stays in place as the word's top byte.
    static HWY_INLINE void loadColour(DF d, const Unit* p, VF& r, VF& g, VF& b, hn::Vec<DU>& alpha)
    {
        DU du;
        DI di;
        auto v = hn::LoadU(du, p);
        auto mask = hn::Set(du, 0xFFu);
        VF scale = hn::Set(d, 1.0f / 255.0f);
        VF c0 = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(v, mask))), scale);
        VF c1 = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(hn::ShiftRight<8>(v), mask))), scale);
        VF c2 = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(hn::ShiftRight<16>(v), mask))), scale);
        alpha = hn::And(v, hn::Set(du, 0xFF000000u));
        r = Swap ? c2 : c0;
        g = c1;
        b = Swap ? c0 : c2;
    }

    static HWY_INLINE void storeColour(DF d, Unit* p, VF r, VF g, VF b, hn::Vec<DU> alpha)
    {
        DU du;
        auto c0 = lowByte(quantize(d, Swap ? b : r)), c1 = quantize(d, g), c2 = quantize(d, Swap ? r : b);
        hn::StoreU(hn::Or(hn::Or(c0, hn::ShiftLeft<8>(c1)), hn::Or(hn::ShiftLeft<16>(c2), alpha)), du, p);
    }

    // v clamped to 0..1 (Max puts NaN to 0) and scaled to 0..255, plus
    // 2^23: the float's low mantissa bits are then the rounded 8-bit value
    // and the bits above it are the same for every value. Shifting the word
    // into its byte's place drops those bits, except for the lowest byte.
    static HWY_INLINE hn::Vec<DU> quantize(DF d, VF v)
    {
        DU du;
        VF c = hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 1.0f));
        return hn::BitCast(du, hn::MulAdd(c, hn::Set(d, 255.0f), hn::Set(d, 8388608.0f)));
    }

    static HWY_INLINE hn::Vec<DU> lowByte(hn::Vec<DU> q) { return hn::And(q, hn::Set(DU(), 0xFFu)); }

    static HWY_INLINE void store(DF d, Unit* p, VF r, VF g, VF b, VF a)
    {
        DU du;
        auto c0 = lowByte(quantize(d, Swap ? b : r)), c1 = quantize(d, g), c2 = quantize(d, Swap ? r : b);
        auto c3 = quantize(d, a);
        auto v = hn::Or(hn::Or(c0, hn::ShiftLeft<8>(c1)), hn::Or(hn::ShiftLeft<16>(c2), hn::ShiftLeft<24>(c3)));
        hn::StoreU(v, du, p);
    }
};

template <>
struct Pixels<PixelFormat::BGRA8> : Packed8<true> {};
template <>
struct Pixels<PixelFormat::RGBA8> : Packed8<false> {};

template <>
struct Pixels<PixelFormat::RGBAF32> {
    static constexpr bool kEightBit = false;
    using Unit = float;
    static constexpr int kUnitsPerPixel = 4;

    static HWY_INLINE void load(DF d, const Unit* p, VF& r, VF& g, VF& b, VF& a)
    {
        hn::LoadInterleaved4(d, p, r, g, b, a);
    }
    static HWY_INLINE void store(DF d, Unit* p, VF r, VF g, VF b, VF a) { hn::StoreInterleaved4(r, g, b, a, d, p); }
};

template <PixelFormat S, PixelFormat D>
HWY_NOINLINE void runRowAs(const RowArgs& args)
{
    using In = Pixels<S>;
    using Out = Pixels<D>;
    DF d;
    const int lanes = int(hn::Lanes(d));
    const auto* src = static_cast<const typename In::Unit*>(args.source);
    auto* dst = static_cast<typename Out::Unit*>(args.destination);
    const Program& program = *args.program;
    const PowerPolynomials& poly = PowerPolynomials::shared();

    // `pixels` (a whole number of vectors) from s to o; i is the first
    // pixel's index.
    Planes c;
    auto process = [&](const typename In::Unit* s, typename Out::Unit* o, int i, int pixels) {
        if constexpr (In::kEightBit && Out::kEightBit) {
            if (program.alphaPasses) {
                // The camera's path. A temperature op first runs as the
                // pixels are read, a colour matrix last as they are written.
                DU du;
                int first = 0, end = program.count;
                if (first < end && program.ops[first].kind == OpKind::Temperature) {
                    const Adaptation adaptation(d, program.ops[first++], poly);
                    for (int k = 0; k < pixels; k += lanes) {
                        VF r, g, b;
                        hn::Vec<DU> a;
                        In::loadColour(d, s + k, r, g, b, a);
                        adaptation.apply(d, r, g, b);
                        hn::Store(r, d, c.r + k);
                        hn::Store(g, d, c.g + k);
                        hn::Store(b, d, c.b + k);
                        hn::Store(a, du, c.alphaBits + k);
                    }
                } else {
                    for (int k = 0; k < pixels; k += lanes) {
                        VF r, g, b;
                        hn::Vec<DU> a;
                        In::loadColour(d, s + k, r, g, b, a);
                        hn::Store(r, d, c.r + k);
                        hn::Store(g, d, c.g + k);
                        hn::Store(b, d, c.b + k);
                        hn::Store(a, du, c.alphaBits + k);
                    }
                }
                const bool affineLast = first < end && program.ops[end - 1].kind == OpKind::Affine;
                runOps(d, program, first, affineLast ? end - 1 : end, poly, c, pixels, args.firstX + float(i), args.y);
                if (affineLast) {
                    const ColourAffine colour(d, program.ops[end - 1]);
                    for (int k = 0; k < pixels; k += lanes) {
                        VF r = hn::Load(d, c.r + k), g = hn::Load(d, c.g + k), b = hn::Load(d, c.b + k);
                        colour.apply(r, g, b);
                        Out::storeColour(d, o + k, r, g, b, hn::Load(du, c.alphaBits + k));
                    }
                } else {
                    for (int k = 0; k < pixels; k += lanes)
                        Out::storeColour(d, o + k, hn::Load(d, c.r + k), hn::Load(d, c.g + k), hn::Load(d, c.b + k),
                                         hn::Load(du, c.alphaBits + k));
                }
                return;
            }
        }
        for (int k = 0; k < pixels; k += lanes) {
            VF r, g, b, a;
            In::load(d, s + std::size_t(k) * In::kUnitsPerPixel, r, g, b, a);
            hn::Store(r, d, c.r + k);
            hn::Store(g, d, c.g + k);
            hn::Store(b, d, c.b + k);
            hn::Store(a, d, c.a + k);
        }
        runOps(d, program, 0, program.count, poly, c, pixels, args.firstX + float(i), args.y);
        for (int k = 0; k < pixels; k += lanes)
            Out::store(d, o + std::size_t(k) * Out::kUnitsPerPixel, hn::Load(d, c.r + k), hn::Load(d, c.g + k),
                       hn::Load(d, c.b + k), hn::Load(d, c.a + k));
    };

    int i = 0;
    for (; i + kChunkPixels <= args.count; i += kChunkPixels)
        process(src + std::size_t(i) * In::kUnitsPerPixel, dst + std::size_t(i) * Out::kUnitsPerPixel, i,
                kChunkPixels);
    if (i < args.count) {
        // The tail goes through local buffers so no load or store passes the
        // end of the row.
        const int n = args.count - i;
        const int pixels = (n + lanes - 1) / lanes * lanes;
        alignas(64) typename In::Unit inTail[kChunkPixels * In::kUnitsPerPixel] = {};
        alignas(64) typename Out::Unit outTail[kChunkPixels * Out::kUnitsPerPixel];
        std::memcpy(inTail, src + std::size_t(i) * In::kUnitsPerPixel, sizeof(typename In::Unit) * n * In::kUnitsPerPixel);
        process(inTail, outTail, i, pixels);
        std::memcpy(dst + std::size_t(i) * Out::kUnitsPerPixel, outTail,
                    sizeof(typename Out::Unit) * n * Out::kUnitsPerPixel);
    }
}

template <PixelFormat S>
HWY_INLINE void runRowFrom(const RowArgs& args)
{
    switch (args.destinationFormat) {
    case PixelFormat::BGRA8:
        return runRowAs<S, PixelFormat::BGRA8>(args);
    case PixelFormat::RGBA8:
        return runRowAs<S, PixelFormat::RGBA8>(args);
    case PixelFormat::RGBAF32:
        return runRowAs<S, PixelFormat::RGBAF32>(args);
    }
}

void RunRow(const RowArgs& args)
{
    static_assert(kChunkPixels % int(hn::MaxLanes(DF())) == 0, "a chunk holds whole vectors");
    switch (args.sourceFormat) {
    case PixelFormat::BGRA8:
        return runRowFrom<PixelFormat::BGRA8>(args);
    case PixelFormat::RGBA8:
        return runRowFrom<PixelFormat::RGBA8>(args);
    case PixelFormat::RGBAF32:
        return runRowFrom<PixelFormat::RGBAF32>(args);
    }
}

const char* TargetName()
{
    return hwy::TargetName(HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imaging {

HWY_EXPORT(RunRow);
HWY_EXPORT(TargetName);

void runRow(const RowArgs& args)
{
    const bool eightBit = args.sourceFormat != PixelFormat::RGBAF32 && args.destinationFormat != PixelFormat::RGBAF32;
    if (eightBit && args.program->chain.usable) {
        runChainRow({args.source, args.destination, args.sourceFormat == PixelFormat::BGRA8,
                     args.destinationFormat == PixelFormat::BGRA8, args.count, args.firstX, args.y,
                     &args.program->chain, args.streaming});
        return;
    }
    HWY_DYNAMIC_DISPATCH(RunRow)(args);
}

void storeFence()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_sfence();
#endif
}

const char* kernelTargetName()
{
    return HWY_DYNAMIC_DISPATCH(TargetName)();
}

} // namespace imaging
#endif
