/*
 * Checks the simulated accelerometer that keys and a tilt angle steer, and the order in which
 * chooseAccelerometer falls back on it. The first test works on an instance of its own. The second
 * uses the shared one, so it must find it unavailable and leave it so.
 */
#include "platform/sensors/SimulatedAccelerometer.h"

#include "FakeSysfs.h"
#include "platform/sensors/IioAccelerometer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using sensors::Acceleration;
using sensors::SimulatedAccelerometer;
using sensors::SimulatedKey;

// The arrow points the phone's bottom edge: the edge that faces the ground,
// where gravity points.
TEST(SimulatedAccelerometerTest, KeysHoldThePhoneTheirWay)
{
    const std::pair<SimulatedKey, Acceleration> rows[] = {
        {SimulatedKey::Left, {1, 0, 0}},     {SimulatedKey::Right, {-1, 0, 0}}, {SimulatedKey::Up, {0, 1, 0}},
        {SimulatedKey::PageUp, {0, 0, -1}}, {SimulatedKey::PageDown, {0, 0, 1}}, {SimulatedKey::Down, {0, -1, 0}},
    };
    SimulatedAccelerometer accelerometer;
    EXPECT_EQ(std::get<Acceleration>(accelerometer.read()), (Acceleration{0, -1, 0}));
    for (const auto& [key, gravity] : rows) {
        EXPECT_TRUE(accelerometer.handleKey(key));
        EXPECT_EQ(std::get<Acceleration>(accelerometer.read()), gravity);
    }

    // A quarter turn gives gravity (0, 1), and atan2(y, -x) gets the angle back. Compared within a
    // tolerance, as pi / 2 is itself rounded.
    accelerometer.setTiltAngle(std::numbers::pi / 2);
    auto g = accelerometer.gravity();
    EXPECT_NEAR(g.x, 0, 1e-12);
    EXPECT_NEAR(g.y, 1, 1e-12);
    EXPECT_NEAR(std::atan2(g.y, -g.x), std::numbers::pi / 2, 1e-12);
}

TEST(SimulatedAccelerometerTest, ChoiceFallsFromSysfsToTheWindowToNothing)
{
    FakeSysfs sysfs;
    const auto& shared = SimulatedAccelerometer::shared();
    ASSERT_FALSE(shared->isAvailable());
    EXPECT_EQ(sensors::chooseAccelerometer(sysfs.root()), nullptr);

    shared->setAvailable(true);
    EXPECT_EQ(sensors::chooseAccelerometer(sysfs.root()), shared);

    // Added while the simulated one is still available, so this shows that a sysfs device wins.
    sysfs.addAccelerometer("iio:device0", 0, 1000, 0);
    auto chosen = sensors::chooseAccelerometer(sysfs.root());
    EXPECT_NE(dynamic_cast<sensors::IioAccelerometer*>(chosen.get()), nullptr);
    // The shared instance outlives this test.
    shared->setAvailable(false);
}

} // namespace
