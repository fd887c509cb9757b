// `tonalix render` from outside, as a user runs it (the whole process, files
// on disk): a 12 MP JPEG through all five steps and with neutral settings,
// the same file through a colour matrix in other tools when they are on the
// PATH, and a folder of such photos with the default against two ways of
// one picture at a time: --jobs 1 (each picture still spread over the
// cores) and --jobs 1 held to one core, one file after another on one core
// as the command ran before it took pictures side by side.
//
//   render_command [--files N] [--keep] [--baseline BINARY]...
//   N photos in the batch (200 by default); --keep leaves the files for a
//   profiler and prints where they are; each --baseline also times another
//   build of tonalix (an older one, say) on the same photo and folder, as
//   it runs by default, in the same run.

#include "bench/BenchSupport.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kRepeats = 5;

// A photo-like picture: smooth light with fine detail, so the encoder and
// decoder do the work they do for a camera's photo.
bool writePhoto(const fs::path& path)
{
    auto bitmap = graphics::Bitmap::make(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = bitmap->pixel(x, y);
            const double detail = 12 * std::sin(x * 0.31) * std::cos(y * 0.27);
            p[0] = std::uint8_t(std::clamp(40 + 180.0 * x / kWidth + detail, 0.0, 255.0));
            p[1] = std::uint8_t(std::clamp(60 + 150.0 * y / kHeight - detail, 0.0, 255.0));
            p[2] = std::uint8_t(std::clamp(200 - 120.0 * (x + y) / (kWidth + kHeight) + detail, 0.0, 255.0));
            p[3] = 255;
        }
    auto jpeg = graphics::codec::encodeJpeg(*bitmap, 92);
    return jpeg && files::writeAtomically(path.string(), *jpeg);
}

bool writeSettings(const fs::path& path, bool active)
{
    auto root = plist::readFile(std::string(TONALIX_BUNDLE_DIR) + "/Settings.plist");
    if (!root)
        return false;
    SettingsTree settings(root);
    if (active)
        bench::setActiveEffects(settings);
    auto xml = settings.serializeXml();
    return xml && files::writeAtomically(path.string(), *xml);
}

// Seconds the command took, or a negative number when it failed.
double timed(const std::string& command)
{
    const double start = bench::monotonicSeconds();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const double seconds = bench::monotonicSeconds() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double medianMs(const std::string& command)
{
    std::vector<double> runs;
    for (int i = 0; i < kRepeats; ++i) {
        const double seconds = timed(command);
        if (seconds < 0)
            return -1;
        runs.push_back(seconds * 1000);
    }
    return bench::percentile(runs, 0.5);
}

bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The first core this process may run on, for a run held to one core.
int firstCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                return cpu;
    return 0;
}

// The one-minute load average, so a batch figure says how busy the
// machine was.
double loadAverage()
{
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

} // namespace

int main(int argc, char** argv)
{
    int batch = 200;
    bool keep = false;
    std::vector<std::string> baselines;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--files" && i + 1 < argc)
            batch = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--keep")
            keep = true;
        else if (std::string(argv[i]) == "--baseline" && i + 1 < argc)
            baselines.push_back(argv[++i]);
    }

    char pattern[] = "/tmp/tonalix-bench-render-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path dir = pattern;
    const fs::path photo = dir / "photo.jpg";
    if (!writePhoto(photo) || !writeSettings(dir / "active.plist", true) || !writeSettings(dir / "neutral.plist", false)) {
        std::fprintf(stderr, "render_command: cannot write the test files in %s\n", dir.c_str());
        return 1;
    }
    const std::string tonalix = std::string("env HOME=") + quoted(dir) + " " + TONALIX_BINARY + " render --settings ";

    const double active = medianMs(tonalix + quoted(dir / "active.plist") + " " + quoted(photo) + " " + quoted(dir / "a.jpg"));
    const double neutral = medianMs(tonalix + quoted(dir / "neutral.plist") + " " + quoted(photo) + " " + quoted(dir / "n.jpg"));
    std::printf("render_command size=%dx%d all_steps_ms=%.1f neutral_ms=%.1f\n", kWidth, kHeight, active, neutral);
    bool baselinesFailed = false;
    for (const std::string& baseline : baselines) {
        const std::string other = std::string("env HOME=") + quoted(dir) + " " + quoted(fs::path(baseline)) +
                                  " render --settings ";
        const double otherActive =
            medianMs(other + quoted(dir / "active.plist") + " " + quoted(photo) + " " + quoted(dir / "b.jpg"));
        const double otherNeutral =
            medianMs(other + quoted(dir / "neutral.plist") + " " + quoted(photo) + " " + quoted(dir / "b.jpg"));
        std::printf("render_command baseline=%s all_steps_ms=%.1f neutral_ms=%.1f\n", baseline.c_str(), otherActive,
                    otherNeutral);
        baselinesFailed = baselinesFailed || otherActive < 0 || otherNeutral < 0;
    }

    // Other tools doing only a colour matrix on the same file, for scale.
    const char* matrix = "0.9 0.1 0 0.05 0.9 0.05 0 0.1 0.9";
    if (onPath("vips")) {
        std::FILE* mat = std::fopen((dir / "matrix.mat").c_str(), "w");
        if (mat) {
            std::fprintf(mat, "3 3\n0.9 0.1 0\n0.05 0.9 0.05\n0 0.1 0.9\n");
            std::fclose(mat);
        }
        // The same output as ours: quality 92 with chroma at half size,
        // which vips would otherwise leave whole at such a quality.
        const double vips = medianMs("vips recomb " + quoted(photo) + " " +
                                     quoted(dir / "v.jpg[Q=92,subsample-mode=on]") + " " + quoted(dir / "matrix.mat"));
        std::printf("render_command other=vips colour_matrix_ms=%.1f ratio=%.2f\n", vips, vips / active);
    } else {
        std::printf("render_command other=vips not_installed\n");
    }
    // The first convert on the PATH may be something else of that name.
    std::string program;
    for (const char* candidate : {"magick", "convert", "/usr/bin/convert"})
        if (program.empty() &&
            std::system((std::string(candidate) + " -version 2>/dev/null | grep -q '^Version: ImageMagick'").c_str()) == 0)
            program = candidate;
    if (!program.empty()) {
        const double magick = medianMs(program + " " + quoted(photo) + " -color-matrix '" + matrix + "' -quality 92 " +
                                       quoted(dir / "m.jpg"));
        std::printf("render_command other=imagemagick colour_matrix_ms=%.1f ratio=%.2f\n", magick, magick / active);
    } else {
        std::printf("render_command other=imagemagick not_installed\n");
    }

    // The batch: the same photo under many names, into a folder.
    std::string inputs;
    for (int i = 0; i < batch; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        fs::create_directories(dir / "in");
        fs::copy_file(photo, dir / "in" / name, fs::copy_options::overwrite_existing);
        inputs += " " + quoted(dir / "in" / name);
    }
    const std::string arguments = " render --settings " + quoted(dir / "active.plist") + inputs + " -o " + quoted(dir / "out");
    const std::string command = std::string("env HOME=") + quoted(dir) + " " + TONALIX_BINARY + arguments;
    const double load = loadAverage();
    auto batchRun = [&](const std::string& line) {
        fs::remove_all(dir / "out");
        return timed(line);
    };
    const double oneCore = batchRun("taskset -c " + std::to_string(firstCore()) + " " + command + " --jobs 1");
    const double one = batchRun(command + " --jobs 1");
    const double all = batchRun(command);
    std::printf("render_batch files=%d cores=%u load=%.1f one_core_s=%.2f jobs1_s=%.2f default_s=%.2f "
                "speedup_vs_one_core=%.2f speedup_vs_jobs1=%.2f\n",
                batch, std::thread::hardware_concurrency(), load, oneCore, one, all, oneCore / all, one / all);
    for (const std::string& baseline : baselines) {
        const double old = batchRun(std::string("env HOME=") + quoted(dir) + " " + quoted(fs::path(baseline)) + arguments);
        std::printf("render_batch baseline=%s baseline_s=%.2f default_s=%.2f speedup_vs_baseline=%.2f\n",
                    baseline.c_str(), old, all, old / all);
        baselinesFailed = baselinesFailed || old < 0;
    }
    if (keep)
        std::printf("render_command kept=%s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return one < 0 || all < 0 || oneCore < 0 || baselinesFailed || active < 0 || neutral < 0;
}
