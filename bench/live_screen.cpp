// Runs the app's live screen on an offscreen window with the built-in test
// camera at 640x480 (the app's own photo preset), 1280x720 and 1920x1080,
// 30 frames a second, every effect on, the first-run help already seen,
// and reports per frame size: frames
// shown per second against the camera's rate, frames that never reached the
// screen, the time from a frame's arrival at the camera output until the
// composited screen holding it is finished (median and 99th percentile), the
// main thread's time per shown frame (viewfinder draw plus composite), and
// the whole process's CPU time per shown frame, with its split by thread
// (the GL driver's threads, the capture queue, the renderer's pool, ...).
//
//   live_screen [--seconds N] [--look-size N]
//
// --look-size N adds the user's colour table (a smooth N-point .cube in a
// looks folder of the bench's own) as the chain's sixth step.

#include "app/AppDelegate.h"
#include "bench/BenchApp.h"
#include "bench/BenchSupport.h"
#include "effects/LookLibrary.h"
#include "platform/imaging/ColorLut.h"
#include "platform/imaging/LutFile.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"

#include <GLES2/gl2.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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
    void captureCompleted(std::shared_ptr<media::PixelBuffer> still, std::shared_ptr<const plist::Dictionary> exif) override
    {
        m_controller.captureCompleted(std::move(still), std::move(exif));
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

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the process's threads so far, summed by thread name with
// any trailing number dropped ("llvmpipe-3" counts as "llvmpipe-").
std::map<std::string, double> cpuSecondsByThreadName()
{
    std::map<std::string, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return byName;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())))
            name.pop_back();
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        // The fields after the parenthesised name: state is field 3, user
        // and system time are fields 14 and 15.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14)
                ticks += std::atof(field.c_str());
        }
        byName[name] += ticks / tick;
    }
    closedir(tasks);
    return byName;
}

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
    const auto threadsBefore = cpuSecondsByThreadName();
    const double cpuBefore = processCpuSeconds();
    measuring.measuring = true;
    const double start = monotonicSeconds();
    runFor(seconds);
    const double elapsed = monotonicSeconds() - start;
    measuring.measuring = false;
    const double cpu = processCpuSeconds() - cpuBefore;
    auto threads = cpuSecondsByThreadName();
    const auto stats = engine.videoOut()->statistics();
    engine.setDelegate(&controller);

    const auto shown = std::uint64_t(measuring.latencyMs.size());
    const std::uint64_t dropped = stats.arrived > shown ? stats.arrived - shown : 0;
    const double cpuMsPerFrame = shown ? cpu * 1000 / double(shown) : 0;
    for (auto& [name, secondsSoFar] : threads) {
        auto before = threadsBefore.find(name);
        if (before != threadsBefore.end())
            secondsSoFar -= before->second;
    }
    std::string split;
    for (const auto& [name, threadSeconds] : threads) {
        if (threadSeconds * 1000 / double(std::max<std::uint64_t>(shown, 1)) < 0.05)
            continue;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f", split.empty() ? "" : ", ", name.c_str(),
                      threadSeconds * 1000 / double(std::max<std::uint64_t>(shown, 1)));
        split += part;
    }
    std::printf("  %dx%d: camera %.1f fps (%llu frames), shown %llu, main thread %.2f ms per frame (p99 %.2f), "
                "of which viewfinder draw %.2f ms\n",
                size.width, size.height, double(stats.arrived) / elapsed, (unsigned long long)stats.arrived,
                (unsigned long long)shown, percentile(measuring.mainThreadMs, 0.5),
                percentile(measuring.mainThreadMs, 0.99), percentile(measuring.drawMs, 0.5));
    std::printf("  %dx%d: %.2f cores; CPU ms per shown frame by thread: %s\n", size.width, size.height,
                cpu / elapsed, split.c_str());
    char line[320];
    std::snprintf(line, sizeof line,
                  "screen %dx%d shown_fps=%.1f source_fps=%.1f dropped=%llu latency_p50_ms=%.2f latency_p99_ms=%.2f "
                  "cpu_ms_per_frame=%.2f",
                  size.width, size.height, double(shown) / elapsed, double(stats.arrived) / elapsed,
                  (unsigned long long)dropped, percentile(measuring.latencyMs, 0.5),
                  percentile(measuring.latencyMs, 0.99), cpuMsPerFrame);
    return line;
}

// A smooth twist of every colour, as a graded look would be, written as a
// .cube file into a looks folder of its own; the file's name.
std::string writeTableLook(int size)
{
    char pattern[] = "/tmp/tonalix-bench-looks-XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    setenv("XDG_DATA_HOME", pattern, 1);
    auto lut = imaging::ColorLut::make(imaging::ColorLut::Kind::ThreeD, size, bench::twistTable(size));
    const std::string folder = effects::LookLibrary::directory();
    if (!lut || !files::createDirectories(folder)
        || !files::writeAtomically(folder + "/bench.cube", imaging::lutfile::cubeText(**lut)))
        return {};
    return "bench.cube";
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int lookSize = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(0.5, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--look-size") == 0)
            lookSize = std::atoi(argv[i + 1]);
    }
    std::string lookFile;
    if (lookSize != 0) {
        if (lookSize < imaging::ColorLut::kMinSize || lookSize > imaging::ColorLut::kMax3DSize) {
            std::fprintf(stderr, "live_screen: --look-size takes 2 to 65\n");
            return 2;
        }
        lookFile = writeTableLook(lookSize);
        if (lookFile.empty()) {
            std::fprintf(stderr, "live_screen: cannot write the colour table\n");
            return 1;
        }
    }
    // A returning user's screen: the first-run help seen, every effect on.
    auto bench = bench::BenchApp::launch("live_screen");
    if (!bench)
        return 1;
    AppDelegate* app = &bench->delegate();
    if (!lookFile.empty())
        app->settingsDictionary().parameters().setString(settings::kLookFile, lookFile);

    const media::TextureCapabilities caps = media::queryTextureCapabilities();
    std::printf("live screen, every effect on%s, %.0f s per case; frame upload: %s, %s rows, dma-buf import %s\n",
                lookFile.empty() ? "" : (", a " + std::to_string(lookSize) + "-point colour table too").c_str(), seconds,
                caps.bgraUpload ? "BGRA as stored" : "swizzled to RGBA",
                caps.unpackRowLength ? "strided" : "repacked", caps.dmaBufImport ? "offered" : "not offered");
    std::vector<std::string> lines;
    for (camera::Preset preset : {camera::Preset::Photo, camera::Preset::High, camera::Preset::Hd1920x1080})
        lines.push_back(runCase(*app, preset, seconds));
    for (const auto& line : lines)
        std::puts(line.c_str());

    return 0;
}
