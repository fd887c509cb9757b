#pragma once

// The main thread's run loop. Each turn dispatches window events (through
// the installed source), runs the tasks posted before the turn began, fires
// due timers and then runs the turn observers (transitions, compositor).
// Work posted during a turn runs on a later turn, never inside the call that
// posted it. Every duration is measured on the loop's clock, which tests
// replace with a manual one.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Subscription.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <thread>
#include <vector>

namespace foundation {

// Something outside the loop that produces events, such as the window
// system. The loop asks it to wait instead of waiting on its own.
class RunLoopSource {
public:
    virtual ~RunLoopSource() = default;
    // Main thread: waits at most timeoutSeconds of real time for events or
    // for wake(), then dispatches whatever events arrived.
    virtual void waitAndDispatch(double timeoutSeconds) = 0;
    // Any thread: makes a waiting waitAndDispatch return soon.
    virtual void wake() = 0;
};

class RunLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    // The loop of the thread that first asked for it.
    static RunLoop& main();

    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread; }

    // Any thread. The task runs on the main thread on a later turn.
    void post(Task task);
    // Any thread. Runs the task once the delay has passed on the loop's clock;
    // a delay of zero or less is the same as post().
    void performAfterDelay(double seconds, Task task);
    // Main thread. A timer that fires every interval (or once); cancelled by id.
    TimerId scheduleTimer(double interval, bool repeats, Task task);
    void cancelTimer(TimerId id);

    double now() const { return clock().now(); }
    Clock& clock() const;
    // Tests: switches to a manual clock starting now and returns it.
    ManualClock& useManualClock();
    void useMonotonicClock();

    // Main thread. Called at the end of every turn, in order of registration.
    Subscription addTurnObserver(std::function<void()> observer);
    // Main thread. Asks for a turn within the given time even if nothing
    // else is pending (running transitions ask for one per display frame).
    void requestTurnWithin(double seconds);

    void setSource(RunLoopSource* source);

    // One turn; waits up to maxWaitSeconds of real time when nothing is ready.
    void runOnce(double maxWaitSeconds);
    // Runs turns until quit().
    void run();
    void quit();
    bool isQuitting() const { return m_quit.load(); }
    // Tests: runs turns until no task is pending and no timer is due on the
    // current clock. Never waits.
    void runUntilIdle(int maxTurns = 10000);

private:
    RunLoop();
    void wake();
    bool hasReadyWork() const;
    void fireDueTimers();

    struct Timer {
        TimerId id;
        double interval;
        bool repeats;
        Task task;
    };

    std::thread::id m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeup;
    std::deque<Task> m_tasks;
    std::multimap<double, Timer> m_timers;
    TimerId m_nextTimerId = 1;
    std::vector<std::shared_ptr<Clock>> m_clocks;
    std::atomic<Clock*> m_clock{nullptr};
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_observers;
    std::uint64_t m_nextObserverId = 1;
    double m_turnRequestedBy = 0;
    bool m_turnRequested = false;
    RunLoopSource* m_source = nullptr;
    std::atomic<bool> m_quit{false};
    bool m_woken = false;
};

// Stops the program, in every build, when main-thread-only code runs
// elsewhere (see Verify.h).
void assertMainThread(std::source_location where = std::source_location::current());
bool isMainThread();

} // namespace foundation
