/*
 * Drives the main run loop by hand, turn by turn, to check the order of work, timers, observers
 * and waking from other threads. The fixture swaps in a manual clock, so timers and sleeps come
 * due when a test calls advance and then, for timers, runs the loop. Only the cross-thread test
 * depends on real time passing while the loop waits.
 */
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using foundation::RunLoop;

class RunLoopTest : public testing::Test {
protected:
    void SetUp() override { m_clock = &RunLoop::main().useManualClock(); }
    void TearDown() override
    {
        // The loop is shared by all the tests, so work that is already due runs before the clock
        // is changed back.
        RunLoop::main().runUntilIdle();
        RunLoop::main().useMonotonicClock();
    }
    foundation::ManualClock* m_clock = nullptr;
};

TEST_F(RunLoopTest, ZeroDelayWorkRunsAfterTheCurrentHandler)
{
    std::vector<std::string> order;
    RunLoop::main().post([&] {
        order.push_back("handler begins");
        RunLoop::main().performAfterDelay(0, [&] { order.push_back("deferred"); });
        order.push_back("handler ends");
    });
    // A single turn: the deferred block must wait for a later one even though its delay is zero.
    RunLoop::main().runOnce(0);
    EXPECT_EQ(order, (std::vector<std::string>{"handler begins", "handler ends"}));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(order.back(), "deferred");
}

TEST_F(RunLoopTest, TimersFollowTheManualClock)
{
    int once = 0, repeating = 0;
    RunLoop::main().performAfterDelay(0.15, [&] { ++once; });
    // Due at 0.1 and 0.2, with the single timer at 0.15 between them. The clock stops at each of
    // these times, so the counts show which one fired. The timer must be cancelled before the test
    // returns, as its block refers to local variables.
    auto id = RunLoop::main().scheduleTimer(0.1, true, [&] { ++repeating; });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(once, 0);
    m_clock->advance(0.1);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(once, 0);
    EXPECT_EQ(repeating, 1);
    m_clock->advance(0.05);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(once, 1);
    m_clock->advance(0.05);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(repeating, 2);
    RunLoop::main().cancelTimer(id);
    m_clock->advance(1);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(repeating, 2);
    EXPECT_EQ(once, 1);
}

TEST_F(RunLoopTest, PostFromAnotherThreadWakesAWaitingLoop)
{
    std::atomic<bool> ran{false};
    auto queue = foundation::DispatchQueue::serial("poster");
    queue->async([&] {
        // Gives the main thread time to be waiting inside runOnce when the post arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        foundation::DispatchQueue::main().async([&] { ran = true; });
    });
    // One turn that would wait a minute: the post ends the wait. The bound
    // only tells a wake from none; it is far beyond any wake-up latency.
    auto start = std::chrono::steady_clock::now();
    RunLoop::main().runOnce(60.0);
    // The wake-up may end the first turn before the posted block has run; a second turn without a
    // wait then picks it up.
    if (!ran)
        RunLoop::main().runOnce(0);
    EXPECT_TRUE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the post did not wake the loop";
}

TEST_F(RunLoopTest, TurnObserversRunEachTurnUntilUnsubscribed)
{
    int turns = 0;
    {
        // The subscription ends with this scope, so the third turn below goes uncounted.
        auto subscription = RunLoop::main().addTurnObserver([&] { ++turns; });
        RunLoop::main().runOnce(0);
        RunLoop::main().runOnce(0);
    }
    RunLoop::main().runOnce(0);
    EXPECT_EQ(turns, 2);
}

TEST_F(RunLoopTest, SleepingOnTheManualClockEndsWhenTimeIsAdvanced)
{
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        foundation::thread::sleepFor(29.0);
        woke = true;
    });
    // Waits in real time, for 30000 steps of a millisecond at most, until the thread has begun its
    // sleep. Advancing the clock earlier would start the 29 seconds from a later time, and 28 + 1
    // would no longer end them.
    auto sleeping = [&] {
        for (int i = 0; i < 30000 && m_clock->sleeperCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_clock->sleeperCount() == 1;
    };
    ASSERT_TRUE(sleeping());
    m_clock->advance(28.0);
    EXPECT_TRUE(sleeping()) << "woke before its time";
    EXPECT_FALSE(woke);
    m_clock->advance(1.0);
    sleeper.join();
    EXPECT_TRUE(woke);
}
