// How far the fused effect chain is from the memory-bandwidth limit.
//
// Frames are taken the way the camera delivers them: each iteration takes
// the next frame of a ring larger than the last-level cache and renders (or
// copies) it into the next buffer of a second ring. The figure is the
// median over the iterations. All five steps of the chain are active, and
// for the six-step lines a 33-point colour table too. The one-thread figures
// run on one core throughout.
//
// Arguments, for profiling: --without STEP (temperature, vignette, curve,
// controls or look; repeatable) leaves a step out, --one-thread runs only the
// one-thread 1080p lines, --table-size N sets the colour table's points a
// side (2 to 65, 33 unless told).

#include "settings/SettingsTree.h"
#include "effects/EffectParameters.h"
#include "bench/BenchSupport.h"
#include "effects/EffectChain.h"
#include "platform/imaging/ColorLut.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/imaging/Kernels.h"
#include "platform/imaging/RenderContext.h"
#include "platform/imaging/ThreadPool.h"
#include "platform/media/PixelBuffer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::setActiveEffects;

using Buffers = std::vector<std::shared_ptr<media::PixelBuffer>>;

Buffers makeRing(int count, int width, int height, bool noise)
{
    Buffers ring;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        auto buffer = media::PixelBuffer::create(width, height);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(buffer->row(y));
            for (int x = 0; x < width; ++x)
                row[x] = noise ? (random() | 0xFF000000u) : 0;
        }
        ring.push_back(std::move(buffer));
    }
    return ring;
}

template <class F>
double timeMs(F&& body)
{
    double start = bench::monotonicSeconds();
    body();
    return (bench::monotonicSeconds() - start) * 1000;
}

void copyFrame(const media::PixelBuffer& from, media::PixelBuffer& to, bool threads)
{
    std::size_t bytes = from.bytesPerRow() * std::size_t(from.height());
    if (!threads) {
        std::memcpy(to.baseAddress(), from.baseAddress(), bytes);
        return;
    }
    auto& pool = imaging::ThreadPool::shared();
    int bands = std::min(from.height(), pool.concurrency() * 4);
    pool.parallelFor(bands, [&](int band) {
        int y0 = from.height() * band / bands, y1 = from.height() * (band + 1) / bands;
        std::memcpy(to.row(y0), from.row(y0), from.bytesPerRow() * std::size_t(y1 - y0));
    });
}

// Keeps the calling thread on the core it runs on for the one-thread
// figures: a move to another core mid-render loses that core's caches, and
// the scheduler here moves an idle-looking single thread often. The chain
// and the copy are timed the same way.
class PinnedToThisCore {
public:
    PinnedToThisCore()
    {
        int cpu = sched_getcpu();
        if (cpu < 0 || pthread_getaffinity_np(pthread_self(), sizeof m_previous, &m_previous) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~PinnedToThisCore()
    {
        if (m_pinned)
            pthread_setaffinity_np(pthread_self(), sizeof m_previous, &m_previous);
    }
    PinnedToThisCore(const PinnedToThisCore&) = delete;
    PinnedToThisCore& operator=(const PinnedToThisCore&) = delete;

private:
    cpu_set_t m_previous{};
    bool m_pinned = false;
};

struct Result {
    int width, height, threads, steps;
    double chainMs, memcpyMs;
};

// A smooth twist of every colour, as a graded look would be.
effects::UserLook tableLook(int size)
{
    return {*imaging::ColorLut::make(imaging::ColorLut::Kind::ThreeD, size, bench::twistTable(size)), 1.0f};
}

Result run(const effects::EffectParameters& parameters, int width, int height, int ringSize, int iterations, bool threads,
           const effects::EffectOptions& options = {})
{
    auto sources = makeRing(ringSize, width, height, true);
    auto targets = makeRing(ringSize, width, height, false);
    auto context = imaging::RenderContext::create({.softwareRenderer = !threads});
    graphics::Rect bounds{0, 0, float(width), float(height)};
    std::optional<PinnedToThisCore> pinned;
    if (!threads)
        pinned.emplace();
    // The chain and the copy take turns, so that both see the same state
    // of a machine whose speed drifts; the first two rounds warm the pool
    // and the pages.
    std::vector<double> chain, copy;
    for (int i = 0; i < iterations + 2; ++i) {
        auto& source = sources[i % ringSize];
        auto& target = targets[(i + 1) % ringSize];
        double chainMs = timeMs([&] {
            source->lockBaseAddress();
            target->lockBaseAddress();
            auto image = effects::applyEffect(imaging::Image::fromPixelBuffer(source), parameters, options);
            context->render(image, *target, bounds);
            target->unlockBaseAddress();
            source->unlockBaseAddress();
        });
        auto& copySource = sources[(i + ringSize / 2) % ringSize];
        auto& copyTarget = targets[(i + ringSize / 2 + 1) % ringSize];
        double copyMs = timeMs([&] { copyFrame(*copySource, *copyTarget, threads); });
        if (i >= 2) {
            chain.push_back(chainMs);
            copy.push_back(copyMs);
        }
    }
    return {width, height, threads ? imaging::ThreadPool::shared().concurrency() : 1, options.look ? 6 : 5,
            bench::percentile(chain, 0.5), bench::percentile(copy, 0.5)};
}

} // namespace

// Leaves the named step out of the parameters; false for an unknown name.
bool leaveOut(effects::EffectParameters& p, const std::string& step)
{
    const effects::EffectParameters neutral;
    if (step == "temperature") {
        p.temperature = neutral.temperature;
        p.tint = neutral.tint;
    } else if (step == "vignette") {
        p.vignetteIntensity = neutral.vignetteIntensity;
    } else if (step == "curve") {
        p.curve = neutral.curve;
    } else if (step == "controls") {
        p.saturation = neutral.saturation;
        p.brightness = neutral.brightness;
        p.contrast = neutral.contrast;
    } else if (step == "look") {
        p.look.reset();
    } else {
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    if (!root) {
        std::fprintf(stderr, "effect_chain: cannot read the default Settings.plist\n");
        return 1;
    }
    SettingsTree settings(root);
    setActiveEffects(settings);
    auto parameters = effects::EffectParameters::fromSettings(settings);
    bool oneThread = false;
    int tableSize = 33;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--one-thread") {
            oneThread = true;
        } else if (arg == "--table-size" && i + 1 < argc) {
            tableSize = std::atoi(argv[++i]);
        } else if (arg == "--without" && i + 1 < argc && leaveOut(parameters, argv[i + 1])) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: effect_chain [--one-thread] [--table-size N] [--without temperature|vignette|curve|controls|look]...\n");
            return 2;
        }
    }

    std::printf("kernels: %s, %d threads\n", imaging::kernelTargetName(), imaging::ThreadPool::shared().concurrency());
    effects::EffectOptions withTable;
    if (tableSize < imaging::ColorLut::kMinSize || tableSize > imaging::ColorLut::kMax3DSize) {
        std::fprintf(stderr, "effect_chain: --table-size takes 2 to 65\n");
        return 2;
    }
    withTable.look = tableLook(tableSize);
    std::vector<Result> results;
    if (oneThread) {
        results = {run(parameters, 1920, 1080, 8, 200, false), run(parameters, 1920, 1080, 8, 200, false, withTable)};
    } else {
        results = {
            run(parameters, 1920, 1080, 8, 200, false),
            run(parameters, 1920, 1080, 8, 200, true),
            run(parameters, 1920, 1080, 8, 200, false, withTable),
            run(parameters, 1920, 1080, 8, 200, true, withTable),
            run(parameters, 4032, 3024, 3, 9, false),
            run(parameters, 4032, 3024, 3, 30, true),
        };
    }
    for (const auto& r : results)
        std::printf("chain %dx%d steps=%d threads=%d chain_ms=%.3f memcpy_ms=%.3f ratio=%.2f\n", r.width, r.height,
                    r.steps, r.threads, r.chainMs, r.memcpyMs, r.chainMs / r.memcpyMs);
    return 0;
}
