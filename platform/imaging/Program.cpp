#include "platform/imaging/Program.h"

#include "platform/imaging/ColorScience.h"
#include "platform/imaging/Reference.h"
#include "platform/imaging/ToneCurve.h"

#include <cmath>
#include <limits>
#include <vector>

namespace imaging {

namespace {

using reference::AffineMatrix;

AffineMatrix compose(const AffineMatrix& second, const AffineMatrix& first)
{
    AffineMatrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += second[i][k] * first[k][j];
        r[i][4] = second[i][4];
        for (int k = 0; k < 4; ++k)
            r[i][4] += second[i][k] * first[k][4];
    }
    return r;
}

// While compiling, affine steps are kept in double and merged; they become
// float only when the next non-affine step (or the end) is reached.
struct Compiler {
    Program& program;
    bool pendingAffine = false;
    AffineMatrix affine{};

    Op* next()
    {
        if (program.count == Program::kMaxOps) {
            program.overflow = true;
            return nullptr;
        }
        return &program.ops[program.count++];
    }

    void flushAffine()
    {
        if (!pendingAffine)
            return;
        pendingAffine = false;
        Op* op = next();
        if (!op)
            return;
        op->kind = OpKind::Affine;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 5; ++j)
                op->affine[i][j] = float(affine[i][j]);
        op->keepsAlpha = op->affine[3] == std::array<float, 5>{0, 0, 0, 1, 0};
        op->readsAlpha = op->affine[0][3] != 0 || op->affine[1][3] != 0 || op->affine[2][3] != 0;
        if (!op->keepsAlpha || op->readsAlpha)
            program.alphaPasses = false;
    }

    void addAffine(const AffineMatrix& m)
    {
        affine = pendingAffine ? compose(m, affine) : m;
        pendingAffine = true;
    }

    void operator()(const TemperatureStep& s)
    {
        flushAffine();
        Op* op = next();
        if (!op)
            return;
        op->kind = OpKind::Temperature;
        auto m = color::temperatureAdaptation(s.neutralTemperature, s.neutralTint, s.targetTemperature,
                                              s.targetTint);
        for (int i = 0; i < 9; ++i)
            op->matrix[i] = float(m[i]);
    }

    void operator()(const VignetteStep& s)
    {
        flushAffine();
        Op* op = next();
        if (!op)
            return;
        op->kind = OpKind::Vignette;
        auto shape = reference::vignetteShape(s);
        double halfDiagonal = 0.5 * std::hypot(double(s.extent.width), double(s.extent.height));
        op->centerX = float(s.extent.x + s.extent.width * 0.5);
        op->centerY = float(s.extent.y + s.extent.height * 0.5);
        op->inverseHalfDiagonal = halfDiagonal > 0 ? float(1 / halfDiagonal) : 0.0f;
        op->start = float(shape.start);
        op->inverseSpan = float(1 / (1 - shape.start));
        op->strength = halfDiagonal > 0 ? float(shape.strength) : 0.0f;
    }

    void operator()(const ToneCurveStep& s)
    {
        flushAffine();
        Op* op = next();
        if (!op)
            return;
        op->kind = OpKind::Curve;
        ToneCurve curve(s.points);
        op->knots.fill(std::numeric_limits<float>::infinity());
        op->c0.fill(0);
        op->c1.fill(0);
        op->c2.fill(0);
        op->c3.fill(0);
        op->low = float(curve.firstX());
        op->high = float(curve.lastX());
        if (curve.segmentCount() == 0) {
            op->knots[0] = op->low;
            op->c0[0] = float(curve.firstY());
            return;
        }
        for (int i = 0; i < curve.segmentCount(); ++i) {
            const auto& seg = curve.segment(i);
            op->knots[i] = float(seg.start);
            op->c0[i] = float(seg.c0);
            op->c1[i] = float(seg.c1);
            op->c2[i] = float(seg.c2);
            op->c3[i] = float(seg.c3);
        }
    }

    void operator()(const ColorControlsStep& s) { addAffine(reference::colorControlsMatrix(s)); }
    void operator()(const ColorMatrixStep& s) { addAffine(reference::colorMatrix(s)); }
};

// Weighted least-squares fit of a polynomial of `terms` coefficients in x
// itself through the points (xs[k], ys[k]) with weights ws[k]. Returns the
// coefficients highest power first.
template <int Terms>
std::array<double, Terms> fitPoints(std::span<const double> xs, std::span<const double> ys,
                                    std::span<const double> ws)
{
    double normal[Terms][Terms + 1] = {};
    for (std::size_t k = 0; k < xs.size(); ++k) {
        double powers[Terms];
        powers[0] = 1;
        for (int i = 1; i < Terms; ++i)
            powers[i] = powers[i - 1] * xs[k];
        double w = ws[k] * ws[k];
        for (int i = 0; i < Terms; ++i) {
            for (int j = 0; j < Terms; ++j)
                normal[i][j] += w * powers[i] * powers[j];
            normal[i][Terms] += w * powers[i] * ys[k];
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < Terms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < Terms; ++r)
            if (std::abs(normal[r][col]) > std::abs(normal[pivot][col]))
                pivot = r;
        for (int j = 0; j <= Terms; ++j)
            std::swap(normal[col][j], normal[pivot][j]);
        for (int r = 0; r < Terms; ++r) {
            if (r == col)
                continue;
            double factor = normal[r][col] / normal[col][col];
            for (int j = col; j <= Terms; ++j)
                normal[r][j] -= factor * normal[col][j];
        }
    }
    std::array<double, Terms> horner;
    for (int i = 0; i < Terms; ++i)
        horner[Terms - 1 - i] = normal[i][Terms] / normal[i][i];
    return horner;
}

// Least-squares fit of a polynomial of `terms` coefficients to f on
// [a, b], in the variable x - center, at Chebyshev points. Returns the
// coefficients highest power first.
template <int Terms, class F>
std::array<float, Terms> fit(F f, double a, double b, double center)
{
    constexpr int kPoints = 64;
    std::vector<double> ts, ys, ws(kPoints, 1.0);
    for (int k = 0; k < kPoints; ++k) {
        double x = 0.5 * (a + b) + 0.5 * (b - a) * std::cos(M_PI * (k + 0.5) / kPoints);
        ts.push_back(x - center);
        ys.push_back(f(x));
    }
    auto c = fitPoints<Terms>(ts, ys, ws);
    std::array<float, Terms> horner;
    for (int i = 0; i < Terms; ++i)
        horner[i] = float(c[i]);
    return horner;
}

// The chain kernels' transfer-function constants, fitted once to the
// smallest worst-case error in output levels (iteratively reweighted least
// squares): the decode followed by an exact encode is within 0.05 of a
// level of every byte, the encode within 0.05 of a level at white.
struct ChainTransfer {
    std::array<float, ChainProgram::kDecodeTerms> decode;
    std::array<float, ChainProgram::kEncodeTerms> encode;
    std::array<float, 4> octaveLow, octaveHigh;

    template <int Terms, class F, class Slope>
    static std::array<double, Terms> minimax(const std::vector<double>& xs, F f, Slope slope)
    {
        std::vector<double> ys, ws;
        for (double x : xs) {
            ys.push_back(f(x));
            ws.push_back(slope(x));
        }
        auto c = fitPoints<Terms>(xs, ys, ws);
        for (int round = 0; round < 30; ++round) {
            for (std::size_t k = 0; k < xs.size(); ++k) {
                float p = float(c[0]);
                for (int i = 1; i < Terms; ++i)
                    p = std::fma(p, float(xs[k]), float(c[i]));
                ws[k] *= std::sqrt(1 + 3000 * std::abs(p - ys[k]) * slope(xs[k]));
            }
            c = fitPoints<Terms>(xs, ys, ws);
        }
        return c;
    }

    static const ChainTransfer& shared()
    {
        static const ChainTransfer t = [] {
            ChainTransfer c;
            auto decode = [](double v) { return std::pow((v + 0.055) / 1.055, 2.4); };
            // Output levels per unit of linear light: the encode's slope.
            auto encodeSlope = [](double linear) { return std::pow(linear, 1 / 2.4 - 1); };
            std::vector<double> xs;
            for (int b = ChainProgram::kDecodeToeLimit + 1; b <= 255; ++b)
                xs.push_back(b / 255.0);
            auto d = minimax<ChainProgram::kDecodeTerms>(xs, decode, [&](double v) { return encodeSlope(decode(v)); });
            // In bytes, and in units of the toe's slope (1 / (255 * 12.92)).
            for (int i = 0; i < ChainProgram::kDecodeTerms; ++i)
                c.decode[i] = float(d[i] * 255 * 12.92 / std::pow(255.0, ChainProgram::kDecodeTerms - 1 - i));
            xs.clear();
            for (int k = 0; k < 512; ++k)
                xs.push_back(1 + (k + 0.5) / 512);
            auto e = minimax<ChainProgram::kEncodeTerms>(xs, [](double m) { return std::pow(m, 1 / 2.4); },
                                                          [](double m) { return 1 / std::pow(m, 1 / 2.4); });
            for (int i = 0; i < ChainProgram::kEncodeTerms; ++i)
                c.encode[i] = float(e[i]);
            // octave(e) = 1.055 (2^(e - 127) / 12.92)^(1/2.4) for raw
            // exponents e = 4q + j, 120 <= e < 136, as low[j] * high[q & 3].
            for (int j = 0; j < 4; ++j)
                c.octaveLow[j] = float(std::exp2(j / 2.4));
            for (int q = 30; q < 34; ++q)
                c.octaveHigh[q & 3] = float(1.055 * std::pow(12.92, -1 / 2.4) * std::exp2((4 * q - 127) / 2.4));
            return c;
        }();
        return t;
    }
};

// Bakes the chain constants when the program is the usual chain and its
// values stay where the chain kernels' shortcuts hold.
void compileChain(Program& program)
{
    ChainProgram& c = program.chain;
    c = ChainProgram{};
    if (program.overflow)
        return;
    const OpKind order[] = {OpKind::Temperature, OpKind::Vignette, OpKind::Curve, OpKind::Affine};
    int next = 0;
    // The largest magnitude a colour value can have entering each op.
    double bound = 1;
    for (int i = 0; i < program.count; ++i) {
        const Op& op = program.ops[i];
        while (next < 4 && order[next] != op.kind)
            ++next;
        if (next == 4)
            return;  // out of order or repeated
        ++next;
        switch (op.kind) {
        case OpKind::Temperature: {
            double rowSum = 0;
            for (int r = 0; r < 3; ++r)
                rowSum = std::max(rowSum, double(std::abs(op.matrix[r * 3]) + std::abs(op.matrix[r * 3 + 1])
                                                 + std::abs(op.matrix[r * 3 + 2])));
            // The octave tables end at 2^9 (in units of 12.92 x linear).
            if (!(rowSum <= 32))
                return;
            c.temperature = true;
            for (int k = 0; k < 9; ++k)
                c.matrix[k] = op.matrix[k] / 255;
            bound = 12.92 * std::max(rowSum, 1.0);
            break;
        }
        case OpKind::Vignette:
            if (!std::isfinite(op.centerX) || !std::isfinite(op.centerY)
                || !std::isfinite(op.inverseHalfDiagonal * op.inverseSpan) || !std::isfinite(op.strength)
                || !std::isfinite(op.start * op.inverseSpan))
                return;
            c.vignette = true;
            c.centerX = op.centerX;
            c.centerY = op.centerY;
            c.scale = op.inverseHalfDiagonal * op.inverseSpan;
            c.offset = op.start * op.inverseSpan;
            c.strength = op.strength;
            break;
        case OpKind::Curve: {
            c.curve = true;
            c.low = op.low;
            c.high = op.high;
            c.k1 = op.knots[1];
            c.k2 = op.knots[2];
            c.k3 = op.knots[3];
            if (!std::isfinite(op.low) || !std::isfinite(op.high))
                return;
            // Within a segment of length at most high - low.
            const double span = double(op.high) - double(op.low);
            bound = 0;
            for (int s = 0; s < 4; ++s) {
                // y = a0 + a1 t + a2 t^2 + a3 t^3 with t = x - k, as powers
                // of x. Unused segments (knot at infinity) are all zero.
                double k = std::isfinite(op.knots[s]) ? op.knots[s] : 0;
                double a0 = op.c0[s], a1 = op.c1[s], a2 = op.c2[s], a3 = op.c3[s];
                int slot = (4 - s) & 3;
                c.curveTables[0][slot] = float(a0 - a1 * k + a2 * k * k - a3 * k * k * k);
                c.curveTables[1][slot] = float(a1 - 2 * a2 * k + 3 * a3 * k * k);
                c.curveTables[2][slot] = float(a2 - 3 * a3 * k);
                c.curveTables[3][slot] = float(a3);
                bound = std::max(bound, std::abs(a0) + span * (std::abs(a1) + span * (std::abs(a2) + span * std::abs(a3))));
            }
            if (!std::isfinite(bound))
                return;
            break;
        }
        case OpKind::Affine:
            if (i != program.count - 1 || !op.keepsAlpha)
                return;
            c.affine = true;
            c.affineReadsAlpha = op.readsAlpha;
            for (int r = 0; r < 3; ++r) {
                double sum = std::abs(op.affine[r][4]) + std::abs(op.affine[r][3]);
                for (int j = 0; j < 3; ++j)
                    sum += std::abs(op.affine[r][j]) * bound;
                // Output levels must convert to 32-bit integers.
                if (!(255 * sum < 0x1p30))
                    return;
                c.affineRows[r] = {op.affine[r][0] * 255, op.affine[r][1] * 255, op.affine[r][2] * 255,
                                   op.affine[r][3], op.affine[r][4] * 255};
                c.opaqueBias[r] = (op.affine[r][3] + op.affine[r][4]) * 255;
            }
            c.outputScale = 1;
            break;
        }
    }
    if (!c.affine && !(255 * bound < 0x1p30))
        return;
    const auto& t = ChainTransfer::shared();
    c.decode = t.decode;
    c.encode = t.encode;
    c.octaveLow = t.octaveLow;
    c.octaveHigh = t.octaveHigh;
    c.fillSlots();
    c.usable = true;
}

} // namespace

void ChainProgram::fillSlots()
{
    auto set = [&](int slot, float value) { slots[slot].fill(value); };
    for (int i = 0; i < kDecodeTerms; ++i)
        set(kDecode0 + i, decode[i]);
    for (int i = 0; i < 9; ++i)
        set(kMatrix0 + i, matrix[i]);
    for (int i = 0; i < kEncodeTerms; ++i)
        set(kEncode0 + i, encode[i]);
    set(kEncodeOffset, 0.055f);
    set(kEncodeToe, kEncodeToeLimit);
    set(kVignetteOffset, offset);
    set(kVignetteCubic, 2 * strength);
    set(kVignetteQuadratic, -3 * strength);
    set(kOne, 1);
    set(kCurveLow, low);
    set(kCurveHigh, high);
    set(kCurveKnot1, k1);
    set(kCurveKnot2, k2);
    set(kCurveKnot3, k3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j)
            set(kAffine0 + i * 5 + j, affineRows[i][j]);
        set(kOpaqueBias0 + i, opaqueBias[i]);
    }
    set(kOutputScale, outputScale);
    set(kInverse255, 1.0f / 255);
}

const PowerPolynomials& PowerPolynomials::shared()
{
    static const PowerPolynomials polynomials = [] {
        PowerPolynomials p;
        p.decode = fit<kDecodeTerms>([](double v) { return std::pow((v + 0.055) / 1.055, 2.4); }, 0.04045, 1, 0);
        p.log2 = fit<kLog2Terms>([](double m) { return std::log2(m); }, 1, 2, 1.5);
        p.exp2 = fit<kExp2Terms>([](double f) { return std::exp2(f); }, 0, 1, 0.5);
        p.encodeMantissa = fit<kEncodeTerms>([](double m) { return std::pow(m, 1 / 2.4); }, 1, 2, 1.5);
        for (int i = 0; i < kEncodeOctaves; ++i)
            p.encodeOctave[i] = float(1.055 * std::exp2((kEncodeFirstExponent + i) / 2.4));
        return p;
    }();
    return polynomials;
}

void Program::compile(std::span<const PixelStep> steps, Program& out)
{
    out.count = 0;
    out.overflow = false;
    out.alphaPasses = true;
    Compiler compiler{out};
    for (const auto& step : steps)
        std::visit(compiler, step);
    compiler.flushAffine();
    compileChain(out);
}

} // namespace imaging
