/*
 * Measures and waits on either the steady system clock or a counter moved by hand; relative sleeps
 * become absolute deadlines, and waiters on the counter block on a condition variable until it
 * gets there.
 */
#include "platform/foundation/Clock.h"

#include <chrono>
#include <thread>

namespace foundation {

void Clock::sleepFor(double seconds)
{
    if (seconds > 0)
        sleepUntil(now() + seconds);
}

double MonotonicClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void MonotonicClock::sleepUntil(double deadline)
{
    double remaining = deadline - now();
    if (remaining > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
}

double ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::sleepUntil(double deadline)
{
    std::unique_lock lock(m_mutex);
    // Counted under the lock that the wait releases, so a test that sees the sleeper counted knows
    // the next advance() will reach it.
    ++m_sleepers;
    // Allow for rounding in sums of double seconds.
    m_changed.wait(lock, [&] { return m_now >= deadline - 1e-9; });
    --m_sleepers;
}

int ManualClock::sleeperCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sleepers;
}

void ManualClock::advance(double seconds)
{
    {
        std::lock_guard lock(m_mutex);
        m_now += seconds;
    }
    m_changed.notify_all();
}

} // namespace foundation
