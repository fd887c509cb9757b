/*
 * Drives MotionManager with an accelerometer read from a FakeSysfs folder and checks that samples
 * and errors reach the handler on the given operation queue, and stop when told to. The manager
 * samples on its own thread and the handler runs on the queue, so Deliveries gathers the results
 * under a mutex for the test thread. Changing the files while sampling runs is how the test steers
 * what comes next. The queue has to be drained before results are compared, as a stop can leave
 * deliveries waiting in it.
 */
#include "platform/sensors/MotionManager.h"

#include "FakeSysfs.h"
#include "platform/sensors/IioAccelerometer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Delivery {
    std::optional<sensors::AccelerometerData> data;
    std::optional<foundation::Error> error;
    // Has to be noted inside the handler, since afterwards there is no telling where it ran.
    bool onQueue;
};

class Deliveries {
public:
    sensors::MotionManager::AccelerometerHandler handler(foundation::OperationQueue& queue)
    {
        // Captures this object and the queue by reference, so both have to outlive any handler
        // call still queued.
        return [this, &queue](const auto& data, const auto& error) {
            std::lock_guard lock(m_mutex);
            m_all.push_back({data, error, queue.isCurrent()});
            m_changed.notify_all();
        };
    }
    // Real time: the samples come from the manager's own thread.
    bool waitFor(std::function<bool(const Delivery&)> match)
    {
        std::unique_lock lock(m_mutex);
        // Looks at the latest delivery alone, so the match should describe a state that lasts, not
        // one passing sample. It runs with the mutex held and therefore must not call back into
        // this object.
        return m_changed.wait_for(lock, 5s, [&] { return !m_all.empty() && match(m_all.back()); });
    }
    std::vector<Delivery> all()
    {
        std::lock_guard lock(m_mutex);
        return m_all;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_all;
};

TEST(MotionManagerTest, DeliversSysfsSamplesAndErrorsOnTheQueue)
{
    FakeSysfs sysfs;
    sysfs.addAccelerometer("iio:device0", 0, 0, 1000);
    foundation::OperationQueue queue;
    Deliveries deliveries;
    {
        sensors::MotionManager manager(sensors::IioAccelerometer::find(sysfs.root()));
        ASSERT_TRUE(manager.isAccelerometerAvailable());
        manager.setAccelerometerUpdateInterval(0.01);
        manager.startAccelerometerUpdates(queue, deliveries.handler(queue));
        EXPECT_TRUE(manager.isAccelerometerActive());

        EXPECT_TRUE(deliveries.waitFor([](const Delivery& d) { return d.data && d.data->acceleration.z < -0.99; }));
        // The three files are rewritten one after another while sampling goes on, so a sample may
        // mix old and new axes or fail on a half-written file. Waiting for x to pass -0.99 skips
        // over those.
        sysfs.setRaw("iio:device0", 1000, 0, 0);
        EXPECT_TRUE(deliveries.waitFor([](const Delivery& d) { return d.data && d.data->acceleration.x < -0.99; }));
        sysfs.remove("iio:device0", "in_accel_x_raw");
        EXPECT_TRUE(deliveries.waitFor([](const Delivery& d) { return !d.data && d.error; }));

        manager.stopAccelerometerUpdates();
        EXPECT_FALSE(manager.isAccelerometerActive());
    }
    queue.waitUntilAllOperationsAreFinished();
    auto all = deliveries.all();
    for (const auto& d : all) {
        EXPECT_TRUE(d.onQueue);
        // Two booleans that differ mean that exactly one of data and error is set.
        EXPECT_NE(d.data.has_value(), d.error.has_value());
    }
    // Nothing arrives after the stop.
    std::this_thread::sleep_for(30ms);
    // Stopping has to hold for the sampling thread as well as the queue. The pause gives a thread
    // that was still running time to add more, and draining again makes any such delivery show in
    // the count.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(deliveries.all().size(), all.size());
}

TEST(MotionManagerTest, NoAccelerometerNeverStarts)
{
    foundation::OperationQueue queue;
    Deliveries deliveries;
    // A null accelerometer is a valid argument. Starting is then ignored, so the manager stays
    // inactive, and the stop that follows has nothing to end.
    sensors::MotionManager manager(nullptr);
    EXPECT_FALSE(manager.isAccelerometerAvailable());
    manager.startAccelerometerUpdates(queue, deliveries.handler(queue));
    EXPECT_FALSE(manager.isAccelerometerActive());
    manager.stopAccelerometerUpdates();
}

} // namespace
