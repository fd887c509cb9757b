#pragma once

// A run of per-pixel steps compiled for the fused kernels: every parameter
// baked into float constants once per render, and neighbouring affine steps
// (colour controls, colour matrix) folded into one matrix.

#include "platform/imaging/PixelStep.h"

#include <array>
#include <cstdint>
#include <span>

namespace imaging {

enum class OpKind : std::uint8_t { Temperature, Vignette, Curve, Affine, Lut };

// The constants of each step, baked once per render. Each step's arithmetic
// (PixelArithmetic-inl.h, LutKernel-inl.h) reads only its own constants,
// whichever kernel runs it.

// The temperature step in linear light: the 3x3 adaptation, row major.
struct AdaptationConstants {
    std::array<float, 9> matrix{};
};

// The temperature step on bytes, where each channel is scaled on its own: a
// function of the byte alone, sign * the largest of lineCount lines
// (slope, intercept in levels 0..1 per byte), each already times the
// channel's sign (+1 or -1); the sign as the bit to flip (0 or -0). Three
// lines serve most of the slider's range, four its warm end.
struct ByteTemperatureConstants {
    static constexpr int kMaxLines = 4;
    int lineCount = kMaxLines;
    std::array<std::array<float, 2 * kMaxLines>, 3> lines{};
    std::array<float, 3> sign{};
};

// The vignette: factor 1 - strength * smoothstep(t) with t = scale *
// distance - offset, the distance in pixels from (centerX, centerY).
struct VignetteConstants {
    float centerX = 0, centerY = 0, scale = 0, offset = 0, strength = 0;
};

// The tone curve: input clamped to [low, high]; its segment is the number
// of knots k1..k3 at or below it (unused knots are +infinity), and the
// segment's cubic in powers of x has coefficient i at tables[i][(4 -
// segment) & 3], the index the sum of comparison masks (-1 where true)
// gives directly.
struct CurveConstants {
    float low = 0, high = 0, k1 = 0, k2 = 0, k3 = 0;
    std::array<std::array<float, 4>, 4> tables{};
};

// An affine map of (r, g, b, alpha): out[i] = sum_j rows[i][j] * in[j] +
// rows[i][4], colours in the kernel's units (output ones for out), alpha
// in alphaUnit; opaqueBias[i] is the last two terms for alpha = alphaUnit.
// keepsAlpha: the alpha row is (0, 0, 0, 1, 0); readsAlpha: a colour row
// depends on alpha.
struct AffineConstants {
    std::array<std::array<float, 5>, 4> rows{};
    std::array<float, 3> opaqueBias{};
    bool keepsAlpha = true, readsAlpha = false;
};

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

// One step of a program for the generic kernels, colours in 0..1.
struct Op {
    OpKind kind;
    AdaptationConstants temperature;
    VignetteConstants vignette;
    CurveConstants curve;
    AffineConstants affine;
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
// at most once and in that order), baked for the single-pass kernels that
// read and write 8-bit pixels. Every step runs on the pixels in registers,
// with the same arithmetic as in the generic kernels except for the
// temperature step, which on bytes takes its per-byte form (see
// fitTemperatureLines); the affine map is scaled to output levels 0..255,
// and the table works on those levels.
struct ChainProgram {
    bool usable = false;
    bool temperature = false, vignette = false, curve = false, affine = false, lut = false;

    ByteTemperatureConstants temperatureConstants;
    VignetteConstants vignetteConstants;
    CurveConstants curveConstants;
    // Without an affine op the output levels are outputScale * value.
    AffineConstants affineConstants;
    float outputScale = 255;
    LutConstants lutConstants;
};

// Fits `count` (3 or 4) temperature lines of the chain for one channel of
// linear gain g (how: see Program.cpp). Returns the worst error over every byte
// in output levels, or infinity where the lines cannot follow the step.
double fitTemperatureLines(double gain, int count, std::array<float, 2 * ByteTemperatureConstants::kMaxLines>& lines,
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
