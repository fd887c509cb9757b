// Quitting with nothing being saved ends the process at once: the real
// program, running with its camera, gets SIGTERM and must be gone within
// 0.3 s (longer only in sanitizer builds, which slow everything).

#include "tests/screen/LiveAppSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kQuitBudget = 0.3;
// The thread checker's own work at exit (its shadow memory, its reports)
// alone takes seconds; the address checker's much less.
#if defined(__SANITIZE_THREAD__)
constexpr double kQuitStretch = 30;
#else
constexpr double kQuitStretch = testsupport::kWallClockStretch;
#endif

TEST(Quit, ARunningAppEndsWithinAFractionOfASecondOfSigterm)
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
        // Launched (the first-run copy is made), then a moment of live frames.
        for (int i = 0; i < 1000 && !std::filesystem::exists(settings); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(settings));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));

        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(child, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_LT(seconds, kQuitBudget * kQuitStretch);
    }
    std::filesystem::remove_all(home);
}

} // namespace
