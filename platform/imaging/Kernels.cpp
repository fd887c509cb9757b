// The generic schedule of the fused kernels, for any pixel format and any
// run of steps: a row in chunks of planes that stay in the first-level
// cache, each step one pass over a chunk. Compiled once per SIMD target by
// Highway and chosen at run time; the steps' arithmetic is
// PixelArithmetic-inl.h's and LutKernel-inl.h's.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/imaging/Kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "platform/imaging/ChainKernels.h"
#include "platform/imaging/Kernels.h"
#include "platform/imaging/LutKernel-inl.h"
#include "platform/imaging/PixelArithmetic-inl.h"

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

// A chunk of pixels in planes (one array per component) while the ops run on
// it: each op makes one pass over the chunk with its constants in registers,
// and the passes' iterations are independent, so the CPU overlaps their long
// polynomial chains. The chunk stays in the first-level cache.
constexpr int kChunkPixels = 64;

struct alignas(64) Planes {
    float r[kChunkPixels], g[kChunkPixels], b[kChunkPixels], a[kChunkPixels];
    std::uint32_t alphaBits[kChunkPixels];  // 8-bit alpha in place, when it passes
};

// Each op's pass over a chunk: its constants in registers, its arithmetic
// on every vector of the chunk's planes.
template <class Step>
HWY_INLINE void colourPass(DF d, const Step& step, Planes& c, int pixels)
{
    const int lanes = int(hn::Lanes(d));
    for (int i = 0; i < pixels; i += lanes) {
        VF r = hn::Load(d, c.r + i), g = hn::Load(d, c.g + i), b = hn::Load(d, c.b + i);
        step(r, g, b);
        hn::Store(r, d, c.r + i);
        hn::Store(g, d, c.g + i);
        hn::Store(b, d, c.b + i);
    }
}

// firstX: image x of the chunk's first pixel centre; y: of the row.
HWY_INLINE void vignettePass(DF d, const Op& op, Planes& c, int pixels, float firstX, float y)
{
    const arithmetic::Vignette<DF> vignette(d, op.vignette);
    const VF dy2 = vignette.dy2(d, y), advance = vignette.advance(d);
    VF dx = vignette.dx(d, firstX);
    colourPass(d, [&](VF& r, VF& g, VF& b) HWY_ATTR {
        vignette.apply(d, dx, dy2, r, g, b);
        dx = hn::Add(dx, advance);
    }, c, pixels);
}

HWY_INLINE void affinePass(DF d, const Op& op, Planes& c, int pixels)
{
    const arithmetic::Affine<DF> affine(d, op.affine);
    if (!op.affine.readsAlpha && op.affine.keepsAlpha) {
        // The usual look: colour from colour alone, alpha untouched.
        colourPass(d, [&](VF& r, VF& g, VF& b) HWY_ATTR { affine.apply(r, g, b); }, c, pixels);
        return;
    }
    const int lanes = int(hn::Lanes(d));
    for (int i = 0; i < pixels; i += lanes) {
        VF r = hn::Load(d, c.r + i), g = hn::Load(d, c.g + i), b = hn::Load(d, c.b + i);
        VF a = hn::Load(d, c.a + i);
        if (!op.affine.keepsAlpha)
            hn::Store(affine.alpha(r, g, b, a), d, c.a + i);
        affine.apply(r, g, b, a);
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
        case OpKind::Temperature: {
            const arithmetic::Adaptation<DF> adaptation(d, op.temperature, poly);
            colourPass(d, [&](VF& r, VF& g, VF& b) HWY_ATTR { adaptation.apply(d, r, g, b); }, c, pixels);
            break;
        }
        case OpKind::Vignette:
            vignettePass(d, op, c, pixels, firstX, y);
            break;
        case OpKind::Curve: {
            const arithmetic::Curve<DF> curve(d, op.curve);
            colourPass(d, [&](VF& r, VF& g, VF& b) HWY_ATTR { curve.apply(d, r, g, b); }, c, pixels);
            break;
        }
        case OpKind::Affine:
            affinePass(d, op, c, pixels);
            break;
        case OpKind::Lut: {
            const arithmetic::LutLookup<DF> lookup(op.lut);
            colourPass(d, [&](VF& r, VF& g, VF& b) HWY_ATTR { lookup.apply(r, g, b); }, c, pixels);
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
                    const arithmetic::Adaptation<DF> adaptation(d, program.ops[first++].temperature, poly);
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
                    const arithmetic::Affine<DF> colour(d, program.ops[end - 1].affine);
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
