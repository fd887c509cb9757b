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

enum class OpKind : std::uint8_t { Temperature, Vignette, Curve, Affine };

struct alignas(64) Op {
    OpKind kind;
    // Temperature: the 3x3 linear-light matrix, row major.
    std::array<float, 9> matrix;
    // Affine: whether the alpha row is (0, 0, 0, 1, 0), so alpha passes.
    bool keepsAlpha;
    // Vignette: centre, 1 / half-diagonal, start, 1 / (1 - start), strength.
    float centerX, centerY, inverseHalfDiagonal, start, inverseSpan, strength;
    // Curve: input clamped to [low, high]; segment i starts at knots[i]
    // (unused knots are +infinity) with coefficients c0..c3[i].
    float low, high;
    alignas(64) std::array<float, kMaxTableLanes> knots, c0, c1, c2, c3;
    // Affine: out[i] = sum_j affine[i][j] * in[j] + affine[i][4].
    std::array<std::array<float, 5>, 4> affine;
};

// Constants of the sRGB transfer functions, made once in double precision:
// polynomials for the decode power of float pixels (log2(m) for m in
// [1, 2) in m - 1.5, and 2^f for f in [0, 1) in f - 0.5, highest power
// first), a table for the decode of 8-bit pixels, and a table of lines for
// the encode. Their errors are far below an 8-bit level.
struct PowerPolynomials {
    static constexpr int kLog2Terms = 7, kExp2Terms = 5;
    std::array<float, kLog2Terms> log2;
    std::array<float, kExp2Terms> exp2;
    // Linear light of every 8-bit encoded value, for sources of 8-bit pixels.
    alignas(64) std::array<float, 256> linearOf8Bit;
    // Linear light to encoded values above the linear toe: a line
    // (offset, slope) per 1/64 octave of the float's exponent and mantissa
    // from 2^-12 to 2^4, accurate to about 1e-5.
    static constexpr int kEncodeFirstExponent = 127 - 12, kEncodeOctaves = 16, kEncodeStepsPerOctave = 64;
    static constexpr int kEncodeEntries = kEncodeOctaves * kEncodeStepsPerOctave;
    alignas(64) std::array<float, kEncodeEntries> encodeOffset, encodeSlope;

    static const PowerPolynomials& shared();
};

struct Program {
    static constexpr int kMaxOps = 8;
    std::array<Op, kMaxOps> ops;
    int count = 0;
    bool overflow = false;  // more steps than kMaxOps: render in passes

    // Compiles steps in application order; nothing else is allocated.
    static void compile(std::span<const PixelStep> steps, Program& out);
};

} // namespace imaging
