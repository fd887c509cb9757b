#pragma once

// The real binary as a user meets it: a private home with its own settings
// folder and Pictures folder, a virtual X server of its own, the app on it
// with the built-in test camera, and a synthetic user (XDriver) at the
// window. The screen's state is read from the window's pixels, the saved
// photos from the Pictures folder. Everything the fixture starts is killed
// when the test ends.

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageLoading.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/ScreenReading.h"
#include "tests/e2e/VirtualDisplay.h"
#include "tests/e2e/XDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

class AppFixture : public testing::Test {
protected:
    // The window of the 320 x 480 point screen at scale 2, on a server
    // large enough to hold it without shrinking.
    static constexpr int kDisplayWidth = 800;
    static constexpr int kDisplayHeight = 1000;
    static constexpr double kWindowTimeout = 60;

    void SetUp() override
    {
        char pattern[] = "/tmp/tonalix-e2e-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_root = pattern;
        for (const char* dir : {"home", "config", "pictures", "runtime"})
            fs::create_directories(m_root / dir);
        fs::permissions(m_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(m_root / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures().string() << "\"\n";
        m_display = VirtualDisplay::start(kDisplayWidth, kDisplayHeight, (m_root / "xvfb.log").string());
        ASSERT_TRUE(m_display) << "Xvfb did not start";
    }

    void TearDown() override
    {
        stopApp();
        m_display.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Kills the app (its log is shown when the test failed).
    void stopApp()
    {
        if (m_app && HasFailure()) {
            const std::optional<int> status = m_app->waitForExit(0);
            std::fprintf(stderr, "--- the app (%s) wrote ---\n%s---\n",
                         status ? ("exited with " + std::to_string(*status)).c_str() : "still running",
                         m_app->log().c_str());
            // The last screen read is what the failed wait saw.
            if (m_lastScreen)
                writeScreenshot("failure");
        }
        m_driver.reset();
        m_app.reset();
    }

    // The app on the test camera; true once its window is up and painted.
    bool launch(std::vector<std::string> arguments = {})
    {
        std::map<std::string, std::string> environment{
            {"HOME", (m_root / "home").string()},
            {"XDG_CONFIG_HOME", (m_root / "config").string()},
            {"XDG_RUNTIME_DIR", (m_root / "runtime").string()},
            {"DISPLAY", m_display->name()},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"SDL_VIDEODRIVER", "x11"},
        };
        // A sanitizer build's settings (suppressions, options) reach the app.
        // Its exit is not leak-checked: the GL and X drivers it loads are
        // unloaded by then, so their own allocations can no longer be told
        // from ours (the in-process tests check our leaks).
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                environment[name] = value;
        if (environment.count("ASAN_OPTIONS")) {
            environment["ASAN_OPTIONS"] += ":detect_leaks=0";
            // With no session bus named, the window library's bus client
            // forks to start one while the camera's threads run; under the
            // address sanitizer the child can then wait forever for an
            // allocator lock that a thread of the parent held at the fork,
            // and the app with it. A bus that is not there fails at once.
            environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_root / "runtime" / "no-bus").string();
        }
        for (const auto& [name, value] : m_extraEnvironment)
            environment[name] = value;
        ProcessOptions options;
        options.arguments = {TONALIX_BINARY, "--camera", "test"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = environment;
        options.logPath = (m_root / ("app-" + std::to_string(++m_launches) + ".log")).string();
        m_driver.reset();
        m_app = ChildProcess::start(options);
        if (!m_app)
            return false;
        m_driver = XDriver::connect(m_display->name());
        if (!m_driver || !m_driver->waitForWindow("Tonalix", kWindowTimeout))
            return false;
        // Painted: the launch image has given way to the camera's picture.
        return waitForScreen([](const graphics::Bitmap&) { return true; }, kWindowTimeout);
    }

    // The first run's help covers the screen until it is tapped.
    bool dismissHelp()
    {
        if (!waitForScreen([this](const graphics::Bitmap& s) { return helpIsShown(s); }, 20))
            return false;
        driver().tap(160, 240);
        return waitForScreen([this](const graphics::Bitmap& s) { return !helpIsShown(s) && isUncovered(s); }, 20);
    }

    // The camera's own picture on an uncovered screen, no help, no review.
    bool waitForLive(double seconds = 30)
    {
        return waitForScreen(
            [this](const graphics::Bitmap& s) {
                return isUncovered(s) && !helpIsShown(s) && !saveButtonY(s) &&
                       colour(s, 0, 0, 320, 70).chroma > 30;
            },
            seconds);
    }

    // Presses the key until the screen shows what it does. The keys wait
    // for the end of a fade (a touch would not), so a press during one is
    // dropped; only for keys that a second press cannot take twice (Space:
    // under the shutter's cover and in the review it does nothing).
    bool pressUntil(const std::string& key, const std::function<bool(const graphics::Bitmap&)>& condition,
                    double seconds)
    {
        constexpr double kPressAgainAfter = 3;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            driver().press(key);
            if (waitForScreen(condition, kPressAgainAfter))
                return true;
            if (std::chrono::steady_clock::now() > deadline || !m_app->isRunning())
                return false;
        }
    }

    // The shutter (Space), then the review of the still.
    bool takePicture(double seconds = 30)
    {
        return pressUntil("space", [this](const graphics::Bitmap& s) { return saveButtonY(s).has_value(); }, seconds);
    }

    // Variables the next launches add to the app's environment (a PipeWire
    // session's bus, say); they win over the fixture's own.
    void setExtraEnvironment(std::map<std::string, std::string> environment)
    {
        m_extraEnvironment = std::move(environment);
    }

    XDriver& driver() { return *m_driver; }
    ChildProcess& app() { return *m_app; }
    fs::path pictures() const { return m_root / "pictures"; }
    fs::path album() const { return pictures() / "Tonalix"; }
    fs::path scratch() const { return m_root; }

    // Polls the window's pixels until the condition holds; false after
    // `seconds`, with the last screen kept for the artefacts.
    bool waitForScreen(const std::function<bool(const graphics::Bitmap&)>& condition, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            m_lastScreen = m_driver->snapshot();
            if (m_lastScreen && condition(*m_lastScreen))
                return true;
            if (std::chrono::steady_clock::now() > deadline || !m_app->isRunning())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }

    // Polls until `unchanged` (each screen against the one before) has held
    // for kSteadyFor seconds on end: longer than a frame of the app shows
    // on a busy machine, so that a transition caught between two frames is
    // not taken for its end.
    bool waitForSteady(const std::function<bool(const graphics::Bitmap&)>& unchanged, double seconds)
    {
        constexpr double kSteadyFor = 0.35;
        auto steadySince = std::chrono::steady_clock::now();
        return waitForScreen(
            [&](const graphics::Bitmap& s) {
                const auto now = std::chrono::steady_clock::now();
                if (!unchanged(s)) {
                    steadySince = now;
                    return false;
                }
                return now - steadySince >= std::chrono::duration<double>(kSteadyFor);
            },
            seconds);
    }
    // Waits until a transition over the live camera has ended in a region:
    // its mean colour steady from snapshot to snapshot for a while. The
    // moving scene keeps changing pixels but hardly the mean. The steady
    // span outlasts the gap between two shown frames on a busy machine, so
    // two snapshots of one frame do not pass for an end.
    bool waitForStillRegion(float x, float y, float w, float h, double seconds)
    {
        RegionColour previous = colour(*snapshot(), x, y, w, h);
        return waitForSteady(
            [&](const graphics::Bitmap& s) {
                const RegionColour current = colour(s, x, y, w, h);
                const bool same = std::abs(current.brightness() - previous.brightness()) < 0.5 &&
                                  std::abs(current.chroma - previous.chroma) < 0.5;
                previous = current;
                return same;
            },
            seconds);
    }
    // Waits until a region where nothing should move once it settles (the
    // camera paused: a review) holds the same pixels, within a level, from
    // snapshot to snapshot for a while. Its mean colour would not do: a
    // picture gliding over a plain cover to its place hardly changes it.
    bool waitForFrozenRegion(float x, float y, float w, float h, double seconds)
    {
        std::shared_ptr<graphics::Bitmap> previous = snapshot();
        return waitForSteady(
            [&](const graphics::Bitmap& s) {
                const bool same = sameRegion(*previous, s, x, y, w, h);
                previous = m_lastScreen;
                return same;
            },
            seconds);
    }

    std::shared_ptr<graphics::Bitmap> snapshot()
    {
        m_lastScreen = m_driver->snapshot();
        return m_lastScreen;
    }

    // The last screen read, as <build>/artefacts/e2e/<test>-<name>.png.
    void writeScreenshot(const std::string& name)
    {
        if (!m_lastScreen)
            snapshot();
        ASSERT_TRUE(m_lastScreen);
        const fs::path dir = TONALIX_ARTEFACT_DIR;
        fs::create_directories(dir);
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');  // parameterised names
        EXPECT_TRUE(graphics::writePng(*m_lastScreen, (dir / (test + "-" + name + ".png")).string())) << name;
    }

    // The average colour of a rectangle of the screen, in points.
    RegionColour colour(const graphics::Bitmap& screen, float x, float y, float w, float h) const
    {
        return regionColour(screen, x, y, w, h);
    }

    // The screen's states, told apart by their pixels.
    //
    // Whether the viewfinder's picture moves (the test camera's scene is
    // animated): true once the screen differs from the first one read, by
    // more than the mean difference that a frame or two of the scene makes,
    // within `seconds`. Only for a screen that nothing but the camera
    // changes (no transition running).
    bool viewfinderMoves(double seconds = 20)
    {
        auto first = snapshot();
        return first && waitForScreen([&](const graphics::Bitmap& s) { return meanDifference(*first, s) > 0.2; },
                                      seconds);
    }
    // Whether the viewfinder's picture stays as it is: the screen a while
    // later differs from the first one read no more than that. A paused
    // camera stays paused, so the interval needs no allowance for a busy
    // machine.
    bool viewfinderStaysStill()
    {
        auto first = snapshot();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        auto second = snapshot();
        return first && second && meanDifference(*first, *second) <= 0.2;
    }
    // The mean difference of the viewfinder's part of two screens, per channel.
    static double meanDifference(const graphics::Bitmap& first, const graphics::Bitmap& second)
    {
        double difference = 0;
        const int rows = second.height() * 427 / 480;
        for (int y = 0; y < rows; y += 2)
            for (int x = 0; x < second.width(); x += 2)
                for (int c = 0; c < 3; ++c)
                    difference += std::abs(int(first.pixel(x, y)[c]) - int(second.pixel(x, y)[c]));
        return difference / (double(rows / 2) * (second.width() / 2) * 3);
    }
    // Waits until a region of the screen has moved away from a colour by
    // more than `brightness` (a view appearing or going over it), or back
    // to within it when `within` is set.
    bool waitForRegionBrightness(float x, float y, float w, float h, double reference, double brightness,
                                 bool within, double seconds)
    {
        return waitForScreen(
            [&](const graphics::Bitmap& s) {
                const double distance = std::abs(colour(s, x, y, w, h).brightness() - reference);
                return within ? distance <= brightness : distance > brightness;
            },
            seconds);
    }
    // The help layer: mostly dark, translucent over the picture.
    bool helpIsShown(const graphics::Bitmap& s) const { return isOrange(colour(s, 130, 312, 60, 14)); }
    // The cover (the shutter's, the picker's, under the review): the top
    // of the screen dimmed.
    bool isCovered(const graphics::Bitmap& s) const { return colour(s, 0, 0, 320, 70).brightness() < 60; }
    bool isUncovered(const graphics::Bitmap& s) const { return colour(s, 0, 0, 320, 70).brightness() > 100; }
    std::optional<float> saveButtonY(const graphics::Bitmap& s) const { return e2e::saveButtonY(s); }
    // Whether the review's buttons stand at y (within the button's rounded
    // top edge).
    bool reviewButtonsAt(const graphics::Bitmap& s, float y) const
    {
        auto top = saveButtonY(s);
        return top && *top >= y && *top <= y + 4;
    }
    // The short message over the live screen: a dark band at (20, 360, 280, 40).
    bool messageIsShown(const graphics::Bitmap& s) const
    {
        const RegionColour band = colour(s, 22, 362, 276, 36);
        return band.brightness() < 45 && colour(s, 0, 0, 320, 70).brightness() > 100;
    }
    static bool isOrange(const RegionColour& c) { return e2e::isOrange(c); }

    // A first run's settings with the help already seen, so that a
    // relaunch comes straight to the live screen.
    void writeSettingsWithHelpSeen()
    {
        std::ifstream bundle(fs::path(TONALIX_BUNDLE_DIR) / "Settings.plist");
        std::stringstream text;
        text << bundle.rdbuf();
        std::string plist = text.str();
        const auto dict = plist.find("<dict>");
        ASSERT_NE(dict, std::string::npos);
        plist.insert(dict + 6, "\n\t<key>HelpCamera</key>\n\t<true/>");
        fs::create_directories(m_root / "config" / "tonalix");
        std::ofstream(m_root / "config" / "tonalix" / "Settings.plist") << plist;
    }

    // The photos in the album, by name.
    std::vector<fs::path> photos() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(album(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("IMG_") && name.ends_with(".jpg"))
                found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // Every entry of the album folder, hidden ones included.
    std::vector<std::string> albumEntries() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(album(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool waitForPhotoCount(std::size_t count, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (photos().size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    fs::path m_root;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<ChildProcess> m_app;
    std::unique_ptr<XDriver> m_driver;
    std::shared_ptr<graphics::Bitmap> m_lastScreen;
    int m_launches = 0;
    std::map<std::string, std::string> m_extraEnvironment;
};

} // namespace e2e
