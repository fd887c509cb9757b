#pragma once

// Delivers accelerometer samples at a fixed interval onto an operation
// queue. A sampling thread of its own reads the source; each (sample, error)
// pair is then handed to the handler on the queue's background thread, never
// on the main thread. A sample is skipped while the previous one still waits
// on the queue, so a slow handler never piles up stale samples.
//
// Start and stop from any one thread. The queue and whatever the handler
// uses must outlive the updates: stop them (or destroy the manager), then
// wait for the queue, before destroying those.

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/sensors/Accelerometer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sensors {

class MotionManager {
public:
    using AccelerometerHandler =
        std::function<void(const std::optional<AccelerometerData>& data, const std::optional<foundation::Error>& error)>;

    // The machine's accelerometer (see chooseAccelerometer).
    MotionManager();
    // No source means no accelerometer.
    explicit MotionManager(std::shared_ptr<AccelerometerSource> source);
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    // Seconds; takes effect from the next sample.
    void setAccelerometerUpdateInterval(double seconds);
    double accelerometerUpdateInterval() const { return m_interval.load(); }

    bool isAccelerometerAvailable() const;
    // Where the samples come from (null for none).
    const std::shared_ptr<AccelerometerSource>& source() const { return m_source; }
    // Does nothing without an available accelerometer. Restarts if running.
    void startAccelerometerUpdates(foundation::OperationQueue& queue, AccelerometerHandler handler);
    // Returns once no further sample will be added to the queue.
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const;

private:
    void sample(foundation::OperationQueue& queue, const AccelerometerHandler& handler);

    std::shared_ptr<AccelerometerSource> m_source;
    std::atomic<double> m_interval{0.1};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_pending = std::make_shared<std::atomic<bool>>(false);
};

} // namespace sensors
