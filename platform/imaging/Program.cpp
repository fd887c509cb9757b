#include "platform/imaging/Program.h"

#include "platform/imaging/ColorScience.h"
#include "platform/imaging/Reference.h"
#include "platform/imaging/ToneCurve.h"

#include <cmath>
#include <limits>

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

// Least-squares fit of a polynomial of `terms` coefficients to f on
// [a, b], in the variable x - center, at Chebyshev points. Returns the
// coefficients highest power first.
template <int Terms, class F>
std::array<float, Terms> fit(F f, double a, double b, double center)
{
    constexpr int kPoints = 64;
    double normal[Terms][Terms + 1] = {};
    for (int k = 0; k < kPoints; ++k) {
        double x = 0.5 * (a + b) + 0.5 * (b - a) * std::cos(M_PI * (k + 0.5) / kPoints);
        double t = x - center, y = f(x);
        double powers[Terms];
        powers[0] = 1;
        for (int i = 1; i < Terms; ++i)
            powers[i] = powers[i - 1] * t;
        for (int i = 0; i < Terms; ++i) {
            for (int j = 0; j < Terms; ++j)
                normal[i][j] += powers[i] * powers[j];
            normal[i][Terms] += powers[i] * y;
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
    std::array<float, Terms> horner;
    for (int i = 0; i < Terms; ++i)
        horner[Terms - 1 - i] = float(normal[i][Terms] / normal[i][i]);
    return horner;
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
    for (const auto& step : steps)
        std::visit(compiler, step);
    compiler.flushAffine();
}

} // namespace imaging
