/*
 * Writes IIO attribute files into a FakeSysfs folder and checks how IioAccelerometer finds a
 * device, opens it, and turns its raw counts into gravity in units of g. The tests follow a
 * reading from text to result: the raw count plus offset, times scale, turned by the mount matrix,
 * then negated. Files are rewritten between calls to show which faults are caught when opening and
 * which when reading. Mount matrix parsing is also tested by itself, since a malformed one must be
 * told apart from a valid one.
 */
#include "platform/sensors/IioAccelerometer.h"

#include "FakeSysfs.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sensors::Acceleration;
using sensors::IioAccelerometer;

// The variant is checked first because std::get throws when it holds an error. That ASSERT leaves
// just this helper, so the calling test goes on with its next statement. The tolerance absorbs
// rounding from the decimal scale.
void expectNear(const sensors::AccelerometerReading& reading, Acceleration expected)
{
    ASSERT_TRUE(std::holds_alternative<Acceleration>(reading));
    auto a = std::get<Acceleration>(reading);
    EXPECT_NEAR(a.x, expected.x, 1e-9);
    EXPECT_NEAR(a.y, expected.y, 1e-9);
    EXPECT_NEAR(a.z, expected.z, 1e-9);
}

TEST(IioAccelerometerTest, ConvertsRawCountsToGravityInThePhonesAxes)
{
    struct Row {
        const char* name;
        // Written over a device whose raw axes are all 0 and whose shared scale is 0.00980665, so
        // a row names just what differs.
        std::vector<std::pair<const char*, const char*>> attributes;
        Acceleration expected;
    };
    // With the shared scale, 1000 counts give 9.80665 m/s², which is 1 g, and the sign is then
    // flipped. Offset row: (990 + 10) * 0.00980665 is 1 g, while adding the offset after scaling
    // would give about 2 g. Per-axis row: 500 * 0.0196133 is 1 g, while the shared scale would
    // give half. First matrix row: (1, 0, 0) becomes (0, 1, 0), then (0, -1, 0).
    const Row rows[] = {
        // The chip reads +1 g on the axis pointing up; gravity points down.
        {"upright", {{"in_accel_y_raw", "1000"}}, {0, -1, 0}},
        {"face up on a table", {{"in_accel_z_raw", "1000"}}, {0, 0, -1}},
        {"left edge down", {{"in_accel_x_raw", "-1000"}}, {1, 0, 0}},
        {"offset added before scaling", {{"in_accel_y_raw", "990"}, {"in_accel_y_offset", "10"}}, {0, -1, 0}},
        {"per-axis scale wins over the shared one",
         {{"in_accel_y_raw", "500"}, {"in_accel_y_scale", "0.0196133"}}, {0, -1, 0}},
        // The chip sits rotated: its x is the phone's y and its z points into the screen.
        {"mount matrix", {{"in_accel_x_raw", "1000"}, {"in_accel_mount_matrix", "0, 1, 0; 1, 0, 0; 0, 0, -1"}},
         {0, -1, 0}},
        {"mount matrix under its short name",
         {{"in_accel_z_raw", "1000"}, {"mount_matrix", "1, 0, 0; 0, 1, 0; 0, 0, -1"}}, {0, 0, 1}},
        {"unreadable mount matrix falls back to the chip's axes",
         {{"in_accel_y_raw", "1000"}, {"in_accel_mount_matrix", "garbage"}}, {0, -1, 0}},
    };
    foundation::setLogSink([](std::string_view) {});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that an offset or matrix from one row can't leak into the
        // next.
        FakeSysfs sysfs;
        sysfs.addAccelerometer("iio:device0", 0, 0, 0);
        for (const auto& [attribute, value] : row.attributes)
            sysfs.write("iio:device0", attribute, value);
        auto accelerometer = IioAccelerometer::open(sysfs.device("iio:device0"));
        ASSERT_TRUE(accelerometer);
        expectNear(accelerometer->read(), row.expected);
    }
    foundation::resetLogSink();
}

TEST(IioAccelerometerTest, FindsTheDisplaysAccelerometer)
{
    FakeSysfs sysfs;
    sysfs.write("iio:device0", "in_illuminance_raw", "120");
    sysfs.write("iio:device1", "in_accel_x_raw", "0");
    sysfs.write("iio:device1", "in_accel_y_raw", "0");
    sysfs.write("iio:device1", "in_accel_z_raw", "0");
    // This device has a lower number than the display one added below, so taking the first usable
    // device would pass the first check and fail the second.
    sysfs.addAccelerometer("iio:device2", 0, 1000, 0);
    sysfs.write("iio:device2", "label", "accel-base");
    sysfs.write("trigger0", "name", "not a device");

    // Without a scale, device1 is no accelerometer; the base one is the only one left.
    auto found = IioAccelerometer::find(sysfs.root());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->devicePath(), sysfs.device("iio:device2"));

    sysfs.addAccelerometer("iio:device3", 1000, 0, 0);
    sysfs.write("iio:device3", "label", "accel-display");
    found = IioAccelerometer::find(sysfs.root());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->devicePath(), sysfs.device("iio:device3"));

    // A missing folder and a device without acceleration attributes both give an empty result.
    EXPECT_FALSE(IioAccelerometer::find(sysfs.root() + "/missing"));
    EXPECT_FALSE(IioAccelerometer::open(sysfs.device("iio:device0")));
}

TEST(IioAccelerometerTest, BadReadsAreErrorsNotSamples)
{
    FakeSysfs sysfs;
    sysfs.addAccelerometer("iio:device0", 0, 1000, 0);
    auto accelerometer = IioAccelerometer::open(sysfs.device("iio:device0"));
    ASSERT_TRUE(accelerometer);
    expectNear(accelerometer->read(), {0, -1, 0});

    // Parsing has to consume the whole value: accepting the leading digits would pass this off as
    // a reading of 12. The accelerometer was opened before the change, so read() has to fetch the
    // file anew.
    sysfs.write("iio:device0", "in_accel_y_raw", "12abc");
    EXPECT_TRUE(std::holds_alternative<foundation::Error>(accelerometer->read()));
    sysfs.write("iio:device0", "in_accel_y_raw", "");
    EXPECT_TRUE(std::holds_alternative<foundation::Error>(accelerometer->read()));

    // The device went away (unplugged, driver unloaded).
    sysfs.setRaw("iio:device0", 0, 1000, 0);
    // All three axes were made valid again just before, so the missing z file is the one possible
    // cause of the error, and its errno has to come through unchanged.
    sysfs.remove("iio:device0", "in_accel_z_raw");
    auto reading = accelerometer->read();
    ASSERT_TRUE(std::holds_alternative<foundation::Error>(reading));
    EXPECT_EQ(std::get<foundation::Error>(reading).code, ENOENT);

    // A zero scale would turn every sample into (0, 0, 0).
    sysfs.setRaw("iio:device0", 0, 0, 0);
    sysfs.write("iio:device0", "in_accel_scale", "0");
    EXPECT_FALSE(IioAccelerometer::open(sysfs.device("iio:device0")));
}

TEST(IioAccelerometerTest, ParsesMountMatrices)
{
    using M = IioAccelerometer::Matrix;
    EXPECT_EQ(IioAccelerometer::parseMountMatrix("1, 0, 0; 0, 1, 0; 0, 0, 1"), M(IioAccelerometer::kIdentity));
    // Nine values in row order, with semicolons between rows and commas within them. Spaces are
    // optional, as this line and the next show.
    EXPECT_EQ(IioAccelerometer::parseMountMatrix("0,-1,0;1,0,0;0,0,1"), (M{0, -1, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(IioAccelerometer::parseMountMatrix(" 0.5, 0, 0 ; 0, 1, 0 ; 0, 0, -1 "), (M{0.5, 0, 0, 0, 1, 0, 0, 0, -1}));
    // Each row needs exactly three numbers and there must be exactly three rows. Counting numbers
    // alone isn't enough to explain a failure, so short rows, long rows, missing rows and surplus
    // rows are tried separately, along with letters and a trailing comma.
    for (const char* bad : {"", "1, 0, 0; 0, 1, 0", "1, 0, 0, 0; 0, 1, 0; 0, 0, 1", "1, 0; 0, 1, 0; 0, 0, 1",
                            "1, 0, 0; 0, 1, 0; 0, 0, 1; 0, 0, 0", "a, b, c; d, e, f; g, h, i", "1, 0, 0; 0, 1, 0; 0, 0,"})
        EXPECT_FALSE(IioAccelerometer::parseMountMatrix(bad)) << bad;
}

} // namespace
