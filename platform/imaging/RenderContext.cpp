#include "platform/imaging/RenderContext.h"

#include "platform/imaging/Kernels.h"
#include "platform/imaging/Program.h"
#include "platform/imaging/ThreadPool.h"
#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Bands when the hardware renderer spreads a render over the pool: at
// least a few per thread to even out, and on large images bands of about
// kBandPixels, so that a thread held up elsewhere delays the frame by one
// small band only. Claiming a band costs about a microsecond.
constexpr int kBandsPerThread = 8;
constexpr std::int64_t kBandPixels = 64 * 1024;
// Destinations from this size on are written with streaming stores.
constexpr std::size_t kStreamingBytes = 4 << 20;

std::size_t bytesPerPixel(PixelFormat format)
{
    return format == PixelFormat::RGBAF32 ? 16 : 4;
}

// What the kernels read: a grid of pixels whose pixel (0, 0) covers the
// image square at (originX, originY).
struct Source {
    PixelFormat format = PixelFormat::RGBA8;
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    int width = 0, height = 0;
    float originX = 0, originY = 0;

    const std::uint8_t* pixel(int x, int y) const { return base + std::size_t(y) * stride + std::size_t(x) * bytesPerPixel(format); }
    void read(int x, int y, float out[4]) const
    {
        const std::uint8_t* p = pixel(x, y);
        switch (format) {
        case PixelFormat::BGRA8:
            out[0] = p[2] * (1.0f / 255);
            out[1] = p[1] * (1.0f / 255);
            out[2] = p[0] * (1.0f / 255);
            out[3] = p[3] * (1.0f / 255);
            break;
        case PixelFormat::RGBA8:
            for (int c = 0; c < 4; ++c)
                out[c] = p[c] * (1.0f / 255);
            break;
        case PixelFormat::RGBAF32:
            std::memcpy(out, p, 16);
            break;
        }
    }
};

struct Destination {
    PixelFormat format;
    std::uint8_t* base;
    std::size_t stride;
    int width, height;
    int originX, originY;  // image coordinates of pixel (0, 0)
};

// Resampling weights along one axis: output pixel i reads `count` source
// pixels from first[i] with weights[i * taps ...].
struct Axis {
    std::vector<int> first;
    std::vector<float> weights;
    int taps = 0;

    // Output pixels [0, n) at image positions start + i, mapped to source
    // positions by (u - offset) / scale - origin.
    void build(int n, int start, float scale, float offset, float origin, int sourceSize)
    {
        taps = scale < 1 ? int(std::ceil(1 / scale)) + 1 : 2;
        first.assign(std::size_t(n), 0);
        weights.assign(std::size_t(n) * taps, 0.0f);
        for (int i = 0; i < n; ++i)
            tapsFor(start + i, scale, offset, origin, sourceSize, first[i], &weights[std::size_t(i) * taps]);
    }

    // One output pixel's taps: an area average when shrinking, bilinear
    // otherwise; positions past the edges count as the edge pixel.
    void tapsFor(int u, float scale, float offset, float origin, int sourceSize, int& firstTap, float* w) const
    {
        auto clampIndex = [&](long k) { return int(std::clamp<long>(k, 0, sourceSize - 1)); };
        if (scale < 1) {
            double a = (u - offset) / double(scale) - origin, b = (u + 1 - offset) / double(scale) - origin;
            long k0 = long(std::floor(a));
            firstTap = clampIndex(k0);
            double total = b - a;
            for (long k = k0; k < long(std::ceil(b)); ++k) {
                double overlap = std::min<double>(b, k + 1) - std::max<double>(a, k);
                int slot = clampIndex(k) - firstTap;
                if (overlap > 0 && slot < taps)
                    w[slot] += float(overlap / total);
            }
        } else {
            double p = (u + 0.5 - offset) / double(scale) - origin - 0.5;
            long k = long(std::floor(p));
            float f = float(p - double(k));
            firstTap = clampIndex(k);
            int second = clampIndex(k + 1);
            w[0] += 1 - f;
            w[second - firstTap] += f;
        }
    }
};

// The source sampled through an affine transform into float rows.
struct Resampler {
    graphics::AffineTransform toSource;  // image position -> source position
    bool separable = false;
    float scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
    Axis columns;
};

} // namespace

struct RenderContext::Scratch {
    std::vector<std::uint8_t> sourceCopy;
    Resampler resampler;
};

namespace {

thread_local std::vector<float> t_row;

float* rowScratch(int pixels)
{
    if (t_row.size() < std::size_t(pixels) * 4)
        t_row.resize(std::size_t(pixels) * 4);
    return t_row.data();
}

struct Plan {
    Program program;
    Source source;
    bool resample = false;
    graphics::Rect extent;
    std::shared_ptr<FloatPixels> intermediate;  // keeps a pre-rendered source alive
    std::shared_ptr<media::PixelBuffer> sourceBuffer;
    bool streaming = false;
};

Source sourceOf(const Image& image)
{
    Source s;
    switch (image.kind()) {
    case Image::Kind::PixelBufferSource: {
        auto& buffer = *image.pixelBuffer();
        s = {PixelFormat::BGRA8, buffer.baseAddress(), buffer.bytesPerRow(), buffer.width(), buffer.height()};
        break;
    }
    case Image::Kind::BitmapSource: {
        auto& bitmap = *image.bitmap();
        s = {PixelFormat::RGBA8, bitmap.data(), bitmap.bytesPerRow(), bitmap.width(), bitmap.height()};
        break;
    }
    case Image::Kind::FloatSource: {
        auto& pixels = *image.floatPixels();
        s = {PixelFormat::RGBAF32, reinterpret_cast<const std::uint8_t*>(pixels.rgba.data()),
             std::size_t(pixels.width) * 16, pixels.width, pixels.height};
        break;
    }
    default:
        break;
    }
    return s;
}

} // namespace

std::unique_ptr<RenderContext> RenderContext::create(RenderOptions options)
{
    return std::unique_ptr<RenderContext>(new RenderContext(options));
}

RenderContext::RenderContext(RenderOptions options) : m_options(options), m_scratch(std::make_unique<Scratch>())
{
    setOutputImageMaximumSize(options.outputImageMaximumSize);
}

RenderContext::~RenderContext() = default;

graphics::Size RenderContext::outputImageMaximumSize() const
{
    return m_maximumSize.load();
}

void RenderContext::setOutputImageMaximumSize(graphics::Size size)
{
    // Not-a-number and negative sides allow nothing; the ceiling keeps the
    // pixel counts in range of int.
    auto whole = [](float side) { return side >= 1 ? std::floor(std::min(side, 1e9f)) : 0.0f; };
    m_maximumSize = graphics::Size{whole(size.width), whole(size.height)};
}

bool RenderContext::fitsLimit(int width, int height) const
{
    graphics::Size limit = outputImageMaximumSize();
    return float(width) <= limit.width && float(height) <= limit.height;
}

namespace {

void fillClear(const Destination& dst, int row, int from, int to)
{
    if (to > from)
        std::memset(dst.base + std::size_t(row) * dst.stride + std::size_t(from) * bytesPerPixel(dst.format), 0,
                    std::size_t(to - from) * bytesPerPixel(dst.format));
}

// One output row: the pixels inside the extent through the program, the
// rest transparent.
void renderRow(const Plan& plan, const Resampler& resampler, const Destination& dst, int row)
{
    const auto& e = plan.extent;
    float y = float(dst.originY + row) + 0.5f;
    // A pixel is drawn when its square overlaps the extent.
    int c0 = std::clamp(int(std::floor(e.x - dst.originX)), 0, dst.width);
    int c1 = std::clamp(int(std::ceil(e.maxX() - dst.originX)), c0, dst.width);
    bool rowInside = float(dst.originY + row) < e.maxY() && float(dst.originY + row + 1) > e.y;
    if (!rowInside || c1 == c0) {
        fillClear(dst, row, 0, dst.width);
        return;
    }
    fillClear(dst, row, 0, c0);
    fillClear(dst, row, c1, dst.width);

    const Source& src = plan.source;
    RowArgs args;
    args.destination = dst.base + std::size_t(row) * dst.stride + std::size_t(c0) * bytesPerPixel(dst.format);
    args.destinationFormat = dst.format;
    args.count = c1 - c0;
    args.firstX = float(dst.originX + c0) + 0.5f;
    args.y = y;
    args.program = &plan.program;
    args.streaming = plan.streaming;

    if (!plan.resample) {
        int sy = std::clamp(int(std::floor(y - src.originY)), 0, src.height - 1);
        int sx = int(std::lround(dst.originX + c0 - src.originX));
        args.source = src.pixel(sx, sy);
        args.sourceFormat = src.format;
        runRow(args);
        return;
    }

    float* out = rowScratch(args.count);
    std::fill(out, out + std::size_t(args.count) * 4, 0.0f);
    if (resampler.separable) {
        Axis rows;
        rows.taps = resampler.scaleY < 1 ? int(std::ceil(1 / resampler.scaleY)) + 1 : 2;
        std::array<float, 64> small{};
        std::vector<float> large;
        float* vw = small.data();
        if (rows.taps > int(small.size())) {
            large.assign(std::size_t(rows.taps), 0.0f);
            vw = large.data();
        }
        int firstRow = 0;
        rows.tapsFor(dst.originY + row, resampler.scaleY, resampler.offsetY, src.originY, src.height, firstRow, vw);
        const Axis& cols = resampler.columns;
        for (int v = 0; v < rows.taps; ++v) {
            if (vw[v] == 0)
                continue;
            int sy = firstRow + v;
            for (int i = 0; i < args.count; ++i) {
                int col = c0 + i;
                const float* hw = &cols.weights[std::size_t(col) * cols.taps];
                float* o = out + std::size_t(i) * 4;
                for (int t = 0; t < cols.taps; ++t) {
                    if (hw[t] == 0)
                        continue;
                    float px[4];
                    src.read(cols.first[col] + t, sy, px);
                    float w = vw[v] * hw[t];
                    for (int c = 0; c < 4; ++c)
                        o[c] += w * px[c];
                }
            }
        }
    } else {
        // Any other affine map: bilinear at the mapped pixel centre; points
        // that fall outside the source stay transparent.
        for (int i = 0; i < args.count; ++i) {
            auto p = resampler.toSource.apply({float(dst.originX + c0 + i) + 0.5f, y});
            float u = p.x - src.originX - 0.5f, v = p.y - src.originY - 0.5f;
            if (u < -1 || v < -1 || u > src.width || v > src.height)
                continue;
            int x0 = int(std::floor(u)), y0 = int(std::floor(v));
            float fx = u - x0, fy = v - y0;
            float* o = out + std::size_t(i) * 4;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
                    float px[4];
                    src.read(std::clamp(x0 + dx, 0, src.width - 1), std::clamp(y0 + dy, 0, src.height - 1), px);
                    for (int c = 0; c < 4; ++c)
                        o[c] += w * px[c];
                }
        }
    }
    args.source = out;
    args.sourceFormat = PixelFormat::RGBAF32;
    runRow(args);
}

// Turns the recipe into a plan: up to Program::kMaxOps steps over one
// source, read directly or through one (composed) transform. Anything deeper
// (steps below a transform, longer chains) is rendered first into float
// pixels that become the source.
bool makePlan(RenderContext& context, const ImageRef& image, Plan& plan, Resampler& resampler)
{
    std::array<const PixelStep*, Program::kMaxOps> stepRefs{};
    int stepCount = 0;
    const Image* node = image.get();
    while (node->kind() == Image::Kind::Step && stepCount < Program::kMaxOps) {
        stepRefs[stepCount++] = node->step();
        node = node->input().get();
    }
    std::array<PixelStep, Program::kMaxOps> steps;
    for (int i = 0; i < stepCount; ++i)
        steps[i] = *stepRefs[stepCount - 1 - i];
    Program::compile(std::span(steps.data(), std::size_t(stepCount)), plan.program);
    plan.extent = image->extent();

    graphics::AffineTransform total;
    bool transformed = false;
    while (node->kind() == Image::Kind::Transform) {
        total = total.after(node->transform());
        transformed = true;
        node = node->input().get();
    }
    if (node->kind() == Image::Kind::Step || node->kind() == Image::Kind::Transform) {
        auto r = node->extent();
        plan.intermediate = context.createFloatImage(node->shared_from_this(), r);
        if (!plan.intermediate)
            return false;
        plan.source = {PixelFormat::RGBAF32, reinterpret_cast<const std::uint8_t*>(plan.intermediate->rgba.data()),
                       std::size_t(plan.intermediate->width) * 16, plan.intermediate->width,
                       plan.intermediate->height, std::round(r.x), std::round(r.y)};
    } else {
        plan.source = sourceOf(*node);
        if (node->kind() == Image::Kind::PixelBufferSource)
            plan.sourceBuffer = node->pixelBuffer();
    }
    if (plan.source.width <= 0 || plan.source.height <= 0 || !plan.source.base)
        return false;

    plan.resample = transformed && !total.isIdentity();
    if (plan.resample) {
        resampler.toSource = total.inverted();
        resampler.separable = total.b == 0 && total.c == 0 && total.a > 0 && total.d > 0;
        resampler.scaleX = total.a;
        resampler.scaleY = total.d;
        resampler.offsetX = total.tx;
        resampler.offsetY = total.ty;
    }
    return true;
}

void execute(const Plan& plan, const Resampler& resampler, const Destination& dst, bool useThreads)
{
    if (!useThreads) {
        for (int row = 0; row < dst.height; ++row)
            renderRow(plan, resampler, dst, row);
        storeFence();
        return;
    }
    auto& pool = ThreadPool::shared();
    std::int64_t bySize = std::int64_t(dst.width) * dst.height / kBandPixels;
    int bands = int(std::min<std::int64_t>(dst.height, std::max<std::int64_t>(pool.concurrency() * kBandsPerThread, bySize)));
    pool.parallelFor(bands, [&](int band) {
        int from = int(std::int64_t(dst.height) * band / bands);
        int to = int(std::int64_t(dst.height) * (band + 1) / bands);
        for (int row = from; row < to; ++row)
            renderRow(plan, resampler, dst, row);
        storeFence();
    });
}

// Renders into dst; returns false when there is nothing to render.
bool renderInto(RenderContext& context, RenderContext::Scratch& scratch, const ImageRef& image,
                const Destination& dst, bool useThreads)
{
    if (!image || dst.width <= 0 || dst.height <= 0)
        return false;
    Plan plan;
    Resampler& resampler = scratch.resampler;
    if (!makePlan(context, image, plan, resampler))
        return false;

    // Rendering a frame into its own buffer: fine in place when every output
    // pixel reads only the source pixel it replaces; otherwise read from a
    // copy so no band sees pixels another band already wrote.
    const std::uint8_t* srcBegin = plan.source.base;
    const std::uint8_t* srcEnd = srcBegin + plan.source.stride * std::size_t(plan.source.height);
    const std::uint8_t* dstBegin = dst.base;
    const std::uint8_t* dstEnd = dst.base + dst.stride * std::size_t(dst.height);
    bool overlaps = srcBegin < dstEnd && dstBegin < srcEnd;
    bool samePositions = !plan.resample && plan.source.format == dst.format && plan.source.base == dst.base
        && plan.source.stride == dst.stride && plan.source.originX == float(dst.originX)
        && plan.source.originY == float(dst.originY);
    if (overlaps && !samePositions) {
        std::size_t size = std::size_t(srcEnd - srcBegin);
        if (scratch.sourceCopy.size() < size)
            scratch.sourceCopy.resize(size);
        std::memcpy(scratch.sourceCopy.data(), srcBegin, size);
        plan.source.base = scratch.sourceCopy.data();
    }
    // A large destination apart from the source goes straight to memory:
    // it would not stay in the caches anyway, and writing past them saves
    // reading each line in first.
    plan.streaming = !overlaps && dst.stride * std::size_t(dst.height) >= kStreamingBytes;
    if (plan.resample && resampler.separable)
        resampler.columns.build(dst.width, dst.originX, resampler.scaleX, resampler.offsetX, plan.source.originX,
                                plan.source.width);
    execute(plan, resampler, dst, useThreads);
    return true;
}

int pixelsFor(float length)
{
    return std::isfinite(length) && length > 0 ? int(std::lround(std::min(length, 1e9f))) : 0;
}

} // namespace

bool RenderContext::render(const ImageRef& image, media::PixelBuffer& buffer, graphics::Rect bounds)
{
    std::lock_guard lock(m_mutex);
    Destination dst{PixelFormat::BGRA8,
                    buffer.baseAddress(),
                    buffer.bytesPerRow(),
                    std::min(pixelsFor(bounds.width), buffer.width()),
                    std::min(pixelsFor(bounds.height), buffer.height()),
                    int(std::lround(bounds.x)),
                    int(std::lround(bounds.y))};
    if (!fitsLimit(dst.width, dst.height))
        return false;
    return renderInto(*this, *m_scratch, image, dst, !m_options.softwareRenderer);
}

std::shared_ptr<graphics::Bitmap> RenderContext::createImage(const ImageRef& image, graphics::Rect rect)
{
    int w = pixelsFor(rect.width), h = pixelsFor(rect.height);
    if (!image || w == 0 || h == 0 || !fitsLimit(w, h))
        return nullptr;
    auto bitmap = graphics::Bitmap::make(w, h);
    std::lock_guard lock(m_mutex);
    Destination dst{PixelFormat::RGBA8, bitmap->data(), bitmap->bytesPerRow(), w, h,
                    int(std::lround(rect.x)), int(std::lround(rect.y))};
    if (!renderInto(*this, *m_scratch, image, dst, !m_options.softwareRenderer))
        return nullptr;
    return bitmap;
}

std::shared_ptr<FloatPixels> RenderContext::createFloatImage(const ImageRef& image, graphics::Rect rect)
{
    int w = pixelsFor(rect.width), h = pixelsFor(rect.height);
    if (!image || w == 0 || h == 0 || !fitsLimit(w, h))
        return nullptr;
    auto pixels = std::make_shared<FloatPixels>();
    pixels->width = w;
    pixels->height = h;
    pixels->rgba.assign(std::size_t(w) * h * 4, 0.0f);
    // Intermediate images of a render reach here with the lock already held
    // and use scratch of their own.
    Scratch scratch;
    Destination dst{PixelFormat::RGBAF32, reinterpret_cast<std::uint8_t*>(pixels->rgba.data()),
                    std::size_t(w) * 16, w, h, int(std::lround(rect.x)), int(std::lround(rect.y))};
    if (!renderInto(*this, scratch, image, dst, !m_options.softwareRenderer))
        return nullptr;
    return pixels;
}

} // namespace imaging
