// The fused kernels, compiled once per SIMD target by Highway and chosen at
// run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/imaging/Kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "platform/imaging/Kernels.h"

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// Vectors processed together, and the tail buffer's length in pixels.
constexpr int kBatch = 2;
constexpr int kTailPixels = 64;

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

HWY_INLINE VF srgbToLinear(DF d, VF v, const PowerPolynomials& p)
{
    VF toe = hn::Mul(v, hn::Set(d, 1.0f / 12.92f));
    VF base = hn::MulAdd(v, hn::Set(d, 1.0f / 1.055f), hn::Set(d, 0.055f / 1.055f));
    return hn::IfThenElse(hn::Le(v, hn::Set(d, 0.04045f)), toe, power(d, base, 2.4f, p));
}

HWY_INLINE VF linearToSrgb(DF d, VF v, const PowerPolynomials& p)
{
    DI di;
    using P = PowerPolynomials;
    VF toe = hn::Mul(v, hn::Set(d, 12.92f));
    // The line of the table entry that the float's exponent and top mantissa
    // bits select.
    VF x = hn::Clamp(v, hn::Set(d, std::ldexp(1.0f, P::kEncodeFirstExponent - 127)),
                     hn::Set(d, std::ldexp(1.0f - 1e-7f, P::kEncodeFirstExponent - 127 + P::kEncodeOctaves)));
    constexpr int kStepBits = 6;
    static_assert(1 << kStepBits == P::kEncodeStepsPerOctave);
    VI index = hn::Sub(hn::ShiftRight<23 - kStepBits>(hn::BitCast(di, x)),
                       hn::Set(di, P::kEncodeFirstExponent << kStepBits));
    VF curve = hn::MulAdd(hn::GatherIndex(d, p.encodeSlope.data(), index), x,
                          hn::GatherIndex(d, p.encodeOffset.data(), index));
    return hn::IfThenElse(hn::Le(v, hn::Set(d, 0.0031308f)), toe, curve);
}

// table[idx] per lane; idx < 4 (at most four curve segments).
HWY_INLINE VF lookup(DF d, const float* table, VI idx)
{
#if HWY_TARGET == HWY_SCALAR
    return hn::Set(d, table[hn::GetLane(idx)]);
#else
    return hn::TableLookupLanes(hn::Load(d, table), hn::IndicesFromVec(d, idx));
#endif
}

HWY_INLINE VF curve(DF d, const Op& op, VF v)
{
    DI di;
    VF x = hn::Clamp(v, hn::Set(d, op.low), hn::Set(d, op.high));
    // Masks are all ones (-1) where true: subtracting them counts segments.
    VI idx = hn::Zero(di);
    for (int k = 1; k < 4; ++k)
        idx = hn::Sub(idx, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, hn::Set(d, op.knots[k])))));
    VF t = hn::Sub(x, lookup(d, op.knots.data(), idx));
    VF y = lookup(d, op.c3.data(), idx);
    y = hn::MulAdd(y, t, lookup(d, op.c2.data(), idx));
    y = hn::MulAdd(y, t, lookup(d, op.c1.data(), idx));
    return hn::MulAdd(y, t, lookup(d, op.c0.data(), idx));
}

// The temperature step from linear-light components to encoded ones.
HWY_INLINE void adaptLinear(DF d, const Op& op, const PowerPolynomials& poly, VF lr, VF lg, VF lb, VF& r, VF& g,
                            VF& b)
{
    const auto& m = op.matrix;
    VF nr = hn::MulAdd(hn::Set(d, m[0]), lr, hn::MulAdd(hn::Set(d, m[1]), lg, hn::Mul(hn::Set(d, m[2]), lb)));
    VF ng = hn::MulAdd(hn::Set(d, m[3]), lr, hn::MulAdd(hn::Set(d, m[4]), lg, hn::Mul(hn::Set(d, m[5]), lb)));
    VF nb = hn::MulAdd(hn::Set(d, m[6]), lr, hn::MulAdd(hn::Set(d, m[7]), lg, hn::Mul(hn::Set(d, m[8]), lb)));
    r = linearToSrgb(d, nr, poly);
    g = linearToSrgb(d, ng, poly);
    b = linearToSrgb(d, nb, poly);
}

// The components of one vector of pixels and their image x.
struct Px {
    VF r, g, b, a, x;
};

// Runs the ops on K vectors of pixels at once: each op's work for the K
// vectors is independent, which hides the latency of the long polynomial
// chains.
template <int K>
HWY_INLINE void runOps(DF d, const Program& program, int first, const PowerPolynomials& poly, Px (&px)[K], VF y)
{
    for (int i = first; i < program.count; ++i) {
        const Op& op = program.ops[i];
        switch (op.kind) {
        case OpKind::Temperature:
            for (auto& p : px)
                adaptLinear(d, op, poly, srgbToLinear(d, p.r, poly), srgbToLinear(d, p.g, poly),
                            srgbToLinear(d, p.b, poly), p.r, p.g, p.b);
            break;
        case OpKind::Vignette:
            for (auto& p : px) {
                VF dx = hn::Sub(p.x, hn::Set(d, op.centerX)), dy = hn::Sub(y, hn::Set(d, op.centerY));
                // An approximate square root is ample for a smooth falloff.
                VF d2 = hn::Max(hn::MulAdd(dx, dx, hn::Mul(dy, dy)), hn::Set(d, 1e-30f));
                VF dist = hn::Mul(hn::Mul(d2, hn::ApproximateReciprocalSqrt(d2)), hn::Set(d, op.inverseHalfDiagonal));
                VF t = hn::Mul(hn::Sub(dist, hn::Set(d, op.start)), hn::Set(d, op.inverseSpan));
                t = hn::Clamp(t, hn::Zero(d), hn::Set(d, 1.0f));
                VF w = hn::Mul(hn::Mul(t, t), hn::NegMulAdd(hn::Set(d, 2.0f), t, hn::Set(d, 3.0f)));
                VF f = hn::NegMulAdd(hn::Set(d, op.strength), w, hn::Set(d, 1.0f));
                p.r = hn::Mul(p.r, f);
                p.g = hn::Mul(p.g, f);
                p.b = hn::Mul(p.b, f);
            }
            break;
        case OpKind::Curve:
            for (auto& p : px) {
                p.r = curve(d, op, p.r);
                p.g = curve(d, op, p.g);
                p.b = curve(d, op, p.b);
            }
            break;
        case OpKind::Affine: {
            const auto& m = op.affine;
            for (auto& p : px) {
                auto row = [&](int k) {
                    return hn::MulAdd(hn::Set(d, m[k][0]), p.r,
                                      hn::MulAdd(hn::Set(d, m[k][1]), p.g,
                                                 hn::MulAdd(hn::Set(d, m[k][2]), p.b,
                                                            hn::MulAdd(hn::Set(d, m[k][3]), p.a, hn::Set(d, m[k][4])))));
                };
                VF nr = row(0), ng = row(1), nb = row(2);
                if (!op.keepsAlpha)
                    p.a = row(3);
                p.r = nr;
                p.g = ng;
                p.b = nb;
            }
            break;
        }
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

    static constexpr bool kEightBit = true;

    // Red, green and blue straight to linear light through the table of the
    // 256 possible values; alpha as usual.
    static HWY_INLINE void loadLinear(DF d, const Unit* p, const float* linear, VF& r, VF& g, VF& b, VF& a)
    {
        DU du;
        DI di;
        auto v = hn::LoadU(du, p);
        auto mask = hn::Set(du, 0xFFu);
        VF c0 = hn::GatherIndex(d, linear, hn::BitCast(di, hn::And(v, mask)));
        VF c1 = hn::GatherIndex(d, linear, hn::BitCast(di, hn::And(hn::ShiftRight<8>(v), mask)));
        VF c2 = hn::GatherIndex(d, linear, hn::BitCast(di, hn::And(hn::ShiftRight<16>(v), mask)));
        a = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::ShiftRight<24>(v))), hn::Set(d, 1.0f / 255.0f));
        r = Swap ? c2 : c0;
        g = c1;
        b = Swap ? c0 : c2;
    }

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

    static HWY_INLINE hn::Vec<DU> quantize(DF d, VF v)
    {
        DI di;
        DU du;
        // Clamped first (Max puts NaN to 0), then rounded half up by
        // truncating v * 255 + 0.5.
        VF c = hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 1.0f));
        return hn::BitCast(du, hn::ConvertTo(di, hn::MulAdd(c, hn::Set(d, 255.0f), hn::Set(d, 0.5f))));
    }

    static HWY_INLINE void store(DF d, Unit* p, VF r, VF g, VF b, VF a)
    {
        DU du;
        auto c0 = quantize(d, Swap ? b : r), c1 = quantize(d, g), c2 = quantize(d, Swap ? r : b);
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
    const VF y = hn::Set(d, args.y);
    const VF iota = hn::Iota(d, 0.0f);

    // A temperature step straight over 8-bit pixels decodes through a table.
    const bool linearFirst = In::kEightBit && program.count > 0 && program.ops[0].kind == OpKind::Temperature;

    // kBatch vectors at a time, from s to o; i is the first pixel's index.
    auto process = [&](const typename In::Unit* s, typename Out::Unit* o, int i) {
        Px px[kBatch];
        int first = 0;
        for (int k = 0; k < kBatch; ++k) {
            Px& p = px[k];
            const auto* sk = s + std::size_t(k) * lanes * In::kUnitsPerPixel;
            if constexpr (In::kEightBit) {
                if (linearFirst) {
                    VF lr, lg, lb;
                    In::loadLinear(d, sk, poly.linearOf8Bit.data(), lr, lg, lb, p.a);
                    adaptLinear(d, program.ops[0], poly, lr, lg, lb, p.r, p.g, p.b);
                    first = 1;
                } else {
                    In::load(d, sk, p.r, p.g, p.b, p.a);
                }
            } else {
                In::load(d, sk, p.r, p.g, p.b, p.a);
            }
            p.x = hn::Add(iota, hn::Set(d, args.firstX + float(i + k * lanes)));
        }
        runOps(d, program, first, poly, px, y);
        for (int k = 0; k < kBatch; ++k)
            Out::store(d, o + std::size_t(k) * lanes * Out::kUnitsPerPixel, px[k].r, px[k].g, px[k].b, px[k].a);
    };

    const int step = lanes * kBatch;
    int i = 0;
    for (; i + step <= args.count; i += step)
        process(src + std::size_t(i) * In::kUnitsPerPixel, dst + std::size_t(i) * Out::kUnitsPerPixel, i);
    if (i < args.count) {
        // The tail goes through local buffers so no load or store passes the
        // end of the row.
        const int n = args.count - i;
        alignas(64) typename In::Unit inTail[kTailPixels * In::kUnitsPerPixel] = {};
        alignas(64) typename Out::Unit outTail[kTailPixels * Out::kUnitsPerPixel];
        std::memcpy(inTail, src + std::size_t(i) * In::kUnitsPerPixel, sizeof(typename In::Unit) * n * In::kUnitsPerPixel);
        for (int k = 0; k < n; k += step)
            process(inTail + k * In::kUnitsPerPixel, outTail + k * Out::kUnitsPerPixel, i + k);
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
    static_assert(kTailPixels >= kBatch * int(hn::MaxLanes(DF())), "tail buffer shorter than a batch");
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
    HWY_DYNAMIC_DISPATCH(RunRow)(args);
}

const char* kernelTargetName()
{
    return HWY_DYNAMIC_DISPATCH(TargetName)();
}

} // namespace imaging
#endif
