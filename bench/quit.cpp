// Quitting the real binary with nothing being saved, under a virtual X
// server as the end-to-end tests run it: the time from the quit request to
// the end of the process, for SIGTERM, the window manager's close request
// and Ctrl+Q, each asked of a fresh app that has been showing live frames
// for a moment.
//
//   quit [--quits N]     (N per way of quitting, 10 by default)
//
// Prints one line per way and one for all of them:
//   quit mode=sigterm n=10 p50_ms=... p99_ms=... max_ms=...
//   quit n=30 p50_ms=... p99_ms=... max_ms=...

#include "bench/BenchSupport.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/VirtualDisplay.h"
#include "tests/e2e/XDriver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Way { Sigterm, WindowClose, ControlQ };

const char* name(Way way)
{
    switch (way) {
    case Way::Sigterm: return "sigterm";
    case Way::WindowClose: return "window-close";
    case Way::ControlQ: return "ctrl-q";
    }
    return "?";
}

// A private home whose settings have the first-run help seen, so the app
// comes straight to the live screen.
bool makeHome(const fs::path& root)
{
    for (const char* dir : {"home", "config/tonalix", "pictures", "runtime"})
        fs::create_directories(root / dir);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << (root / "pictures").string() << "\"\n";
    std::ifstream bundle(fs::path(TONALIX_BUNDLE_DIR) / "Settings.plist");
    std::stringstream text;
    text << bundle.rdbuf();
    std::string plist = text.str();
    const auto dict = plist.find("<dict>");
    if (dict == std::string::npos)
        return false;
    plist.insert(dict + 6, "\n\t<key>HelpCamera</key>\n\t<true/>");
    std::ofstream(root / "config" / "tonalix" / "Settings.plist") << plist;
    return true;
}

// Milliseconds from the request to the exit, or a negative number when the
// app did not come up or did not end cleanly.
double quitOnce(Way way, const fs::path& root, const std::string& display)
{
    e2e::ProcessOptions options;
    options.arguments = {TONALIX_BINARY, "--camera", "test"};
    options.environment = std::map<std::string, std::string>{
        {"HOME", (root / "home").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"DISPLAY", display},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"SDL_VIDEODRIVER", "x11"},
    };
    options.logPath = (root / "app.log").string();
    auto app = e2e::ChildProcess::start(options);
    auto driver = app ? e2e::XDriver::connect(display) : nullptr;
    if (!driver || !driver->waitForWindow("Tonalix", 60))
        return -1;
    // Painted, then a moment of live frames.
    for (int i = 0; i < 600 && !driver->snapshot(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    const double asked = bench::monotonicSeconds();
    switch (way) {
    case Way::Sigterm: app->signal(SIGTERM); break;
    case Way::WindowClose: driver->requestClose(); break;
    case Way::ControlQ: driver->press("q", true); break;
    }
    const std::optional<int> status = app->waitForExit(60);
    const double ms = (bench::monotonicSeconds() - asked) * 1000;
    return status == 0 ? ms : -1;
}

void print(const char* label, const std::vector<double>& ms)
{
    std::printf("quit %sn=%zu p50_ms=%.0f p99_ms=%.0f max_ms=%.0f\n", label, ms.size(), bench::percentile(ms, 0.5),
                bench::percentile(ms, 0.99), bench::percentile(ms, 1.0));
}

} // namespace

int main(int argc, char** argv)
{
    int perWay = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--quits")
            perWay = std::max(1, std::atoi(argv[++i]));

    char pattern[] = "/tmp/tonalix-quit-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path root = pattern;
    auto display = e2e::VirtualDisplay::start(800, 1000, (root / "xvfb.log").string());
    if (!display) {
        std::fprintf(stderr, "quit: Xvfb did not start\n");
        return 1;
    }
    std::vector<double> all;
    int failures = 0;
    for (Way way : {Way::Sigterm, Way::WindowClose, Way::ControlQ}) {
        std::vector<double> ms;
        for (int i = 0; i < perWay; ++i) {
            fs::remove_all(root / "config");
            fs::remove_all(root / "home");
            if (!makeHome(root))
                return 1;
            const double took = quitOnce(way, root, display->name());
            if (took < 0) {
                ++failures;
                std::fprintf(stderr, "quit: %s run %d did not end cleanly\n", name(way), i + 1);
                continue;
            }
            ms.push_back(took);
        }
        all.insert(all.end(), ms.begin(), ms.end());
        const std::string label = std::string("mode=") + name(way) + " ";
        print(label.c_str(), ms);
    }
    print("", all);
    display.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return failures == 0 ? 0 : 1;
}
