#include "platform/imaging/Program.h"

#include "platform/imaging/ColorScience.h"
#include "platform/imaging/Reference.h"
#include "platform/imaging/ToneCurve.h"

#include <algorithm>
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

// The curve's segments as cubics in powers of x itself, at the slots the
// kernels' segment count picks.
CurveConstants curveConstants(const ToneCurve& curve)
{
    CurveConstants k;
    k.low = float(curve.firstX());
    k.high = float(curve.lastX());
    std::array<float, 4> knots;
    knots.fill(std::numeric_limits<float>::infinity());
    if (curve.segmentCount() == 0) {
        knots[0] = k.low;
        k.tables[0][0] = float(curve.firstY());
    }
    for (int s = 0; s < curve.segmentCount(); ++s) {
        const auto& seg = curve.segment(s);
        knots[s] = float(seg.start);
        // y = a0 + a1 t + a2 t^2 + a3 t^3 with t = x - knot, in powers of x.
        const double t = seg.start;
        const int slot = (4 - s) & 3;
        k.tables[0][slot] = float(seg.c0 - seg.c1 * t + seg.c2 * t * t - seg.c3 * t * t * t);
        k.tables[1][slot] = float(seg.c1 - 2 * seg.c2 * t + 3 * seg.c3 * t * t);
        k.tables[2][slot] = float(seg.c2 - 3 * seg.c3 * t);
        k.tables[3][slot] = float(seg.c3);
    }
    k.k1 = knots[1];
    k.k2 = knots[2];
    k.k3 = knots[3];
    return k;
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
        AffineConstants& k = op->affine;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 5; ++j)
                k.rows[i][j] = float(affine[i][j]);
        for (int i = 0; i < 3; ++i)
            k.opaqueBias[i] = float(affine[i][3] + affine[i][4]);
        k.keepsAlpha = k.rows[3] == std::array<float, 5>{0, 0, 0, 1, 0};
        k.readsAlpha = k.rows[0][3] != 0 || k.rows[1][3] != 0 || k.rows[2][3] != 0;
        if (!k.keepsAlpha || k.readsAlpha)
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
            op->temperature.matrix[i] = float(m[i]);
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
        VignetteConstants& k = op->vignette;
        k.centerX = float(s.extent.x + s.extent.width * 0.5);
        k.centerY = float(s.extent.y + s.extent.height * 0.5);
        // Distances in units where the falloff starts at offset and ends
        // one further out.
        const double span = 1 - shape.start;
        k.scale = halfDiagonal > 0 ? float(1 / (halfDiagonal * span)) : 0.0f;
        k.offset = float(shape.start / span);
        k.strength = halfDiagonal > 0 ? float(shape.strength) : 0.0f;
    }

    void operator()(const ToneCurveStep& s)
    {
        flushAffine();
        Op* op = next();
        if (!op)
            return;
        op->kind = OpKind::Curve;
        op->curve = curveConstants(ToneCurve(s.points));
    }

    void operator()(const LutStep& s)
    {
        if (!s.lut)
            return;
        flushAffine();
        Op* op = next();
        if (!op)
            return;
        op->kind = OpKind::Lut;
        op->lut = LutConstants::of(s, 1);
    }

    void operator()(const ColorControlsStep& s) { addAffine(reference::colorControlsMatrix(s)); }
    void operator()(const ColorMatrixStep& s) { addAffine(reference::colorMatrix(s)); }
};

// Least-squares fit of a polynomial of `terms` coefficients in x itself
// through the points (xs[k], ys[k]). Returns the coefficients highest
// power first.
template <int Terms>
std::array<double, Terms> fitPoints(std::span<const double> xs, std::span<const double> ys)
{
    double normal[Terms][Terms + 1] = {};
    for (std::size_t k = 0; k < xs.size(); ++k) {
        double powers[Terms];
        powers[0] = 1;
        for (int i = 1; i < Terms; ++i)
            powers[i] = powers[i - 1] * xs[k];
        for (int i = 0; i < Terms; ++i) {
            for (int j = 0; j < Terms; ++j)
                normal[i][j] += powers[i] * powers[j];
            normal[i][Terms] += powers[i] * ys[k];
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
    std::vector<double> ts, ys;
    for (int k = 0; k < kPoints; ++k) {
        double x = 0.5 * (a + b) + 0.5 * (b - a) * std::cos(M_PI * (k + 0.5) / kPoints);
        ts.push_back(x - center);
        ys.push_back(f(x));
    }
    auto c = fitPoints<Terms>(ts, ys);
    std::array<float, Terms> horner;
    for (int i = 0; i < Terms; ++i)
        horner[i] = float(c[i]);
    return horner;
}

// One channel of the temperature step on a byte b is t(b) = encode(g
// decode(b / 255)). Where both sides are on their power segments that is
// the line k (b / 255 + 0.055) - 0.055 with k = g^(1/2.4), where both are
// on their linear toes the line g b / 255; only over the few bytes near
// black where one side is on its toe and the other is not does t bend from
// one line to the other, convexly for g < 1 and concavely above. So t is
// sign * the largest of sign * a few lines (sign = -1 for the concave
// case): those two, and tangents of the bend, moved to halve their error.
double fitLines(double g, int count, std::array<float, 2 * ByteTemperatureConstants::kMaxLines>& out, float& sign)
{
    constexpr double kToe = 0.04045 * 255;  // the decode's toe, in bytes
    if (!(g > 0 && g < 64) || count < 3 || count > ByteTemperatureConstants::kMaxLines)
        return std::numeric_limits<double>::infinity();
    auto exact = [g](double b) { return 255 * color::linearToSrgb(g * color::srgbToLinear(b / 255)); };
    std::array<double, 256> atByte;
    for (int b = 0; b < 256; ++b)
        atByte[b] = exact(b);
    const double s = g < 1 ? 1 : -1;
    // The bend, in bytes.
    const double lo = g < 1 ? kToe : kToe / g;
    const double hi = g < 1 ? 255 * (1.055 * std::pow(0.0031308 / g, 1 / 2.4) - 0.055) : kToe;
    // Lines in levels per byte, times the sign: the toe's, the inner ones,
    // the power segments'.
    struct Line {
        double slope, intercept;
    };
    const double k = std::pow(g, 1 / 2.4);
    std::array<Line, ByteTemperatureConstants::kMaxLines> lines;
    const int inner = count - 2;
    lines[0] = {s * g, 0};
    lines[count - 1] = {s * k, s * 255 * 0.055 * (k - 1)};
    auto tangent = [&](double t) {
        constexpr double h = 1e-3;
        double slope = (exact(t + h) - exact(t - h)) / (2 * h);
        return Line{s * slope, s * (exact(t) - slope * t)};
    };
    // Outside the bend t is one line, so a line's distance to it is largest
    // at the bend or at 0 and 255: those bytes are enough to judge the lines.
    const int first = std::max(int(std::floor(lo)) - 1, 0), last = std::min(int(std::ceil(hi)) + 1, 255);
    auto worst = [&] {
        double e = 0;
        auto at = [&](int b) {
            double m = -INFINITY;
            for (int i = 0; i < count; ++i)
                m = std::max(m, lines[i].slope * b + lines[i].intercept);
            e = std::max(e, std::abs(s * m - atByte[b]));
        };
        at(0);
        at(255);
        for (int b = first; b <= last; ++b)
            at(b);
        return e;
    };
    // The inner lines from the outer ones and tangents at points on a grid
    // over the bend (tangents can pass the far line where t has a slight
    // opposite kink, so an outer line may serve better), then each moved
    // towards the curve.
    constexpr int kGrid = 16;
    std::array<Line, kGrid + 2> candidates;
    candidates[0] = lines[0];
    candidates[1] = lines[count - 1];
    for (int i = 0; i < kGrid; ++i)
        candidates[i + 2] = tangent(lo + (hi - lo) * (i + 0.5) / kGrid);
    const int n = int(candidates.size());
    double best = INFINITY;
    std::array<Line, 2> chosen{};
    for (int i = 0; i < n; ++i)
        for (int j = inner == 2 ? i : n - 1; j < n; ++j) {
            lines[1] = candidates[i];
            if (inner == 2)
                lines[2] = candidates[j];
            double e = worst();
            if (e < best) {
                best = e;
                chosen = {lines[1], lines[2]};
            }
        }
    const double gap = best;
    const std::array<Line, 2> tangents = chosen;
    for (int p = 0; p <= 8; ++p)
        for (int q = 0; q <= (inner == 2 ? 8 : 0); ++q) {
            lines[1] = {tangents[0].slope, tangents[0].intercept + gap * p / 16};
            if (inner == 2)
                lines[2] = {tangents[1].slope, tangents[1].intercept + gap * q / 16};
            double e = worst();
            if (e < best) {
                best = e;
                chosen = {lines[1], lines[2]};
            }
        }
    lines[1] = chosen[0];
    if (inner == 2)
        lines[2] = chosen[1];
    // The kernels' arithmetic: floats, in 0..1 units, over every byte.
    out.fill(0);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = float(lines[i].slope / 255);
        out[2 * i + 1] = float(lines[i].intercept / 255);
    }
    sign = s < 0 ? -0.0f : 0.0f;
    double e = 0;
    for (int b = 0; b < 256; ++b) {
        float m = -INFINITY;
        for (int i = 0; i < count; ++i)
            m = std::max(m, std::fma(out[2 * i], float(b), out[2 * i + 1]));
        e = std::max(e, std::abs(255 * double(s * m) - atByte[b]));
    }
    return e;
}

} // namespace

// The gains change only when the user moves the temperature slider, and a
// fit costs hundreds of powers, so each thread keeps its last few.
double fitTemperatureLines(double g, int count, std::array<float, 2 * ByteTemperatureConstants::kMaxLines>& out,
                           float& sign)
{
    struct Fit {
        double gain = std::numeric_limits<double>::quiet_NaN();
        int count = 0;
        std::array<float, 2 * ByteTemperatureConstants::kMaxLines> lines{};
        float sign = 0;
        double error = 0;
    };
    constexpr int kKept = 8;
    thread_local std::array<Fit, kKept> kept;
    thread_local int nextSlot = 0;
    for (const Fit& f : kept)
        if (f.gain == g && f.count == count) {
            out = f.lines;
            sign = f.sign;
            return f.error;
        }
    Fit& f = kept[nextSlot];
    nextSlot = (nextSlot + 1) % kKept;
    f.error = fitLines(g, count, f.lines, f.sign);
    f.gain = g;
    f.count = count;
    out = f.lines;
    sign = f.sign;
    return f.error;
}

namespace {

// Bakes the chain constants when the program is the usual chain and its
// values stay where the chain kernels' shortcuts hold.
void compileChain(Program& program, const LutStep* lastLut)
{
    ChainProgram& c = program.chain;
    c = ChainProgram{};
    if (program.overflow)
        return;
    const OpKind order[] = {OpKind::Temperature, OpKind::Vignette, OpKind::Curve, OpKind::Affine, OpKind::Lut};
    constexpr int kKinds = 5;
    int next = 0;
    // The largest magnitude a colour value can have entering each op.
    double bound = 1;
    for (int i = 0; i < program.count; ++i) {
        const Op& op = program.ops[i];
        while (next < kKinds && order[next] != op.kind)
            ++next;
        if (next == kKinds)
            return;  // out of order or repeated
        ++next;
        switch (op.kind) {
        case OpKind::Temperature: {
            // Each channel scaled on its own (the adaptation is diagonal).
            const auto& m = op.temperature.matrix;
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 3; ++j)
                    if (r != j && m[r * 3 + j] != 0)
                        return;
            // Within a tenth of a level of the exact step at every byte,
            // with three lines where they do.
            ByteTemperatureConstants& k = c.temperatureConstants;
            bound = 1;
            for (int count = 3; count <= ByteTemperatureConstants::kMaxLines; ++count) {
                bool fits = true;
                for (int r = 0; r < 3 && fits; ++r)
                    fits = fitTemperatureLines(m[r * 4], count, k.lines[r], k.sign[r]) <= 0.1;
                if (fits) {
                    k.lineCount = count;
                    break;
                }
                if (count == ByteTemperatureConstants::kMaxLines)
                    return;
            }
            for (int r = 0; r < 3; ++r)
                bound = std::max(bound, color::linearToSrgb(m[r * 4]) + 0.01);
            c.temperature = true;
            break;
        }
        case OpKind::Vignette: {
            const VignetteConstants& k = op.vignette;
            if (!std::isfinite(k.centerX) || !std::isfinite(k.centerY) || !std::isfinite(k.scale)
                || !std::isfinite(k.strength) || !std::isfinite(k.offset))
                return;
            c.vignette = true;
            c.vignetteConstants = k;
            break;
        }
        case OpKind::Curve: {
            const CurveConstants& k = op.curve;
            if (!std::isfinite(k.low) || !std::isfinite(k.high))
                return;
            c.curve = true;
            c.curveConstants = k;
            // |y| for x in [low, high], from the powers of x.
            const double x = std::max(std::abs(double(k.low)), std::abs(double(k.high)));
            bound = 0;
            for (int s = 0; s < 4; ++s)
                bound = std::max(bound, std::abs(k.tables[0][s])
                                            + x * (std::abs(k.tables[1][s]) + x * (std::abs(k.tables[2][s]) + x * std::abs(k.tables[3][s]))));
            if (!std::isfinite(bound))
                return;
            break;
        }
        case OpKind::Affine: {
            const AffineConstants& k = op.affine;
            if (!k.keepsAlpha)
                return;
            c.affine = true;
            AffineConstants& out = c.affineConstants;
            out = k;
            // Colours in 0..1, results in output levels, alpha in levels.
            for (int r = 0; r < 3; ++r) {
                double sum = std::abs(k.rows[r][4]) + std::abs(k.rows[r][3]);
                for (int j = 0; j < 3; ++j)
                    sum += std::abs(k.rows[r][j]) * bound;
                // Output levels must convert to 32-bit integers.
                if (!(255 * sum < 0x1p30))
                    return;
                out.rows[r] = {k.rows[r][0] * 255, k.rows[r][1] * 255, k.rows[r][2] * 255, k.rows[r][3],
                               k.rows[r][4] * 255};
                out.opaqueBias[r] = (k.rows[r][3] + k.rows[r][4]) * 255;
            }
            c.outputScale = 1;
            break;
        }
        case OpKind::Lut:
            if (!std::isfinite(op.lut.keep))
                return;
            c.lut = true;
            break;
        }
    }
    if (!c.affine && !(255 * bound < 0x1p30))
        return;
    if (c.lut)
        c.lutConstants = LutConstants::of(*lastLut, 255);
    c.usable = true;
}

} // namespace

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
    const LutStep* lastLut = nullptr;
    for (const auto& step : steps) {
        std::visit(compiler, step);
        if (const auto* lut = std::get_if<LutStep>(&step); lut && lut->lut)
            lastLut = lut;
    }
    compiler.flushAffine();
    compileChain(out, lastLut);
}

float lutStrength(float strength)
{
    return std::isnan(strength) ? 1.0f : std::clamp(strength, 0.0f, 1.0f);
}

LutConstants LutConstants::of(const LutStep& step, float unit)
{
    LutConstants k;
    const ColorLut& table = *step.lut;
    const float strength = lutStrength(step.strength);
    k.threeD = table.kind() == ColorLut::Kind::ThreeD;
    k.size = table.size();
    k.packed = table.packed().data();
    k.planar = table.planar().data();
    k.keep = 1 - strength;
    for (int c = 0; c < 3; ++c) {
        const double low = table.domainMin()[c], span = double(table.domainMax()[c]) - low;
        k.inScale[c] = float((k.size - 1) / (span * unit));
        k.inOffset[c] = float(-low * (k.size - 1) / span);
        if (k.threeD) {
            k.outScale[c] = table.packedScale()[c] * strength * unit;
            k.outOffset[c] = table.packedOffset()[c] * strength * unit;
        } else {
            k.outScale[c] = strength * unit;
            k.outOffset[c] = 0;
        }
    }
    return k;
}

} // namespace imaging
