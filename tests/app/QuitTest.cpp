// Quitting with nothing being saved ends the process of itself: the real
// program, running with its camera, gets SIGTERM and exits cleanly. How long
// that takes is measured by bench/quit; here a generous bound only tells a
// hang from a quit.

#include "tests/screen/LiveAppSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Seconds: far beyond any quit on a busy machine, far below a hang.
constexpr double kHangGuard = 30;

// Waits for the child's exit; nothing when it is still running after `seconds`.
std::optional<int> waitForExit(pid_t child, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return status;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(Quit, ARunningAppEndsCleanlyOnSigterm)
{
    char pattern[] = "/tmp/tonalix-quit-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    const std::filesystem::path settings = home / "config" / "tonalix" / "Settings.plist";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(settings);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            execl(TONALIX_APP_BINARY, TONALIX_APP_BINARY, "--headless", "--camera", "test", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Launched: the first-run copy of the settings is made once the
        // signals are the app's own.
        ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(settings); }, kHangGuard));

        ASSERT_EQ(::kill(child, SIGTERM), 0);
        const std::optional<int> status = waitForExit(child, kHangGuard * testsupport::kWallClockStretch);
        if (!status) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(status) << "still running " << kHangGuard << " s after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    std::filesystem::remove_all(home);
}

} // namespace
