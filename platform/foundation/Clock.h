#pragma once

// The clocks that measure every duration of the app: the monotonic clock in
// production, a manual clock that tests advance by hand.

#include <condition_variable>
#include <mutex>

namespace foundation {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on this clock; only differences mean anything.
    virtual double now() const = 0;
    // Blocks the calling thread until now() has reached the deadline.
    virtual void sleepUntil(double deadline) = 0;
    void sleepFor(double seconds);
};

class MonotonicClock final : public Clock {
public:
    double now() const override;
    void sleepUntil(double deadline) override;
};

// Time moves only when a test calls advance(); sleepers wake when it passes
// their deadline. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : m_now(start) {}
    double now() const override;
    void sleepUntil(double deadline) override;
    void advance(double seconds);
    // How many threads sleep on this clock now, so a test can wait until a
    // sleeper has gone to sleep or woken up.
    int sleeperCount() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    double m_now;
    int m_sleepers = 0;
};

} // namespace foundation
