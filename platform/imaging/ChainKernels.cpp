// The single-pass schedule of the usual chain (see ChainProgram), compiled
// once per SIMD target by Highway and chosen at run time. Pixels are read
// once, go through every step in registers and are written once; there is
// one kernel per combination of steps, so a chain pays only for its steps.
// The steps' arithmetic is PixelArithmetic-inl.h's and LutKernel-inl.h's;
// this file only loads, orders, interleaves and stores.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/imaging/ChainKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "platform/imaging/ChainKernels.h"
#include "platform/imaging/LutKernel-inl.h"
#include "platform/imaging/PixelArithmetic-inl.h"

#include <algorithm>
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

// Levels (0..255, unclamped, unrounded) and the source words' alpha to
// packed pixels; `swap` puts red in the third byte.
HWY_INLINE void store(DF d, std::uint32_t* out, VF r, VF g, VF b, VU source, bool swap, bool streaming)
{
    DU du;
    VF first = swap ? b : r, third = swap ? r : b;
#if HWY_TARGET == HWY_AVX2 || TONALIX_ARITHMETIC_AVX512
    (void)d;
    (void)du;
    // Rounded to integers (NaN and overflow give INT_MIN, which saturates to
    // 0), then saturated to 16 and to 8 bits, which leaves each 128-bit
    // block as four bytes of each component in turn.
#if HWY_TARGET == HWY_AVX2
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
    // (The zero-masking forms, since GCC 12 warns on the plain ones'
    // undefined sources.)
    __m512i c0 = _mm512_maskz_cvtps_epi32(0xFFFF, first.raw), c1 = _mm512_maskz_cvtps_epi32(0xFFFF, g.raw),
            c2 = _mm512_maskz_cvtps_epi32(0xFFFF, third.raw);
    __m512i alpha = hn::ShiftRight<24>(source).raw;
    __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(c0, c1), _mm512_packs_epi32(c2, alpha));
    alignas(16) static constexpr std::uint8_t kTranspose[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const __m512i transpose = hn::LoadDup128(hn::Repartition<std::uint8_t, DU>(), kTranspose).raw;
    __m512i pixels = _mm512_shuffle_epi8(packed, transpose);
    if (streaming)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out), pixels);
    else
        _mm512_storeu_si512(out, pixels);
#endif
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

// Replaces each of `count` indices (a multiple of two) by the table's word
// there, two at a time.
HWY_INLINE void fetchWords(const std::uint32_t* table, std::int32_t* indices, int count)
{
    _Pragma("GCC unroll 8")
    for (int j = 0; j < count; j += 2) {
        std::uint64_t two;
        std::memcpy(&two, indices + j, 8);
        // (Kept scalar: vectorized, this loop would become the gathers it
        // replaces.)
        asm("" : "+r"(two));
        two = table[std::uint32_t(two)] | std::uint64_t(table[two >> 32]) << 32;
        std::memcpy(indices + j, &two, 8);
    }
}

// Vectors handled side by side, step by step: each step's chain of
// dependent operations is long, and the neighbouring vector's chain gives
// the processor independent work to overlap with it.
constexpr int kGroup = 2;

// kLines: the temperature step's lines, 0 without one.
template <int kLines, bool kVignette, bool kCurve, bool kAffine, bool kAlpha, bool kLut>
HWY_NOINLINE void chainRow(const ChainRowArgs& args)
{
    using namespace arithmetic;
    DF d;
    DU du;
    const int lanes = int(hn::Lanes(d));
    const ChainProgram& c = *args.program;
    const ByteOf red(args.sourceSwapped ? 2 : 0), green(1), blue(args.sourceSwapped ? 0 : 2);
    const ByteTemperature<DF, kLines == 0 ? 1 : kLines> temperature(d, c.temperatureConstants);
    const Vignette<DF> vignette(d, c.vignetteConstants);
    const Curve<DF> curve(d, c.curveConstants);
    const Affine<DF> affine(d, c.affineConstants);
    const LutLookup<DF> lut(c.lutConstants);
    const VF inverse255 = hn::Set(d, 1.0f / 255), outputScale = hn::Set(d, c.outputScale);

    const VF dy2 = vignette.dy2(d, args.y);
    VF dx = vignette.dx(d, args.firstX);
    const VF advance = vignette.advance(d);

    // Streaming stores need whole aligned vectors.
    bool stream = args.streaming && reinterpret_cast<std::uintptr_t>(args.destination) % (lanes * 4) == 0;
    // The steps up to the vignette, on a group of vectors read from `in`.
    auto early = [&](const std::uint32_t* in, VU (&v)[kGroup], VF (&r)[kGroup], VF (&g)[kGroup], VF (&b)[kGroup])
                     HWY_ATTR __attribute__((always_inline)) {
        TONALIX_UNROLL
        for (int u = 0; u < kGroup; ++u)
            v[u] = hn::LoadU(du, in + u * lanes);
        TONALIX_UNROLL
        for (int u = 0; u < kGroup; ++u) {
            r[u] = hn::ConvertTo(d, red(v[u]));
            g[u] = hn::ConvertTo(d, green(v[u]));
            b[u] = hn::ConvertTo(d, blue(v[u]));
            if constexpr (kLines > 0) {
                r[u] = temperature(0, r[u]);
                g[u] = temperature(1, g[u]);
                b[u] = temperature(2, b[u]);
            } else {
                r[u] = hn::Mul(r[u], inverse255);
                g[u] = hn::Mul(g[u], inverse255);
                b[u] = hn::Mul(b[u], inverse255);
            }
        }
        if constexpr (kVignette) {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                vignette.apply(d, dx, dy2, r[u], g[u], b[u]);
                dx = hn::Add(dx, advance);
            }
        }
    };
    // The curve and the affine op, on a group early() has left.
    auto late = [&](const VU (&v)[kGroup], VF (&r)[kGroup], VF (&g)[kGroup], VF (&b)[kGroup])
                    HWY_ATTR __attribute__((always_inline)) {
        if constexpr (kCurve) {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u)
                curve.apply(d, r[u], g[u], b[u]);
        }
        if constexpr (kAffine) {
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
                if (kAlpha && !opaque)
                    affine.apply(r[u], g[u], b[u], hn::ConvertTo(d, hn::BitCast(DI(), hn::ShiftRight<24>(v[u]))));
                else
                    affine.apply(r[u], g[u], b[u]);
            }
        } else {
            TONALIX_UNROLL
            for (int u = 0; u < kGroup; ++u) {
                r[u] = hn::Mul(r[u], outputScale);
                g[u] = hn::Mul(g[u], outputScale);
                b[u] = hn::Mul(b[u], outputScale);
            }
        }
    };
    // The steps before the table.
    auto steps = [&](const std::uint32_t* in, VU (&v)[kGroup], VF (&r)[kGroup], VF (&g)[kGroup], VF (&b)[kGroup])
                     HWY_ATTR __attribute__((always_inline)) {
        early(in, v, r, g, b);
        late(v, r, g, b);
    };
    auto group = [&](const std::uint32_t* in, std::uint32_t* out) HWY_ATTR __attribute__((always_inline)) {
        VU v[kGroup];
        VF r[kGroup], g[kGroup], b[kGroup];
        steps(in, v, r, g, b);
        TONALIX_UNROLL
        for (int u = 0; u < kGroup; ++u)
            store(d, out + u * lanes, r[u], g[u], b[u], v[u], args.destinationSwapped, stream);
    };

    const auto* src = static_cast<const std::uint32_t*>(args.source);
    auto* dst = static_cast<std::uint32_t*>(args.destination);
    const int step = kGroup * lanes;

    int i = 0;
    if constexpr (kLut) {
        // The table in a loop of its own over a chunk of the row the steps
        // before it have left in local memory: each loop keeps its own
        // constants in registers, where one loop for all would spill them
        // (and the table's gathers compete with the reloads for the loads).
        constexpr int kChunk = 8 * kGroup * int(hn::MaxLanes(DF()));
        alignas(64) float chunk[3][kChunk];
        // A 3D table's corners, index by index and then word by word.
        alignas(64) std::int32_t corner[4][kChunk];
        alignas(64) float weight[4][kChunk];
        for (; i + step <= args.count; i += kChunk) {
            const int n = std::min(kChunk, (args.count - i) / step * step);
            for (int j = 0; j < n; j += step) {
                VU v[kGroup];
                VF r[kGroup], g[kGroup], b[kGroup];
                steps(src + i + j, v, r, g, b);
                TONALIX_UNROLL
                for (int u = 0; u < kGroup; ++u) {
                    hn::Store(r[u], d, chunk[0] + j + u * lanes);
                    hn::Store(g[u], d, chunk[1] + j + u * lanes);
                    hn::Store(b[u], d, chunk[2] + j + u * lanes);
                }
            }
            if (lut.threeD()) {
                // The corners' words fetched by plain loads, which on some
                // processors (AMD's) several a cycle outrun a gather.
                for (int j = 0; j < n; j += lanes) {
                    typename LutLookup<DF>::Corners k;
                    lut.corners(hn::Load(d, chunk[0] + j), hn::Load(d, chunk[1] + j), hn::Load(d, chunk[2] + j), k);
                    TONALIX_UNROLL
                    for (int c = 0; c < 4; ++c) {
                        hn::Store(k.index[c], DI(), corner[c] + j);
                        hn::Store(k.weight[c], d, weight[c] + j);
                    }
                }
                for (int c = 0; c < 4; ++c)
                    fetchWords(lut.words(), corner[c], n);
                for (int j = 0; j < n; j += lanes) {
                    VF r = hn::Load(d, chunk[0] + j), g = hn::Load(d, chunk[1] + j), b = hn::Load(d, chunk[2] + j);
                    const VU word[4] = {hn::Load(du, reinterpret_cast<const std::uint32_t*>(corner[0] + j)),
                                        hn::Load(du, reinterpret_cast<const std::uint32_t*>(corner[1] + j)),
                                        hn::Load(du, reinterpret_cast<const std::uint32_t*>(corner[2] + j)),
                                        hn::Load(du, reinterpret_cast<const std::uint32_t*>(corner[3] + j))};
                    const VF w[4] = {hn::Load(d, weight[0] + j), hn::Load(d, weight[1] + j),
                                     hn::Load(d, weight[2] + j), hn::Load(d, weight[3] + j)};
                    lut.blend(word, w, r, g, b);
                    store(d, dst + i + j, r, g, b, hn::LoadU(du, src + i + j), args.destinationSwapped, stream);
                }
            } else {
                for (int j = 0; j < n; j += lanes) {
                    VF r = hn::Load(d, chunk[0] + j), g = hn::Load(d, chunk[1] + j), b = hn::Load(d, chunk[2] + j);
                    lut.apply(r, g, b);
                    store(d, dst + i + j, r, g, b, hn::LoadU(du, src + i + j), args.destinationSwapped, stream);
                }
            }
            if (n < kChunk) {
                i += n;
                break;
            }
        }
    } else if constexpr (kCurve && (kLines > 0 || kVignette)) {
        // The same split before the curve: the steps up to the vignette and
        // the curve with the affine op each keep their constants in
        // registers, in loops of their own over a chunk in local memory.
        constexpr int kChunk = 8 * kGroup * int(hn::MaxLanes(DF()));
        alignas(64) float chunk[3][kChunk];
        for (; i + step <= args.count; i += kChunk) {
            const int n = std::min(kChunk, (args.count - i) / step * step);
            for (int j = 0; j < n; j += step) {
                VU v[kGroup];
                VF r[kGroup], g[kGroup], b[kGroup];
                early(src + i + j, v, r, g, b);
                TONALIX_UNROLL
                for (int u = 0; u < kGroup; ++u) {
                    hn::Store(r[u], d, chunk[0] + j + u * lanes);
                    hn::Store(g[u], d, chunk[1] + j + u * lanes);
                    hn::Store(b[u], d, chunk[2] + j + u * lanes);
                }
            }
            for (int j = 0; j < n; j += step) {
                VU v[kGroup];
                VF r[kGroup], g[kGroup], b[kGroup];
                TONALIX_UNROLL
                for (int u = 0; u < kGroup; ++u) {
                    v[u] = hn::LoadU(du, src + i + j + u * lanes);
                    r[u] = hn::Load(d, chunk[0] + j + u * lanes);
                    g[u] = hn::Load(d, chunk[1] + j + u * lanes);
                    b[u] = hn::Load(d, chunk[2] + j + u * lanes);
                }
                late(v, r, g, b);
                TONALIX_UNROLL
                for (int u = 0; u < kGroup; ++u)
                    store(d, dst + i + j + u * lanes, r[u], g[u], b[u], v[u], args.destinationSwapped, stream);
            }
            if (n < kChunk) {
                i += n;
                break;
            }
        }
    } else {
        for (; i + step <= args.count; i += step)
            group(src + i, dst + i);
    }
    if (i < args.count) {
        // The tail through local words, so nothing is read or written past
        // the row's end.
        alignas(64) std::uint32_t in[kGroup * hn::MaxLanes(DF())] = {}, out[kGroup * hn::MaxLanes(DF())];
        const std::size_t n = std::size_t(args.count - i);
        std::memcpy(in, src + i, n * 4);
        stream = false;
        VU v[kGroup];
        VF r[kGroup], g[kGroup], b[kGroup];
        steps(in, v, r, g, b);
        TONALIX_UNROLL
        for (int u = 0; u < kGroup; ++u) {
            if constexpr (kLut)
                lut.apply(r[u], g[u], b[u]);
            store(d, out + u * lanes, r[u], g[u], b[u], v[u], args.destinationSwapped, stream);
        }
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
    int lines = !c.temperature ? 0 : c.temperatureConstants.lineCount == 3 ? 1 : 2;
    int mask = lines | (c.vignette ? 4 : 0) | (c.curve ? 8 : 0) | (c.affine ? 16 : 0)
        | (c.affine && c.affineConstants.readsAlpha ? 32 : 0) | (c.lut ? 64 : 0);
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
