// What the live histogram costs on the capture queue: the sampled count of
// one processed 1080p frame, on one core, the median over a ring of frames
// larger than the last-level cache (as the camera's frames arrive), beside
// the count of every pixel for comparison. The live bound is 0.3 ms.

#include "bench/BenchSupport.h"
#include "effects/Histogram.h"
#include "platform/media/PixelBuffer.h"

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRing = 8, kIterations = 400;
constexpr double kBoundMs = 0.3;

double medianMs(const std::vector<std::shared_ptr<media::PixelBuffer>>& ring, std::size_t maxSamples,
                std::uint32_t& samples)
{
    std::vector<double> times;
    for (int i = 0; i < kIterations + 4; ++i) {
        const media::PixelBuffer& frame = *ring[std::size_t(i % kRing)];
        const double start = bench::monotonicSeconds();
        const effects::Histogram h = effects::histogramOf(frame.baseAddress(), frame.width(), frame.height(),
                                                          frame.bytesPerRow(), effects::PixelOrder::BGRA, maxSamples);
        const double ms = (bench::monotonicSeconds() - start) * 1000;
        samples = h.samples;
        if (i >= 4)
            times.push_back(ms);
    }
    return bench::percentile(times, 0.5);
}

} // namespace

int main()
{
    std::vector<std::shared_ptr<media::PixelBuffer>> ring;
    std::mt19937 random(5);
    for (int i = 0; i < kRing; ++i) {
        auto frame = media::PixelBuffer::create(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(frame->row(y));
            for (int x = 0; x < kWidth; ++x)
                row[x] = random() | 0xFF000000u;
        }
        ring.push_back(std::move(frame));
    }
    std::uint32_t sampled = 0, whole = 0;
    const double liveMs = medianMs(ring, effects::kLiveHistogramSamples, sampled);
    const double wholeMs = medianMs(ring, std::size_t(kWidth) * kHeight, whole);
    std::printf("histogram %dx%d threads=1 samples=%u ms=%.3f bound_ms=%.1f %s\n", kWidth, kHeight, sampled, liveMs,
                kBoundMs, liveMs <= kBoundMs ? "within" : "OVER");
    std::printf("histogram %dx%d threads=1 every pixel samples=%u ms=%.3f\n", kWidth, kHeight, whole, wholeMs);
    return 0;
}
