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

} // namespace

void Program::compile(std::span<const PixelStep> steps, Program& out)
{
    out.count = 0;
    out.overflow = false;
    Compiler compiler{out};
    for (const auto& step : steps)
        std::visit(compiler, step);
    compiler.flushAffine();
}

} // namespace imaging
