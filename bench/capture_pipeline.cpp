// Runs the live capture path with the built-in test camera at 30 frames a
// second and every effect on, and reports per frame size: the rate of frames
// handed to the display, frames dropped because the preview slot was taken
// or because the capture queue was still busy (late), the time from a
// frame's arrival at the camera output to its hand-off on the main thread,
// and CPU time per frame.
//
//   capture_pipeline [--seconds N] [--no-effects]
//
// --no-effects runs the same path with neutral settings, to show what the
// camera and the hand-off cost by themselves.

#include "settings/AppServices.h"
#include "bench/BenchSupport.h"
#include "capture/VideoProcessor.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/RunLoop.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::setActiveEffects;
using bench::monotonicSeconds;
using bench::percentile;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class Display : public VideoProcessorDelegate {
public:
    VideoProcessor* engine = nullptr;
    std::vector<double> handoffMs;

    void pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>&) override
    {
        handoffMs.push_back((monotonicSeconds() - engine->presentationTimeOfDisplayedFrame()) * 1000);
    }
    void startSaving() override {}
    void completeSaving() override {}
    void captureCompleted(std::shared_ptr<media::PixelBuffer>, std::shared_ptr<const plist::Dictionary>) override {}
    void frontDeviceChanged() override {}
    void flashModeChanged() override {}
    void expModeChanged() override {}
};

std::string runCase(SettingsTree& settings, const ApplicationState& state, camera::Preset preset, double seconds)
{
    Display display;
    DeviceProfile device;
    VideoProcessor engine(settings, device, state);
    display.engine = &engine;
    engine.setDelegate(&display);
    engine.setupAndStartCaptureSession();
    engine.captureSession()->setSessionPreset(preset);
    camera::FrameSize size = engine.captureSession()->activeFormat().live;

    auto& loop = foundation::RunLoop::main();
    engine.resumeCaptureSession();
    // Let the pipeline settle before measuring.
    for (double end = monotonicSeconds() + 1.0; monotonicSeconds() < end;)
        loop.runOnce(0.002);
    engine.videoOut()->resetStatistics();
    display.handoffMs.clear();
    std::uint64_t refusedBefore = engine.framesRefusedByPreviewQueue();

    double cpuStart = cpuSeconds();
    double start = monotonicSeconds();
    while (monotonicSeconds() - start < seconds)
        loop.runOnce(0.002);
    double elapsed = monotonicSeconds() - start;
    double cpu = cpuSeconds() - cpuStart;
    engine.pauseCaptureSession();
    loop.runUntilIdle();

    auto stats = engine.videoOut()->statistics();
    std::uint64_t delivered = display.handoffMs.size();
    std::uint64_t droppedSlot = engine.framesRefusedByPreviewQueue() - refusedBefore;
    double fps = double(delivered) / elapsed;
    std::printf("  %dx%d: camera %.1f fps (%llu frames), processed %llu, cpu %.2f ms per frame (%.0f%% of one core)\n",
                size.width, size.height, double(stats.arrived) / elapsed, (unsigned long long)stats.arrived,
                (unsigned long long)stats.delivered, delivered ? cpu * 1000 / double(delivered) : 0.0,
                cpu / elapsed * 100);
    char line[256];
    std::snprintf(line, sizeof line,
                  "capture %dx%d fps=%.1f delivered=%llu dropped_slot=%llu dropped_late=%llu handoff_p50_ms=%.2f "
                  "handoff_p99_ms=%.2f",
                  size.width, size.height, fps, (unsigned long long)delivered, (unsigned long long)droppedSlot,
                  (unsigned long long)stats.droppedLate, percentile(display.handoffMs, 0.5),
                  percentile(display.handoffMs, 0.99));
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    bool effectsOn = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(0.5, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--no-effects") == 0)
            effectsOn = false;
    }
    foundation::RunLoop::main();
    camera::setDeviceSelection("test");
    SettingsTree settings;
    ApplicationState state;
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    if (!root) {
        std::fprintf(stderr, "capture_pipeline: cannot read the default settings\n");
        return 1;
    }
    settings.reset(root);
    if (effectsOn)
        setActiveEffects(settings);
    state.isActive = true;
    state.lifecycle = Lifecycle::Active;

    std::vector<std::string> lines;
    for (camera::Preset preset : {camera::Preset::High, camera::Preset::Hd1920x1080})
        lines.push_back(runCase(settings, state, preset, seconds));
    for (const auto& line : lines)
        std::puts(line.c_str());
    return 0;
}
