#pragma once

// A run of per-pixel steps compiled for the fused kernels: every parameter
// baked into float constants once per render, neighbouring affine steps
// (colour controls, colour matrix) folded into one matrix, and lookup
// tables padded to the widest vector so any SIMD width can load them.

#include "platform/imaging/PixelStep.h"

#include <array>
#include <cstdint>
#include <span>

namespace imaging {

inline constexpr int kMaxTableLanes = 16;

enum class OpKind : std::uint8_t { Temperature, Vignette, Curve, Affine, Lut };

// A table step baked for the kernels, in the units the kernel holds its
// colours in (1 or 255): lattice position = in * inScale + inOffset; the
// result is keep * in + outOffset + outScale * interpolated, where the
// interpolated value is the packed 10-bit fraction (3D) or the table's own
// value (1D), and the strength is already inside outScale and outOffset.
// The pointers are the table's (ColorLut), which the recipe being rendered
// keeps alive.
struct LutConstants {
    bool threeD = true;
    int size = 0;
    const std::uint32_t* packed = nullptr;
    const float* planar = nullptr;
    std::array<float, 3> inScale{}, inOffset{}, outScale{}, outOffset{};
    float keep = 0;

    static LutConstants of(const LutStep& step, float unit);
};

struct alignas(64) Op {
    OpKind kind;
    // Temperature: the 3x3 linear-light matrix, row major.
    std::array<float, 9> matrix;
    // Affine: whether the alpha row is (0, 0, 0, 1, 0), so alpha passes,
    // and whether red, green or blue depend on alpha.
    bool keepsAlpha, readsAlpha;
    // Vignette: centre, 1 / half-diagonal, start, 1 / (1 - start), strength.
    float centerX, centerY, inverseHalfDiagonal, start, inverseSpan, strength;
    // Curve: input clamped to [low, high]; segment i starts at knots[i]
    // (unused knots are +infinity) with coefficients c0..c3[i].
    float low, high;
    alignas(64) std::array<float, kMaxTableLanes> knots, c0, c1, c2, c3;
    // Affine: out[i] = sum_j affine[i][j] * in[j] + affine[i][4].
    std::array<std::array<float, 5>, 4> affine;
    // Lut: in 0..1 units.
    LutConstants lut;
};

// Constants of the sRGB transfer functions, made once in double precision.
// All of it is arithmetic on registers (no lookups in memory, which are
// gathers and slow; the one small table sits in two registers): polynomials
// highest power first, fitted at Chebyshev points.
// Their errors are far below an 8-bit level.
struct PowerPolynomials {
    // The decode power above the linear toe, ((v + 0.055) / 1.055)^2.4 for
    // v in [0.04045, 1], in v; errors below 1e-5.
    static constexpr int kDecodeTerms = 7;
    std::array<float, kDecodeTerms> decode;
    // For decoded values above one: log2(m) for m in [1, 2) in m - 1.5, and
    // 2^f for f in [0, 1) in f - 0.5.
    static constexpr int kLog2Terms = 7, kExp2Terms = 5;
    std::array<float, kLog2Terms> log2;
    std::array<float, kExp2Terms> exp2;
    // The encode power above the linear toe, 1.055 x^(1/2.4), split at the
    // float's exponent: x = m 2^e gives 1.055 2^(e/2.4) m^(1/2.4). The first
    // factor is a table with one entry per octave from 2^-9 (below the toe's
    // end) to 2^7, small enough to sit in two registers; the second a
    // polynomial in m - 1.5 with relative errors around 1e-5.
    static constexpr int kEncodeTerms = 5;
    std::array<float, kEncodeTerms> encodeMantissa;
    static constexpr int kEncodeFirstExponent = -9, kEncodeOctaves = 16;
    alignas(64) std::array<float, kEncodeOctaves> encodeOctave;

    static const PowerPolynomials& shared();
};

// The usual chain of a camera frame or a photo (a temperature step, a
// vignette, a tone curve, one affine map that keeps alpha and a table, each
// at most once and in that order), baked for the single-pass kernels that read and
// write 8-bit pixels. Every step runs on the pixels in registers, and the
// constants are shaped so that few operations need the multiplier:
//
// - the temperature step scales each linear channel on its own, so on a
//   byte b it is a function of b alone: sign * the largest of sign * three
//   or four lines in b (see fitTemperatureLines);
// - the curve's segments are picked by comparisons (whose masks, -1 where
//   true, sum to minus the segment), and their coefficients (of powers of x
//   itself) sit at index (4 - segment) & 3 of 4-entry tables;
// - the affine map is scaled to output levels 0..255.
struct ChainProgram {
    bool usable = false;
    bool temperature = false, vignette = false, curve = false, affine = false, lut = false;
    bool affineReadsAlpha = false;

    // Temperature, per channel: temperatureLineCount lines (slope,
    // intercept) of the byte, each already times the channel's sign (+1 or
    // -1), and the sign as the bit to flip (0 or -0). Three lines serve most
    // of the slider's range, four its warm end.
    static constexpr int kTemperatureLines = 4;
    int temperatureLineCount = kTemperatureLines;
    std::array<std::array<float, 2 * kTemperatureLines>, 3> temperatureLines{};
    std::array<float, 3> temperatureSign{};
    // Vignette: factor 1 - strength * smoothstep(scale * distance - offset).
    float centerX = 0, centerY = 0, scale = 0, offset = 0, strength = 0;
    // Curve: input clamped to [low, high]; segment = knots k1..k3 at or
    // below it.
    float low = 0, high = 0, k1 = 0, k2 = 0, k3 = 0;
    std::array<std::array<float, 4>, 4> curveTables{};  // c0..c3
    // out[i] = sum_j affineRows[i][j] * in[j] + affineRows[i][4] for
    // in = (r, g, b, alpha level 0..255), in output levels; opaqueBias[i]
    // is the last two terms for alpha 255. Without an affine op the
    // output levels are outputScale * value.
    std::array<std::array<float, 5>, 3> affineRows{};
    std::array<float, 3> opaqueBias{};
    float outputScale = 255;
    // A table last of all, on output levels.
    LutConstants lutConstants;

    // Every constant above again, repeated across the widest vector, for
    // the kernels to use straight from memory.
    enum Slot : int {
        kTemperatureLine0,
        kTemperatureSign0 = kTemperatureLine0 + 3 * 2 * kTemperatureLines,
        kVignetteOffset = kTemperatureSign0 + 3,
        kVignetteCubic,      // 2 strength
        kVignetteQuadratic,  // -3 strength
        kOne,
        kCurveLow,
        kCurveHigh,
        kCurveKnot1,
        kCurveKnot2,
        kCurveKnot3,
        kAffine0,
        kOpaqueBias0 = kAffine0 + 15,
        kOutputScale = kOpaqueBias0 + 3,
        kInverse255,
        kSlots
    };
    static constexpr int kSlotLanes = 16;
    alignas(64) std::array<std::array<float, kSlotLanes>, kSlots> slots{};
    void fillSlots();
};

// Fits `count` (3 or 4) temperature lines of the chain for one channel of
// linear gain g (how: see Program.cpp). Returns the worst error over every byte
// in output levels, or infinity where the lines cannot follow the step.
double fitTemperatureLines(double gain, int count, std::array<float, 2 * ChainProgram::kTemperatureLines>& lines,
                           float& sign);

struct Program {
    static constexpr int kMaxOps = 8;
    std::array<Op, kMaxOps> ops;
    int count = 0;
    bool overflow = false;  // more steps than kMaxOps: render in passes
    // No op changes alpha or reads it, so 8-bit alpha can be copied as is.
    bool alphaPasses = true;
    ChainProgram chain;

    // Compiles steps in application order; nothing else is allocated.
    static void compile(std::span<const PixelStep> steps, Program& out);
};

} // namespace imaging
