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

// Tails are processed through a buffer this many pixels long.
constexpr int kTailPixels = 64;

// x^p for x > 0 (callers select another branch for x <= 0).
HWY_INLINE VF power(DF d, VF x, float p)
{
    x = hn::Max(x, hn::Set(d, 1e-20f));
    return hn::Exp(d, hn::Mul(hn::Set(d, p), hn::Log(d, x)));
}

HWY_INLINE VF srgbToLinear(DF d, VF v)
{
    VF toe = hn::Mul(v, hn::Set(d, 1.0f / 12.92f));
    VF base = hn::MulAdd(v, hn::Set(d, 1.0f / 1.055f), hn::Set(d, 0.055f / 1.055f));
    return hn::IfThenElse(hn::Le(v, hn::Set(d, 0.04045f)), toe, power(d, base, 2.4f));
}

HWY_INLINE VF linearToSrgb(DF d, VF v)
{
    VF toe = hn::Mul(v, hn::Set(d, 12.92f));
    VF curve = hn::MulAdd(power(d, v, 1.0f / 2.4f), hn::Set(d, 1.055f), hn::Set(d, -0.055f));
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

HWY_INLINE void runOps(DF d, const Program& program, VF& r, VF& g, VF& b, VF& a, VF x, VF y)
{
    for (int i = 0; i < program.count; ++i) {
        const Op& op = program.ops[i];
        switch (op.kind) {
        case OpKind::Temperature: {
            const auto& m = op.matrix;
            VF lr = srgbToLinear(d, r), lg = srgbToLinear(d, g), lb = srgbToLinear(d, b);
            VF nr = hn::MulAdd(hn::Set(d, m[0]), lr, hn::MulAdd(hn::Set(d, m[1]), lg, hn::Mul(hn::Set(d, m[2]), lb)));
            VF ng = hn::MulAdd(hn::Set(d, m[3]), lr, hn::MulAdd(hn::Set(d, m[4]), lg, hn::Mul(hn::Set(d, m[5]), lb)));
            VF nb = hn::MulAdd(hn::Set(d, m[6]), lr, hn::MulAdd(hn::Set(d, m[7]), lg, hn::Mul(hn::Set(d, m[8]), lb)));
            r = linearToSrgb(d, nr);
            g = linearToSrgb(d, ng);
            b = linearToSrgb(d, nb);
            break;
        }
        case OpKind::Vignette: {
            VF dx = hn::Sub(x, hn::Set(d, op.centerX)), dy = hn::Sub(y, hn::Set(d, op.centerY));
            VF dist = hn::Mul(hn::Sqrt(hn::MulAdd(dx, dx, hn::Mul(dy, dy))), hn::Set(d, op.inverseHalfDiagonal));
            VF t = hn::Mul(hn::Sub(dist, hn::Set(d, op.start)), hn::Set(d, op.inverseSpan));
            t = hn::Clamp(t, hn::Zero(d), hn::Set(d, 1.0f));
            VF w = hn::Mul(hn::Mul(t, t), hn::NegMulAdd(hn::Set(d, 2.0f), t, hn::Set(d, 3.0f)));
            VF f = hn::NegMulAdd(hn::Set(d, op.strength), w, hn::Set(d, 1.0f));
            r = hn::Mul(r, f);
            g = hn::Mul(g, f);
            b = hn::Mul(b, f);
            break;
        }
        case OpKind::Curve:
            r = curve(d, op, r);
            g = curve(d, op, g);
            b = curve(d, op, b);
            break;
        case OpKind::Affine: {
            const auto& m = op.affine;
            auto row = [&](int k) {
                return hn::MulAdd(hn::Set(d, m[k][0]), r,
                                  hn::MulAdd(hn::Set(d, m[k][1]), g,
                                             hn::MulAdd(hn::Set(d, m[k][2]), b,
                                                        hn::MulAdd(hn::Set(d, m[k][3]), a, hn::Set(d, m[k][4])))));
            };
            VF nr = row(0), ng = row(1), nb = row(2), na = row(3);
            r = nr;
            g = ng;
            b = nb;
            a = na;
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
        // NaN rounds to the most negative integer and so clamps to 0.
        VI q = hn::NearestInt(hn::Mul(v, hn::Set(d, 255.0f)));
        q = hn::Min(hn::Max(q, hn::Zero(di)), hn::Set(di, 255));
        return hn::BitCast(du, q);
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
    const VF y = hn::Set(d, args.y);

    auto process = [&](const typename In::Unit* s, typename Out::Unit* o, int i) {
        VF r, g, b, a;
        In::load(d, s, r, g, b, a);
        runOps(d, program, r, g, b, a, hn::Iota(d, args.firstX + float(i)), y);
        Out::store(d, o, r, g, b, a);
    };

    int i = 0;
    for (; i + lanes <= args.count; i += lanes)
        process(src + std::size_t(i) * In::kUnitsPerPixel, dst + std::size_t(i) * Out::kUnitsPerPixel, i);
    if (i < args.count) {
        // The tail goes through local buffers so no load or store passes the
        // end of the row.
        const int n = args.count - i;
        alignas(64) typename In::Unit inTail[kTailPixels * In::kUnitsPerPixel] = {};
        alignas(64) typename Out::Unit outTail[kTailPixels * Out::kUnitsPerPixel];
        std::memcpy(inTail, src + std::size_t(i) * In::kUnitsPerPixel, sizeof(typename In::Unit) * n * In::kUnitsPerPixel);
        for (int k = 0; k < n; k += lanes)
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
    static_assert(kTailPixels >= int(hn::MaxLanes(DF())), "tail buffer shorter than a vector");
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
