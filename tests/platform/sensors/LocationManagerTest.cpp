/*
 * Checks that LocationManager keeps the last fix, passes fixes to its delegate on the main thread,
 * and stays quiet when there is no location service. One test gives it a NoLocationSource; the
 * other gives it a real GeoClueLocationSource talking to a fake service on a private bus. Since
 * delivery goes through the main run loop, the test has to turn that loop itself with runUntil.
 * The manager is destroyed before its delegate and before the bus is shut down.
 */
#include "platform/sensors/LocationManager.h"

#include "FakeGeoClue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/sensors/GeoClueLocationSource.h"
#include "platform/sensors/NoLocationSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sensors::LocationManager;

// Needs no lock as long as callbacks come on the main thread, which is also the thread that reads
// the fields.
class RecordingDelegate final : public sensors::LocationManagerDelegate {
public:
    void locationManagerDidUpdateLocation(LocationManager&, const sensors::Location& location) override
    {
        // Sticky: one callback on another thread leaves it false for the rest of the test, however
        // many correct ones follow.
        onMainThread = onMainThread && foundation::isMainThread();
        fixes.push_back(location.coordinate);
    }
    std::vector<sensors::LocationCoordinate> fixes;
    bool onMainThread = true;
};

// Turns the main loop (real time) until the condition holds.
template <typename F>
bool runUntil(F condition)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Turning the loop is what lets queued deliveries run. A plain sleep here would block the
        // very thread they are waiting for, and the condition would time out.
        foundation::RunLoop::main().runOnce(0.01);
    }
    return true;
}

TEST(LocationManagerTest, WithoutServiceThereIsNeverAFix)
{
    std::vector<std::string> lines;
    foundation::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    {
        LocationManager manager(std::make_unique<sensors::NoLocationSource>());
        manager.setDesiredAccuracy(sensors::kLocationAccuracyNearestTenMeters);
        // Three rounds, each with a surplus stop, must together log a single line. isMonitoring()
        // is true after a start even though no fix can come: it tells what was asked for, not what
        // the service can do.
        for (int i = 0; i < 3; ++i) {
            manager.startMonitoringSignificantLocationChanges();
            EXPECT_TRUE(manager.isMonitoring());
            manager.stopMonitoringSignificantLocationChanges();
            manager.stopMonitoringSignificantLocationChanges();
        }
        EXPECT_FALSE(manager.location());
        EXPECT_FALSE(LocationManager::locationServicesEnabled());
    }
    // The sink writes into the local vector through a reference, so it is reset before that vector
    // is read and destroyed. The manager is already gone by then, so lines logged by its
    // destructor would be counted too.
    foundation::resetLogSink();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("without a location"), std::string::npos);
}

TEST(LocationManagerTest, KeepsTheLastFixAndTellsTheDelegateOnMain)
{
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon)
        FAIL() << "dbus-daemon is not installed (scripts/bootstrap installs it)";
    // g_find_program_in_path returns an allocated string; it was needed just to learn whether the
    // program exists.
    g_free(daemon);
    foundation::RunLoop::main();
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    {
        FakeGeoClue service(g_test_dbus_get_bus_address(bus), {8, false, std::pair(-0.9, 10.0)});
        ASSERT_TRUE(service.ready());
        sensors::GeoClueLocationSource::Options options;
        options.busAddress = g_test_dbus_get_bus_address(bus);
        // Declared ahead of the manager, which holds a pointer to it, so that it outlives the
        // manager when the scope ends.
        RecordingDelegate delegate;
        LocationManager manager(std::make_unique<sensors::GeoClueLocationSource>(options));
        manager.setDesiredAccuracy(sensors::kLocationAccuracyNearestTenMeters);
        manager.setDelegate(&delegate);
        // The service has a position already, but the manager must not know it before monitoring
        // starts.
        EXPECT_FALSE(manager.location());

        manager.startMonitoringSignificantLocationChanges();
        ASSERT_TRUE(runUntil([&] { return delegate.fixes.size() == 1; }));
        // A static query, so it can't depend on this manager object alone. It is asked after the
        // first fix, when the service has certainly answered.
        EXPECT_TRUE(LocationManager::locationServicesEnabled());
        ASSERT_TRUE(manager.location());
        EXPECT_EQ(manager.location()->coordinate, (sensors::LocationCoordinate{-0.9, 10.0}));

        service.moveTo(-33.87, 151.21);
        ASSERT_TRUE(runUntil([&] { return delegate.fixes.size() == 2; }));
        EXPECT_EQ(manager.location()->coordinate, (sensors::LocationCoordinate{-33.87, 151.21}));
        EXPECT_TRUE(delegate.onMainThread);

        // A photo taken right after the app comes back still gets the fix.
        manager.stopMonitoringSignificantLocationChanges();
        EXPECT_FALSE(manager.isMonitoring());
        EXPECT_EQ(manager.location()->coordinate, (sensors::LocationCoordinate{-33.87, 151.21}));

        // A fix still on its way to the main thread finds the manager gone.
        manager.startMonitoringSignificantLocationChanges();
        // The scope ends without turning the loop again, so the delivery may still be queued when
        // the manager and then the delegate are destroyed.
        service.moveTo(1.0, 2.0);
    }
    // Runs whatever was left in the queue. Nothing is asserted afterwards: the check is that such
    // a leftover doesn't touch the destroyed manager or delegate.
    foundation::RunLoop::main().runUntilIdle();
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

} // namespace
