/*
 * Runs queued tasks, timers and end-of-turn observers on one thread, while other threads may hand
 * in work under a shared mutex. Each turn waits for work or a deadline, runs the tasks queued so
 * far, then due timers, then the observers. Callbacks run with the mutex released, so they can
 * post, schedule or cancel. Deadlines are read from a replaceable clock, so manually advanced time
 * can drive the timers.
 */
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Verify.h"

#include <algorithm>
#include <chrono>

namespace foundation {

namespace {
// Deadlines are sums of double seconds: allow for rounding so that a timer
// due 0.15 s ahead fires after advancing the clock by 0.1 s and then 0.05 s.
constexpr double kTimeSlack = 1e-9;
} // namespace

RunLoop& RunLoop::main()
{
    // Never deleted, so subscriptions that captured this pointer stay usable during static
    // destruction.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

RunLoop::RunLoop() : m_thread(std::this_thread::get_id())
{
    // The monotonic clock must stay first in m_clocks: useMonotonicClock() and runOnce() find it
    // with front().
    m_clocks.push_back(std::make_shared<MonotonicClock>());
    m_clock = m_clocks.back().get();
}

Clock& RunLoop::clock() const
{
    return *m_clock.load();
}

ManualClock& RunLoop::useManualClock()
{
    std::lock_guard lock(m_mutex);
    auto manual = std::make_shared<ManualClock>();
    // Clocks are kept for the whole run: a thread may still sleep on an old one.
    m_clocks.push_back(manual);
    m_clock = manual.get();
    return *manual;
}

void RunLoop::useMonotonicClock()
{
    std::lock_guard lock(m_mutex);
    m_clock = m_clocks.front().get();
}

void RunLoop::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    // wake() locks m_mutex itself, so the block above must release it first.
    wake();
}

void RunLoop::performAfterDelay(double seconds, Task task)
{
    // Written as a negation so that NaN, like zero and negative delays, becomes a plain task.
    if (!(seconds > 0)) {
        post(std::move(task));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        double due = m_clock.load()->now() + seconds;
        m_timers.emplace(due, Timer{m_nextTimerId++, seconds, false, std::move(task)});
    }
    wake();
}

RunLoop::TimerId RunLoop::scheduleTimer(double interval, bool repeats, Task task)
{
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextTimerId++;
        double due = m_clock.load()->now() + std::max(interval, 0.0);
        m_timers.emplace(due, Timer{id, interval, repeats, std::move(task)});
    }
    wake();
    return id;
}

// Timers are keyed by deadline, so the id needs a linear search; an unknown or already fired id is
// ignored.
void RunLoop::cancelTimer(TimerId id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.id == id) {
            m_timers.erase(it);
            return;
        }
    }
}

Subscription RunLoop::addTurnObserver(std::function<void()> observer)
{
    std::uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextObserverId++;
        m_observers.emplace_back(id, std::move(observer));
    }
    return Subscription([this, id] {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
    });
}

void RunLoop::requestTurnWithin(double seconds)
{
    std::lock_guard lock(m_mutex);
    double by = m_clock.load()->now() + std::max(seconds, 0.0);
    // The earliest request wins: asking for 0.5 s and then 0.1 s leaves 0.1 s, and a later 0.3 s
    // changes nothing.
    if (!m_turnRequested || by < m_turnRequestedBy)
        m_turnRequestedBy = by;
    m_turnRequested = true;
}

void RunLoop::setSource(RunLoopSource* source)
{
    std::lock_guard lock(m_mutex);
    m_source = source;
}

void RunLoop::wake()
{
    RunLoopSource* source;
    {
        std::lock_guard lock(m_mutex);
        // Setting the flag under the mutex keeps a wake that arrives just before the wait from
        // being lost.
        m_woken = true;
        source = m_source;
    }
    m_wakeup.notify_all();
    if (source)
        source->wake();
}

// The caller must hold m_mutex.
bool RunLoop::hasReadyWork() const
{
    if (!m_tasks.empty())
        return true;
    double now = m_clock.load()->now();
    if (!m_timers.empty() && m_timers.begin()->first <= now + kTimeSlack)
        return true;
    return m_turnRequested && m_turnRequestedBy <= now + kTimeSlack;
}

void RunLoop::fireDueTimers()
{
    for (;;) {
        Timer timer;
        {
            std::lock_guard lock(m_mutex);
            double now = m_clock.load()->now();
            if (m_timers.empty() || m_timers.begin()->first > now + kTimeSlack)
                return;
            auto it = m_timers.begin();
            double due = it->first;
            timer = std::move(it->second);
            m_timers.erase(it);
            if (timer.repeats) {
                // Keep a repeating timer on its grid, but never let it fire
                // more than once per turn after a long stall.
                double next = due + std::max(timer.interval, 1e-6);
                // With interval 1 and deadline 10, firing at 10.2 gives 11, but firing at 13.5
                // skips the missed beats and gives 14.5.
                if (next <= now)
                    next = now + std::max(timer.interval, 1e-6);
                // Put back before the task runs, so the task can cancel its own timer by id.
                m_timers.emplace(next, Timer{timer.id, timer.interval, true, timer.task});
            }
        }
        timer.task();
        // Ends this turn's timers after a repeating one; others already due make the next turn
        // start without waiting.
        if (timer.repeats)
            return;
    }
}

void RunLoop::runOnce(double maxWaitSeconds)
{
    assertMainThread();
    RunLoopSource* source;
    double wait = maxWaitSeconds;
    {
        std::unique_lock lock(m_mutex);
        source = m_source;
        if (hasReadyWork() || m_woken) {
            wait = 0;
        } else {
            double now = m_clock.load()->now();
            // Sleeping does not advance a manual clock, so only monotonic deadlines may shorten
            // the wait.
            bool monotonic = m_clock.load() == m_clocks.front().get();
            if (monotonic && !m_timers.empty())
                wait = std::min(wait, m_timers.begin()->first - now);
            if (monotonic && m_turnRequested)
                wait = std::min(wait, m_turnRequestedBy - now);
            wait = std::max(wait, 0.0);
        }
        if (!source && wait > 0) {
            m_wakeup.wait_for(lock, std::chrono::duration<double>(wait), [&] { return m_woken; });
        }
        m_woken = false;
    }
    if (source)
        source->waitAndDispatch(wait);

    std::deque<Task> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Tasks posted while this batch runs land in the emptied queue and wait for the next turn,
        // so a task that reposts itself cannot starve the timers.
        tasks.swap(m_tasks);
        // Cleared before any callback, so a turn requested by one still counts for the next turn.
        m_turnRequested = false;
    }
    for (auto& task : tasks)
        task();
    fireDueTimers();

    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that observers can subscribe or unsubscribe while the list is being called.
        for (const auto& entry : m_observers)
            observers.push_back(entry.second);
    }
    for (auto& observer : observers)
        observer();
}

void RunLoop::run()
{
    // A quit() made before this point is forgotten; a later one takes effect when the current turn
    // ends.
    m_quit = false;
    while (!m_quit)
        runOnce(0.5);
}

void RunLoop::quit()
{
    m_quit = true;
    wake();
}

// The limit on turns stops work that keeps renewing itself from looping forever.
void RunLoop::runUntilIdle(int maxTurns)
{
    for (int i = 0; i < maxTurns; ++i) {
        {
            std::lock_guard lock(m_mutex);
            if (!hasReadyWork())
                return;
        }
        runOnce(0);
    }
}

bool isMainThread()
{
    return RunLoop::main().isCurrentThread();
}

void assertMainThread(std::source_location where)
{
    verifyMainThread(where);
}

} // namespace foundation
