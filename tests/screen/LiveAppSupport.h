#pragma once

// What the screen and app tests share: a private Documents folder, the
// built-in test camera, and a way to run the main loop until something has
// happened (camera frames arrive in real time).

#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/RunLoop.h"
#include "platform/sensors/SimulatedAccelerometer.h"
#include "platform/ui/Application.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

namespace testsupport {

// Every test in a binary runs in one process, in any order: what the process
// holds once (the application object, the motion sensor's accelerometer)
// starts each test the same way, and is left that way when it ends.
class TestEnvironment {
public:
    TestEnvironment()
    {
        char pattern[] = "/tmp/tonalix-live-XXXXXX";
        m_dir = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        // Photos saved go to a Pictures folder of the test's own.
        std::ofstream(m_dir + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << m_dir << "/pictures\"\n";
        // The looks folder too: $XDG_DATA_HOME/tonalix/looks.
        setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        // The checks of the live picture look for the colour bars.
        camera::setDeviceSelection("test-bars");
        resetSharedState();
    }
    ~TestEnvironment()
    {
        resetSharedState();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // The application back to before launch, with no delegate; the
    // keyboard's stand-in for the accelerometer enabled (the motion sensor
    // picks its accelerometer once a process, whichever test starts it)
    // and held upright.
    static void resetSharedState()
    {
        auto& application = ui::Application::shared();
        application.setDelegate(nullptr);
        application.resetForTesting();
        const auto& accelerometer = sensors::SimulatedAccelerometer::shared();
        accelerometer->setAvailable(true);
        accelerometer->setTiltAngle(-std::numbers::pi / 2);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    std::string documents() const { return m_dir + "/tonalix"; }
    std::string settingsFile() const { return documents() + "/Settings.plist"; }
    std::string looks() const { return m_dir + "/tonalix/looks"; }

private:
    std::string m_dir;
};

// How much slower the whole stack runs in a sanitizer build: waits on the
// wall clock stretch by this much there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kWallClockStretch = 5;
#else
inline constexpr double kWallClockStretch = 1;
#endif

// Runs turns of the main loop until the condition holds or `seconds` of
// real time (stretched in sanitizer builds) have passed; true when it held.
inline bool runUntil(const std::function<bool()>& condition, double seconds = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * kWallClockStretch);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        foundation::RunLoop::main().runOnce(0.005);
    }
    return true;
}

// Waits, without turning the main loop, until the condition holds (work of
// another thread or process) or `seconds` of real time (stretched in
// sanitizer builds) have passed; true when it held.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * kWallClockStretch);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testsupport
