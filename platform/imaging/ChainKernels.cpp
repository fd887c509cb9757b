// The single-pass kernels of the usual chain (see ChainProgram), compiled
// once per SIMD target by Highway and chosen at run time. Pixels are read
// once, go through every step in registers and are written once; there is
// one kernel per combination of steps, so a chain pays only for its steps.
//
// The arithmetic is arranged for the width of the processor rather than its
// multiplier: on x86 the two multiply pipes are the scarce resource, so
// selections are comparisons, maxima and lookups within 4-entry tables
// (see ChainProgram).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/imaging/ChainKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "platform/imaging/ChainKernels.h"
#include "platform/imaging/LutKernel-inl.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Short fixed loops (polynomial terms, the vectors of a group) unrolled
// into straight-line code.
#define TONALIX_UNROLL _Pragma("GCC unroll 8")

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using VU = hn::Vec<DU>;

// A constant of the program, straight from memory.
HWY_INLINE VF K(const ChainProgram& c, int slot)
{
    return hn::Load(DF(), c.slots[slot].data());
}

// table[idx & 3] per lane, for a 4-entry table.
struct Table4 {
#if HWY_TARGET == HWY_SCALAR
    std::array<float, 4> entries;
    explicit Table4(const std::array<float, 4>& t) : entries(t) {}
    HWY_INLINE VF operator()(VI idx) const { return hn::Set(DF(), entries[hn::GetLane(idx) & 3]); }
#else
    VF v;  // the table in every 128-bit block
    explicit Table4(const std::array<float, 4>& t)
    {
        alignas(64) float lanes[hn::MaxLanes(DF())];
        for (std::size_t i = 0; i < hn::MaxLanes(DF()); ++i)
            lanes[i] = t[i & 3];
        v = hn::Load(DF(), lanes);
    }
    HWY_INLINE VF operator()(VI idx) const
    {
#if HWY_TARGET == HWY_AVX2
        // Within each 128-bit half, by the index's low two bits.
        return VF{_mm256_permutevar_ps(v.raw, idx.raw)};
#else
        if constexpr (hn::MaxLanes(DF()) == 4) {
            return hn::TableLookupLanes(v, hn::IndicesFromVec(DF(), hn::And(idx, hn::Set(DI(), 3))));
        } else {
            // A byte shuffle within each 128-bit block: float k of the
            // block is bytes 4k .. 4k + 3.
            DU du;
            hn::Repartition<std::uint8_t, DU> d8;
            auto k = hn::And(hn::BitCast(du, idx), hn::Set(du, 3u));
            auto bytes = hn::Add(hn::Mul(hn::ShiftLeft<2>(k), hn::Set(du, 0x01010101u)), hn::Set(du, 0x03020100u));
            return hn::BitCast(DF(), hn::TableLookupBytes(hn::BitCast(d8, v), hn::BitCast(d8, bytes)));
        }
#endif
    }
#endif
};

// One colour component of packed 8-bit pixels: the byte at `offset` of
// every 32-bit word, as an integer 0..255.
struct ByteOf {
    int offset;
#if HWY_TARGET != HWY_SCALAR
    VU indices;
    // The word's byte to its low byte, zeros above (index 0x80 gives zero);
    // byte shuffles index within 128-bit blocks, four words each.
    explicit ByteOf(int o)
        : offset(o),
          indices(hn::Add(hn::Set(DU(), 0x80808000u | std::uint32_t(o)),
                          hn::ShiftLeft<2>(hn::And(hn::Iota(DU(), 0u), hn::Set(DU(), 3u)))))
    {
    }
    HWY_INLINE VI operator()(VU v) const
    {
        hn::Repartition<std::uint8_t, DU> d8;
        return hn::BitCast(DI(), hn::TableLookupBytesOr0(hn::BitCast(d8, v), hn::BitCast(d8, indices)));
    }
#else
    explicit ByteOf(int o) : offset(o) {}
    HWY_INLINE VI operator()(VU v) const
    {
        return hn::BitCast(DI(), hn::And(hn::ShiftRightSame(v, offset * 8), hn::Set(DU(), 0xFFu)));
    }
#endif
};

struct Constants {
    const ChainProgram& c;
    Table4 c0, c1, c2, c3;

    explicit Constants(const ChainProgram& program)
        : c(program), c0(program.curveTables[0]), c1(program.curveTables[1]), c2(program.curveTables[2]),
          c3(program.curveTables[3])
    {
    }
};

// One channel's temperature step on bytes (as floats): sign * the largest
// of the lines, the sign applied by flipping the sign bit.
template <int n>
HWY_INLINE VF temperature(const ChainProgram& c, int channel, VF x)
{
    const int first = ChainProgram::kTemperatureLine0 + channel * 2 * ChainProgram::kTemperatureLines;
    VF y = hn::MulAdd(K(c, first), x, K(c, first + 1));
    TONALIX_UNROLL
    for (int i = 1; i < n; ++i)
        y = hn::Max(y, hn::MulAdd(K(c, first + 2 * i), x, K(c, first + 2 * i + 1)));
    return hn::Xor(y, K(c, ChainProgram::kTemperatureSign0 + channel));
}

HWY_INLINE VF curve(DF d, const Constants& k, VF v)
{
    DI di;
    const ChainProgram& c = k.c;
    VF x = hn::Min(hn::Max(v, hn::Set(d, c.low)), hn::Set(d, c.high));
    // Masks are -1 where true: their sum is minus the segment.
    VI segment = hn::Add(hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, hn::Set(d, c.k1)))),
                         hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, hn::Set(d, c.k2)))));
    segment = hn::Add(segment, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(x, hn::Set(d, c.k3)))));
    VF y = hn::MulAdd(k.c3(segment), x, k.c2(segment));
    y = hn::MulAdd(y, x, k.c1(segment));
    return hn::MulAdd(y, x, k.c0(segment));
}

// Levels (0..255, unclamped, unrounded) and the source words' alpha to
// packed pixels; `swap` puts red in the third byte.
HWY_INLINE void store(DF d, std::uint32_t* out, VF r, VF g, VF b, VU source, bool swap, bool streaming)
{
    DU du;
    VF first = swap ? b : r, third = swap ? r : b;
#if HWY_TARGET == HWY_AVX2
    (void)d;
    (void)du;
    // Rounded to integers (NaN and overflow give INT_MIN, which saturates to
    // 0), then saturated to 16 and to 8 bits, which leaves each 128-bit
    // half as four bytes of each component in turn.
    __m256i c0 = _mm256_cvtps_epi32(first.raw), c1 = _mm256_cvtps_epi32(g.raw), c2 = _mm256_cvtps_epi32(third.raw);
    __m256i alpha = _mm256_srli_epi32(source.raw, 24);
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, alpha));
    const __m256i transpose = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                               5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i pixels = _mm256_shuffle_epi8(packed, transpose);
    if (streaming)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), pixels);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
#else
    // Clamped (Max puts NaN to 0) and offset by 2^23: the float's low
    // mantissa bits are then the rounded level.
    auto quantize = [&](VF v) HWY_ATTR {
        VF q = hn::Add(hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 255.0f)), hn::Set(d, 8388608.0f));
        return hn::And(hn::BitCast(du, q), hn::Set(du, 0xFFu));
    };
    VU word = hn::Or(hn::Or(quantize(first), hn::ShiftLeft<8>(quantize(g))),
                     hn::Or(hn::ShiftLeft<16>(quantize(third)), hn::And(source, hn::Set(du, 0xFF000000u))));
    (void)streaming;
    hn::StoreU(word, du, out);
#endif
}

// sqrt(d2) for d2 > 0. The x86 reciprocal square root (relative error
// below 4e-4) is ample for a smooth falloff; other targets' estimates are
// coarser, so they take the exact root.
HWY_INLINE VF distance(VF d2)
{
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL || HWY_TARGET == HWY_AVX3_ZEN4
    return hn::Mul(d2, hn::ApproximateReciprocalSqrt(d2));
#else
    return hn::Sqrt(d2);
#endif
}

// Vectors handled side by side, step by step: each step's chain of
// dependent operations is long, and the neighbouring vector's chain gives
// the processor independent work to overlap with it.
constexpr int kGroup = 2;

// kLines: the temperature step's lines, 0 without one.
template <int kLines, bool kVignette, bool kCurve, bool kAffine, bool kAlpha, bool kLut>
HWY_NOINLINE void chainRow(const ChainRowArgs& args)
{
    DF d;
    DU du;
    const int lanes = int(hn::Lanes(d));
    const ChainProgram& c = *args.program;
    const Constants k(c);
    const ByteOf red(args.sourceSwapped ? 2 : 0), green(1), blue(args.sourceSwapped ? 0 : 2);
    const LutLookup lut(c.lutConstants);

    // Distances in units where the falloff starts at offset and ends one
    // further out.
    const float dy = (args.y - c.centerY) * c.scale;
    const VF dy2 = hn::Set(d, std::max(dy * dy, 1e-30f));
    VF dx = hn::Mul(hn::Add(hn::Iota(d, 0.0f), hn::Set(d, args.firstX - c.centerX)), hn::Set(d, c.scale));
    const VF advance = hn::Set(d, float(lanes) * c.scale);

    // Streaming stores need whole aligned vectors.
    bool stream = args.streaming && reinterpret_cast<std::uintptr_t>(args.destination) % (lanes * 4) == 0;
    auto group = [&](const std::uint32_t* in, std::uint32_t* out) HWY_ATTR __attribute__((always_inline)) {
        VU v[kGroup];
        VF r[kGroup], g[kGroup], b[kGroup];
        TONALIX_UNROLL
        for (int u = 0; u < kGroup; ++u)
            v[u] = hn::LoadU(du, in + u * lanes);
        if constexpr (kLines > 0) {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                r[u] = temperature<kLines>(c, 0, hn::ConvertTo(d, red(v[u])));
                g[u] = temperature<kLines>(c, 1, hn::ConvertTo(d, green(v[u])));
                b[u] = temperature<kLines>(c, 2, hn::ConvertTo(d, blue(v[u])));
            }
        } else {
            const VF scale = K(c, ChainProgram::kInverse255);
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                r[u] = hn::Mul(hn::ConvertTo(d, red(v[u])), scale);
                g[u] = hn::Mul(hn::ConvertTo(d, green(v[u])), scale);
                b[u] = hn::Mul(hn::ConvertTo(d, blue(v[u])), scale);
            }
        }
        if constexpr (kVignette) {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                VF d2 = hn::MulAdd(dx, dx, dy2);
                VF t = hn::Sub(distance(d2), K(c, ChainProgram::kVignetteOffset));
                t = hn::Min(hn::Max(t, hn::Zero(d)), K(c, ChainProgram::kOne));
                // 1 - strength * t^2 (3 - 2t)
                VF f = hn::MulAdd(hn::Mul(t, t),
                                  hn::MulAdd(K(c, ChainProgram::kVignetteCubic), t, K(c, ChainProgram::kVignetteQuadratic)),
                                  K(c, ChainProgram::kOne));
                r[u] = hn::Mul(r[u], f);
                g[u] = hn::Mul(g[u], f);
                b[u] = hn::Mul(b[u], f);
                dx = hn::Add(dx, advance);
            }
        }
        if constexpr (kCurve) {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                r[u] = curve(d, k, r[u]);
                g[u] = curve(d, k, g[u]);
                b[u] = curve(d, k, b[u]);
            }
        }
        if constexpr (kAffine) {
            constexpr int a0 = ChainProgram::kAffine0;
            // Alpha enters the map only where a pixel is not opaque; frames
            // and photos are opaque throughout.
            bool opaque = true;
            if constexpr (kAlpha) {
                VU all = v[0];
                TONALIX_UNROLL
                for (int u = 1; u < kGroup; ++u)
                    all = hn::And(all, v[u]);
                opaque = hn::AllTrue(du, hn::Eq(hn::Or(all, hn::Set(du, 0x00FFFFFFu)), hn::Set(du, 0xFFFFFFFFu)));
            }
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                VF base[3];
                TONALIX_UNROLL
                for (int i = 0; i < 3; ++i)
                    base[i] = K(c, ChainProgram::kOpaqueBias0 + i);
                if (kAlpha && !opaque) {
                    VF alpha = hn::ConvertTo(d, hn::BitCast(DI(), hn::ShiftRight<24>(v[u])));
                    TONALIX_UNROLL
                    for (int i = 0; i < 3; ++i)
                        base[i] = hn::MulAdd(K(c, a0 + i * 5 + 3), alpha, K(c, a0 + i * 5 + 4));
                }
                VF out3[3];
                TONALIX_UNROLL
                for (int i = 0; i < 3; ++i)
                    out3[i] = hn::MulAdd(K(c, a0 + i * 5), r[u],
                                         hn::MulAdd(K(c, a0 + i * 5 + 1), g[u], hn::MulAdd(K(c, a0 + i * 5 + 2), b[u], base[i])));
                r[u] = out3[0], g[u] = out3[1], b[u] = out3[2];
            }
        } else {
            const VF scale = K(c, ChainProgram::kOutputScale);
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                r[u] = hn::Mul(r[u], scale);
                g[u] = hn::Mul(g[u], scale);
                b[u] = hn::Mul(b[u], scale);
            }
        }
        if constexpr (kLut) {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u)
                lut.apply(r[u], g[u], b[u]);
        }
        TONALIX_UNROLL
        for (int u = 0; u < kGroup; ++u)
            store(d, out + u * lanes, r[u], g[u], b[u], v[u], args.destinationSwapped, stream);
    };

    const auto* src = static_cast<const std::uint32_t*>(args.source);
    auto* dst = static_cast<std::uint32_t*>(args.destination);
    const int step = kGroup * lanes;

    int i = 0;
    for (; i + step <= args.count; i += step)
        group(src + i, dst + i);
    if (i < args.count) {
        // The tail through local words, so nothing is read or written past
        // the row's end.
        alignas(64) std::uint32_t in[kGroup * hn::MaxLanes(DF())] = {}, out[kGroup * hn::MaxLanes(DF())];
        const std::size_t n = std::size_t(args.count - i);
        std::memcpy(in, src + i, n * 4);
        stream = false;
        group(in, out);
        std::memcpy(dst + i, out, n * 4);
    }
}

using Kernel = void (*)(const ChainRowArgs&);

// Bits of a kernel's index: 0-1 the temperature step (none, three lines,
// four lines), 2 vignette, 3 curve, 4 affine, 5 an affine that reads alpha,
// 6 a table.
template <int kMask>
constexpr Kernel kernelFor()
{
    constexpr int kLines = (kMask & 3) == 0 ? 0 : (kMask & 3) == 1 ? 3 : 4;
    // Reading alpha matters only to an affine op.
    return &chainRow<kLines, (kMask & 4) != 0, (kMask & 8) != 0, (kMask & 16) != 0, (kMask & 48) == 48,
                     (kMask & 64) != 0>;
}

template <int... kMasks>
constexpr std::array<Kernel, sizeof...(kMasks)> kernelTable(std::integer_sequence<int, kMasks...>)
{
    return {kernelFor<kMasks>()...};
}

void RunChainRow(const ChainRowArgs& args)
{
    static constexpr auto kKernels = kernelTable(std::make_integer_sequence<int, 128>());
    const ChainProgram& c = *args.program;
    int lines = !c.temperature ? 0 : c.temperatureLineCount == 3 ? 1 : 2;
    int mask = lines | (c.vignette ? 4 : 0) | (c.curve ? 8 : 0) | (c.affine ? 16 : 0)
        | (c.affine && c.affineReadsAlpha ? 32 : 0) | (c.lut ? 64 : 0);
    kKernels[mask](args);
}

} // namespace HWY_NAMESPACE
} // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imaging {

HWY_EXPORT(RunChainRow);

void runChainRow(const ChainRowArgs& args)
{
    HWY_DYNAMIC_DISPATCH(RunChainRow)(args);
}

} // namespace imaging
#endif
