/*
 * Samples an accelerometer on its own thread and queues each result for the handler. The thread's
 * loop calls sample(), then sleeps on a condition variable until the next deadline; stopping sets
 * a flag under the mutex, wakes the loop and joins it. A shared pending flag, set by sample() and
 * cleared by the queued task, limits the samples waiting on the queue to one.
 */
#include "platform/sensors/MotionManager.h"

#include <chrono>

namespace sensors {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

MotionManager::MotionManager() : MotionManager(chooseAccelerometer()) {}

MotionManager::MotionManager(std::shared_ptr<AccelerometerSource> source) : m_source(std::move(source)) {}

MotionManager::~MotionManager()
{
    stopAccelerometerUpdates();
}

void MotionManager::setAccelerometerUpdateInterval(double seconds)
{
    // A zero or negative interval would spin the sampling thread.
    m_interval = seconds > 0.001 ? seconds : 0.001;
}

bool MotionManager::isAccelerometerAvailable() const
{
    return m_source && m_source->isAvailable();
}

bool MotionManager::isAccelerometerActive() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable();
}

void MotionManager::startAccelerometerUpdates(foundation::OperationQueue& queue, AccelerometerHandler handler)
{
    // Assigning to a thread that is still joinable would end the process, so the old one is joined
    // first.
    stopAccelerometerUpdates();
    if (!isAccelerometerAvailable() || !handler)
        return;
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    m_thread = std::thread([this, &queue, handler = std::move(handler)] {
        foundation::thread::setCurrentName("Motion sampling");
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // The sensor is read without the mutex, so a slow read does not hold up
            // isAccelerometerActive().
            lock.unlock();
            sample(queue, handler);
            lock.lock();
            auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_interval.load()));
            // Counting from the last deadline keeps read time out of the period: at 0.1 s, a 20 ms
            // read leaves an 80 ms wait.
            next += interval;
            // After a stall, keep the rhythm from now rather than catching up in a burst.
            if (next < Clock::now())
                next = Clock::now() + interval;
            m_wake.wait_until(lock, next, [this] { return m_stopping; });
        }
    });
}

void MotionManager::stopAccelerometerUpdates()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The thread is moved out and joined after unlocking; the loop needs this mutex to see the
        // flag, so joining under it would deadlock.
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void MotionManager::sample(foundation::OperationQueue& queue, const AccelerometerHandler& handler)
{
    // exchange() returns the old value: true means a sample still waits, and the sensor is not
    // read.
    if (m_pending->exchange(true))
        return;
    auto reading = m_source->read();
    std::optional<AccelerometerData> data;
    std::optional<foundation::Error> error;
    if (auto* acceleration = std::get_if<Acceleration>(&reading))
        data = AccelerometerData{*acceleration, monotonicSeconds()};
    else
        error = std::get<foundation::Error>(reading);
    // The task shares ownership of the flag, so it can still clear it after the manager is gone.
    queue.addOperation([pending = m_pending, handler, data = std::move(data), error = std::move(error)] {
        pending->store(false);
        handler(data, error);
    });
}

} // namespace sensors
