#pragma once

// The real binary as a user meets it, for the benchmarks that time what a
// user waits for: a virtual X server of its own, a private home whose
// settings have the first-run help seen (and whatever else the benchmark
// sets), the app on the built-in test camera, and a synthetic user at the
// window. Everything it starts is killed when it goes. Main thread.

#include "bench/BenchSupport.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/ScreenReading.h"
#include "tests/e2e/VirtualDisplay.h"
#include "tests/e2e/XDriver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class RealApp {
public:
    // Edits of the default settings file's text, each a piece of it and
    // what replaces it.
    using SettingsEdits = std::vector<std::pair<std::string, std::string>>;

    explicit RealApp(SettingsEdits edits = {}) : m_edits(std::move(edits))
    {
        char pattern[] = "/tmp/tonalix-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_root = pattern;
        for (const char* dir : {"home", "config/tonalix", "pictures", "runtime"})
            std::filesystem::create_directories(m_root / dir);
        std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        std::ofstream(m_root / "config" / "user-dirs.dirs")
            << "XDG_PICTURES_DIR=\"" << (m_root / "pictures").string() << "\"\n";
        m_display = e2e::VirtualDisplay::start(800, 1000, (m_root / "xvfb.log").string());
    }

    ~RealApp()
    {
        m_driver.reset();
        m_app.reset();
        m_display.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    bool hasDisplay() const { return m_display != nullptr; }

    // Another build of the app to run instead of this one's, to compare.
    void setBinary(std::string path) { m_binary = std::move(path); }

    // Starts the app with fresh settings; the moment of the start, on the
    // monotonic clock.
    double start()
    {
        writeSettings();
        m_driver.reset();
        m_app.reset();
        e2e::ProcessOptions options;
        options.arguments = {m_binary, "--camera", "test"};
        options.environment = std::map<std::string, std::string>{
            {"HOME", (m_root / "home").string()},
            {"XDG_CONFIG_HOME", (m_root / "config").string()},
            {"XDG_RUNTIME_DIR", (m_root / "runtime").string()},
            {"DISPLAY", m_display->name()},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"SDL_VIDEODRIVER", "x11"},
        };
        options.logPath = (m_root / "app.log").string();
        const double started = monotonicSeconds();
        m_app = e2e::ChildProcess::start(options);
        return started;
    }

    // Polls, as fast as the server answers, until the window is up; its
    // moment, or a negative number after `seconds`.
    double waitForWindow(double seconds)
    {
        const double deadline = monotonicSeconds() + seconds;
        while (monotonicSeconds() < deadline && m_app && m_app->isRunning()) {
            if (!m_driver)
                m_driver = e2e::XDriver::connect(m_display->name());
            if (m_driver && m_driver->waitForWindow("Tonalix", 0))
                return monotonicSeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    // Polls the window's pixels until the condition holds; the moment of
    // the screen that met it, or a negative number after `seconds`.
    double waitForScreen(const std::function<bool(const graphics::Bitmap&)>& condition, double seconds)
    {
        const double deadline = monotonicSeconds() + seconds;
        while (monotonicSeconds() < deadline && m_app->isRunning()) {
            const double taken = monotonicSeconds();
            auto screen = m_driver->snapshot();
            if (screen && condition(*screen))
                return taken;
        }
        return -1;
    }

    // The camera's own picture on an uncovered screen, no review.
    static bool isLive(const graphics::Bitmap& s)
    {
        return e2e::regionColour(s, 0, 0, 320, 70).brightness() > 100 && !e2e::saveButtonY(s) &&
               e2e::regionColour(s, 0, 0, 320, 70).chroma > 30;
    }

    e2e::XDriver& driver() { return *m_driver; }
    e2e::ChildProcess& app() { return *m_app; }
    std::string log() const { return m_app ? m_app->log() : std::string(); }

private:
    void writeSettings()
    {
        std::ifstream bundle(std::filesystem::path(TONALIX_BUNDLE_DIR) / "Settings.plist");
        std::stringstream text;
        text << bundle.rdbuf();
        std::string plist = text.str();
        const auto dict = plist.find("<dict>");
        if (dict != std::string::npos)
            plist.insert(dict + 6, "\n\t<key>HelpCamera</key>\n\t<true/>");
        for (const auto& [piece, replacement] : m_edits)
            if (auto at = plist.find(piece); at != std::string::npos)
                plist.replace(at, piece.size(), replacement);
        std::ofstream(m_root / "config" / "tonalix" / "Settings.plist") << plist;
    }

    std::filesystem::path m_root;
    std::string m_binary = TONALIX_BINARY;
    SettingsEdits m_edits;
    std::unique_ptr<e2e::VirtualDisplay> m_display;
    std::unique_ptr<e2e::ChildProcess> m_app;
    std::unique_ptr<e2e::XDriver> m_driver;
};

} // namespace bench
