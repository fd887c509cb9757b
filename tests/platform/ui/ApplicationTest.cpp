/*
 * Drives the shared Application through launch, background, quit, keys and the idle timer, and
 * compares what its delegate, observers and native hooks were told. The application and the main
 * run loop serve the whole process, so the fixture resets the one and swaps the other's clock for
 * a manual one, then undoes both. Time limits therefore pass only when a test advances the clock.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ui {
namespace {

// Notes the state the application reports during each call, so the two lists run in step: calls[i]
// came while states[i] held.
class RecordingDelegate : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    std::vector<ApplicationState> states;

    void note(const char* call)
    {
        calls.push_back(call);
        states.push_back(Application::shared().state());
    }
    bool didFinishLaunching() override
    {
        note("launch");
        return true;
    }
    void willResignActive() override { note("resign"); }
    void didEnterBackground() override { note("background"); }
    void willEnterForeground() override { note("foreground"); }
    void didBecomeActive() override { note("active"); }
    void willTerminate() override { note("terminate"); }
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = &foundation::RunLoop::main().useManualClock();
        app.resetForTesting();
        app.setDelegate(&delegate);
    }
    void TearDown() override
    {
        // The delegate is a member of this fixture and dies with it while the application lives
        // on, so it is unhooked first. The loop is drained so that nothing queued here runs in the
        // next test.
        app.setDelegate(nullptr);
        app.resetForTesting();
        foundation::RunLoop::main().runUntilIdle();
        foundation::RunLoop::main().useMonotonicClock();
    }
    // Moves the manual clock, then runs the loop so that whatever fell due has happened before the
    // test looks.
    void advance(double s)
    {
        clock->advance(s);
        foundation::RunLoop::main().runUntilIdle();
    }

    Application& app = Application::shared();
    RecordingDelegate delegate;
    foundation::ManualClock* clock = nullptr;
};

TEST_F(ApplicationTest, LifecycleCallsComeInOrderWithTheirStates)
{
    app.launch();
    app.resignActive();
    app.becomeActive();
    // Minimised while active: resign first, then background.
    app.enterBackground();
    EXPECT_EQ(app.state(), ApplicationState::Background);
    app.enterBackground();
    // Restored: foreground, then active.
    app.becomeActive();
    EXPECT_EQ(app.state(), ApplicationState::Active);
    app.becomeActive();
    using S = ApplicationState;
    // Seven requests make eight calls: launching, going to the background and coming back from it
    // give two each, and the repeated enterBackground and becomeActive give none.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"launch", "active", "resign", "active", "resign",
                                                        "background", "foreground", "active"}));
    EXPECT_EQ(delegate.states, (std::vector<S>{S::Inactive, S::Active, S::Inactive, S::Active, S::Inactive,
                                               S::Background, S::Inactive, S::Active}));
}

TEST_F(ApplicationTest, BackgroundTasksAndTheGracePeriod)
{
    app.launch();
    EXPECT_GT(app.backgroundTimeRemaining(), 1e6) << "no limit in the foreground";
    app.endBackgroundTask(kInvalidBackgroundTask); // harmless
    app.enterBackground();
    bool expired = false;
    BackgroundTaskId task = app.beginBackgroundTask([&] {
        EXPECT_TRUE(foundation::isMainThread());
        expired = true;
    });
    ASSERT_NE(task, kInvalidBackgroundTask);
    // The full period is left, since the manual clock has not moved since the application went to
    // the background.
    EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), Application::kBackgroundGracePeriod);
    advance(10);
    double remaining = -1;
    std::thread([&] { remaining = app.backgroundTimeRemaining(); }).join();
    EXPECT_DOUBLE_EQ(remaining, Application::kBackgroundGracePeriod - 10);
    // Ten seconds are already gone, so a whole period more goes past the deadline by ten.
    advance(Application::kBackgroundGracePeriod);
    EXPECT_TRUE(expired);
    EXPECT_EQ(app.backgroundTimeRemaining(), 0);
    // Ending from another thread, and twice, does nothing more.
    std::thread([&] { app.endBackgroundTask(task); }).join();
    app.endBackgroundTask(task);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, ACloseWaitsForBackgroundWork)
{
    app.launch();
    BackgroundTaskId task = app.beginBackgroundTask();
    app.requestQuit();
    EXPECT_FALSE(app.isTerminating());
    EXPECT_EQ(app.state(), ApplicationState::Background);
    std::thread([&] { app.endBackgroundTask(task); }).join();
    // The task ended on another thread, so the main loop gets a turn before the termination is
    // checked.
    foundation::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(app.isTerminating());
    EXPECT_EQ(delegate.calls.back(), "terminate");
    // Nothing comes after termination.
    app.becomeActive();
    EXPECT_EQ(delegate.calls.back(), "terminate");
}

TEST_F(ApplicationTest, ACloseWithNoPendingWorkTerminatesAtOnce)
{
    app.launch();
    app.requestQuit();
    EXPECT_TRUE(app.isTerminating());
    // Unlike a close that has to wait, this one never passes through the background.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"launch", "active", "resign", "terminate"}));
}

TEST_F(ApplicationTest, KeyObserversHearKeysUntilUnsubscribed)
{
    std::vector<Key> keys;
    {
        // The subscription ends with this block, which is why the Right key sent after it is not
        // heard.
        foundation::Subscription s = app.addKeyObserver([&](const KeyEvent& e) { keys.push_back(e.key); });
        app.dispatchKey({Key::Left, true, false, 0});
        app.dispatchKey({Key::PageUp, true, false, 0});
    }
    app.dispatchKey({Key::Right, true, false, 0});
    EXPECT_EQ(keys, (std::vector<Key>{Key::Left, Key::PageUp}));
}

// A modal screen over another takes the keys first; what it leaves goes on
// down, and the observers hear only what no modal screen used.
TEST_F(ApplicationTest, TheNewestKeyTakerHearsKeysFirstAndObserversOnlyWhatIsLeft)
{
    std::vector<std::string> heard;
    foundation::Subscription observer = app.addKeyObserver([&](const KeyEvent&) { heard.push_back("observer"); });
    foundation::Subscription lower = app.takeKeys([&](const KeyEvent&) {
        heard.push_back("lower");
        return true;
    });
    auto upper = std::make_unique<foundation::Subscription>(app.takeKeys([&](const KeyEvent& e) {
        heard.push_back("upper");
        return e.key == Key::Escape;
    }));
    // The upper taker uses only Escape, so Space goes on to the lower one, which uses every key
    // and leaves the observer nothing.
    app.dispatchKey({Key::Escape, true, false, 0});
    EXPECT_EQ(heard, (std::vector<std::string>{"upper"}));
    heard.clear();
    app.dispatchKey({Key::Space, true, false, 0});
    EXPECT_EQ(heard, (std::vector<std::string>{"upper", "lower"}));
    heard.clear();
    // One subscription is destroyed and the other reset in place; either way its taker is gone and
    // the key reaches the observer.
    upper.reset();
    lower.reset();
    app.dispatchKey({Key::Space, true, false, 0});
    EXPECT_EQ(heard, (std::vector<std::string>{"observer"}));
}

TEST_F(ApplicationTest, TheIdleTimerReachesTheNativeWindow)
{
    std::vector<bool> inhibited;
    Application::NativeHooks hooks;
    hooks.setScreenSaverInhibited = [&](bool v) { inhibited.push_back(v); };
    app.setNativeHooks(hooks);
    app.setIdleTimerDisabled(true);
    EXPECT_TRUE(app.isIdleTimerDisabled());
    app.setNativeHooks({});
    app.setIdleTimerDisabled(false);
    // The leading false comes from setting the hooks, which passes on the current value at once.
    // The last change comes after the hooks were cleared, so it is not recorded.
    EXPECT_EQ(inhibited, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace ui
