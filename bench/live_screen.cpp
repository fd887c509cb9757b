// Runs the app's live screen on an offscreen window with the built-in test
// camera at 1280x720 and 1920x1080, 30 frames a second, every effect on,
// and reports per frame size: frames shown per second against the camera's
// rate, frames that never reached the screen, the time from a frame's
// arrival at the camera output until the composited screen holding it is
// finished (median and 99th percentile), and the main thread's time per
// shown frame (viewfinder draw plus composite).
//
//   live_screen [--seconds N]

#include "app/AppDelegate.h"
#include "bench/BenchSupport.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::setActiveEffects;
using bench::monotonicSeconds;
using bench::percentile;

// Sits between the engine and the screen controller: passes every frame on
// unchanged, then composites the screen at once and times it all.
class MeasuringDelegate : public VideoProcessorDelegate {
public:
    MeasuringDelegate(ViewController& controller, ui::Window& window) : m_controller(controller), m_window(window) {}

    void pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& pixelBuffer) override
    {
        const double arrived = m_controller.videoProcessor()->presentationTimeOfDisplayedFrame();
        const double start = monotonicSeconds();
        const std::uint64_t presentsBefore = m_controller.finderView()->layer().presentCount();
        m_controller.pixelBufferReadyForDisplay(pixelBuffer);
        if (m_controller.finderView()->layer().presentCount() == presentsBefore)
            return;
        glFinish();
        const double drawn = monotonicSeconds();
        m_window.display();
        glFinish();
        const double end = monotonicSeconds();
        if (!measuring)
            return;
        latencyMs.push_back((end - arrived) * 1000);
        mainThreadMs.push_back((end - start) * 1000);
        drawMs.push_back((drawn - start) * 1000);
    }
    void startSaving() override { m_controller.startSaving(); }
    void completeSaving() override { m_controller.completeSaving(); }
    void captureCompleted(const plist::Data& jpeg, std::shared_ptr<const plist::Dictionary> exif) override
    {
        m_controller.captureCompleted(jpeg, std::move(exif));
    }
    void frontDeviceChanged() override { m_controller.frontDeviceChanged(); }
    void flashModeChanged() override { m_controller.flashModeChanged(); }
    void expModeChanged() override { m_controller.expModeChanged(); }

    bool measuring = false;
    std::vector<double> latencyMs;
    std::vector<double> mainThreadMs;
    std::vector<double> drawMs;

private:
    ViewController& m_controller;
    ui::Window& m_window;
};

void runFor(double seconds)
{
    auto& loop = foundation::RunLoop::main();
    for (double end = monotonicSeconds() + seconds; monotonicSeconds() < end;)
        loop.runOnce(0.002);
}

std::string runCase(AppDelegate& app, camera::Preset preset, double seconds)
{
    ViewController& controller = *app.viewController();
    VideoProcessor& engine = *controller.videoProcessor();
    MeasuringDelegate measuring(controller, *app.window());
    engine.setDelegate(&measuring);

    engine.pauseCaptureSession();
    engine.captureSession()->setSessionPreset(preset);
    const camera::FrameSize size = engine.captureSession()->activeFormat().live;
    engine.resumeCaptureSession();
    // Let the pipeline and the launch fade settle before measuring.
    runFor(1.0);

    engine.videoOut()->resetStatistics();
    measuring.measuring = true;
    const double start = monotonicSeconds();
    runFor(seconds);
    const double elapsed = monotonicSeconds() - start;
    measuring.measuring = false;
    const auto stats = engine.videoOut()->statistics();
    engine.setDelegate(&controller);

    const auto shown = std::uint64_t(measuring.latencyMs.size());
    const std::uint64_t dropped = stats.arrived > shown ? stats.arrived - shown : 0;
    std::printf("  %dx%d: camera %.1f fps (%llu frames), shown %llu, main thread %.2f ms per frame (p99 %.2f), "
                "of which viewfinder draw %.2f ms\n",
                size.width, size.height, double(stats.arrived) / elapsed, (unsigned long long)stats.arrived,
                (unsigned long long)shown, percentile(measuring.mainThreadMs, 0.5),
                percentile(measuring.mainThreadMs, 0.99), percentile(measuring.drawMs, 0.5));
    char line[256];
    std::snprintf(line, sizeof line,
                  "screen %dx%d shown_fps=%.1f source_fps=%.1f dropped=%llu latency_p50_ms=%.2f latency_p99_ms=%.2f",
                  size.width, size.height, double(shown) / elapsed, double(stats.arrived) / elapsed,
                  (unsigned long long)dropped, percentile(measuring.latencyMs, 0.5),
                  percentile(measuring.latencyMs, 0.99));
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(0.5, std::atof(argv[i + 1]));
    }
    foundation::RunLoop::main();
    foundation::Bundle::setMainPath(TONALIX_BUNDLE_DIR);
    camera::setDeviceSelection("test");
    // A Documents folder of its own, so the user's settings stay untouched.
    char pattern[] = "/tmp/tonalix-bench-XXXXXX";
    const std::string documents = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", documents.c_str(), 1);

    auto app = std::make_unique<AppDelegate>();
    auto& application = ui::Application::shared();
    application.setDelegate(app.get());
    app->didFinishLaunching();
    if (!app->viewController()->finderView()) {
        std::fprintf(stderr, "live_screen: no GL context\n");
        return 1;
    }
    setActiveEffects(app->settingsDictionary());
    application.setState(ui::ApplicationState::Active);
    app->didBecomeActive();

    const media::TextureCapabilities caps = media::queryTextureCapabilities();
    std::printf("live screen, every effect on, %.0f s per case; frame upload: %s, %s rows, dma-buf import %s\n",
                seconds, caps.bgraUpload ? "BGRA as stored" : "swizzled to RGBA",
                caps.unpackRowLength ? "strided" : "repacked", caps.dmaBufImport ? "offered" : "not offered");
    std::vector<std::string> lines;
    for (camera::Preset preset : {camera::Preset::High, camera::Preset::Hd1920x1080})
        lines.push_back(runCase(*app, preset, seconds));
    for (const auto& line : lines)
        std::puts(line.c_str());

    app->willResignActive();
    app.reset();
    application.setDelegate(nullptr);
    std::system(("rm -rf '" + documents + "'").c_str());
    return 0;
}
