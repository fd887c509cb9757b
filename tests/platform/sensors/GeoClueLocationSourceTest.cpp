/*
 * Runs GeoClueLocationSource against a fake location service on a private D-Bus daemon and checks
 * the fixes, the availability changes and the log lines that come out. The fixture starts the
 * daemon and hands its address to both the fake and the source, so the two meet without the system
 * bus. Reports arrive on the source's thread, so Reports and LogLines store them under a mutex and
 * the tests wait for counts before they compare. In each test the log capture and the Reports are
 * declared before the source, so the source is destroyed first and can't call into a dead
 * listener. Two further tests need no daemon: one uses an address where no bus exists, the other
 * checks a plain mapping.
 */
#include "platform/sensors/GeoClueLocationSource.h"

#include "FakeGeoClue.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sensors::GeoClueLocationSource;
using sensors::Location;

// What the source reports, from its worker thread.
class Reports final : public sensors::LocationSourceClient {
public:
    void locationSourceDidUpdateLocation(const Location& location) override
    {
        std::lock_guard lock(m_mutex);
        m_fixes.push_back(location);
        m_changed.notify_all();
    }
    void locationSourceAvailabilityChanged(bool available) override
    {
        std::lock_guard lock(m_mutex);
        m_availability.push_back(available);
        m_changed.notify_all();
    }

    // Real time: the reports come from the source's own thread.
    bool waitForFixes(std::size_t count)
    {
        // The count is the total since construction, not the number of new fixes, so a test waits
        // for 1, then 2. The predicate is checked before sleeping, which means a fix that came
        // before this call still counts. False means five seconds passed without enough fixes.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_fixes.size() >= count; });
    }
    bool waitForAvailability(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_availability.size() >= count; });
    }
    std::vector<Location> fixes()
    {
        // Returns a copy made under the lock, so the caller can index and compare it while the
        // worker thread keeps appending.
        std::lock_guard lock(m_mutex);
        return m_fixes;
    }
    std::vector<bool> availability()
    {
        std::lock_guard lock(m_mutex);
        return m_availability;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Location> m_fixes;
    std::vector<bool> m_availability;
};

// Captures log lines for as long as it lives. The sink holds a pointer to this object, so it has
// to be reset before the members go; the destructor body does that, as it runs ahead of member
// destruction.
class LogLines {
public:
    LogLines()
    {
        foundation::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogLines() { foundation::resetLogSink(); }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Counts lines that contain the fragment, not occurrences within a line. It takes no lock
    // itself because lines() does, and std::mutex can't be locked twice by one thread.
    int count(const std::string& fragment)
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.find(fragment) != std::string::npos;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Polls for state that offers no condition variable to wait on, such as the fake's record. The
// condition is tested before the deadline, so one that holds already returns at once, and one that
// becomes true during the last sleep still counts.
template <typename F>
bool eventually(F condition)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class GeoClueLocationSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        // A fatal failure here skips the test body, but gtest still calls TearDown, which is why
        // m_bus starts as null and is checked there.
        if (!daemon)
            FAIL() << "dbus-daemon is not installed (scripts/bootstrap installs it)";
        g_free(daemon);
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        // The daemon has to be up before its address is asked for. The address is copied into a
        // std::string, so it doesn't depend on memory owned by the GTestDBus.
        g_test_dbus_up(m_bus);
        m_address = g_test_dbus_get_bus_address(m_bus);
    }
    void TearDown() override
    {
        if (m_bus) {
            g_test_dbus_down(m_bus);
            g_object_unref(m_bus);
        }
    }

    GeoClueLocationSource::Options options() const
    {
        GeoClueLocationSource::Options options;
        options.busAddress = m_address;
        return options;
    }

    GTestDBus* m_bus = nullptr;
    std::string m_address;
};

TEST_F(GeoClueLocationSourceTest, NamesTheAppAndFollowsItsFixes)
{
    LogLines log;
    FakeGeoClue service(m_address, {8, false, std::pair(-33.87, 151.21)});
    ASSERT_TRUE(service.ready());
    Reports reports;
    GeoClueLocationSource source(options());
    source.startMonitoring(reports, sensors::kLocationAccuracyNearestTenMeters);

    // The fix the service already has comes at once.
    ASSERT_TRUE(reports.waitForFixes(1));
    // Comparing the whole list right after the first fix also fixes the order: availability has to
    // be reported before the fix, and just once.
    EXPECT_EQ(reports.availability(), std::vector<bool>{true});
    auto record = service.record();
    EXPECT_EQ(record.desktopId, "io.github.tonalix.Tonalix");
    EXPECT_EQ(record.requestedAccuracyLevel, 8u);
    EXPECT_EQ(record.distanceThreshold, 500u);
    EXPECT_EQ(record.starts, 1);
    auto first = reports.fixes()[0];
    EXPECT_EQ(first.coordinate, (sensors::LocationCoordinate{-33.87, 151.21}));
    // The accuracy and the timestamp aren't passed in by this test, so they have to match what
    // FakeGeoClue publishes. The quarter second shows that the fraction of the timestamp survives.
    EXPECT_DOUBLE_EQ(first.horizontalAccuracy, 12.5);
    EXPECT_DOUBLE_EQ(first.timestamp, 1766300000.25);

    // Fixes the service cannot mean are dropped; the next good one arrives.
    service.moveTo(200, 10);
    // A latitude of 200 lies outside -90 to 90, and NaN compares false with everything, so a range
    // check has to be written to reject it as well. Had either been reported, the final count of
    // two fixes would be exceeded.
    service.moveTo(NAN, 10);
    service.moveTo(48.8566, 2.3522);
    ASSERT_TRUE(reports.waitForFixes(2));
    EXPECT_EQ(reports.fixes().back().coordinate, (sensors::LocationCoordinate{48.8566, 2.3522}));

    // A second start while running asks nothing more of the service.
    source.startMonitoring(reports, sensors::kLocationAccuracyNearestTenMeters);
    source.stopMonitoring();
    // Polled because the stop may reach the service after stopMonitoring() has returned. Once it
    // has been seen, a start count still at 1 proves that the second startMonitoring() sent no
    // request.
    ASSERT_TRUE(eventually([&] { return service.record().stops == 1; }));
    EXPECT_EQ(service.record().starts, 1);
    source.stopMonitoring();

    EXPECT_EQ(reports.fixes().size(), 2u);
    // Positions must not end up in the log. The fragments are shortened so that they match
    // coordinates printed with fewer digits too: "151.2" finds both 151.21 and 151.2.
    for (const auto& line : log.lines()) {
        for (const char* coordinate : {"33.87", "151.2", "48.85", "2.35"})
            EXPECT_EQ(line.find(coordinate), std::string::npos) << line;
    }
}

TEST_F(GeoClueLocationSourceTest, RefusalsMeanNoFixAndOneLogLine)
{
    struct Row {
        const char* name;
        // Empty means that no fake is put on the bus for this row.
        std::optional<FakeGeoClue::Behaviour> service;
        const char* logged;
    };
    // The refusing row gives the service a position on purpose: the empty fix list then shows that
    // a refusal keeps back even a fix that is there to be had.
    const Row rows[] = {
        {"the agent refuses", FakeGeoClue::Behaviour{8, true, std::pair(1.5, 2.5)},
         "does not allow"},
        {"location switched off", FakeGeoClue::Behaviour{0, false, std::nullopt}, "switched off"},
        {"no service on the bus", std::nullopt, "no location service"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Log, service, reports and source are all made afresh for each row, so "logged once" is
        // counted per source and one row's fake is gone before the next row begins.
        LogLines log;
        std::optional<FakeGeoClue> service;
        if (row.service) {
            service.emplace(m_address, *row.service);
            ASSERT_TRUE(service->ready());
        }
        Reports reports;
        GeoClueLocationSource source(options());
        // Every activation starts monitoring again; the reason is logged once.
        for (int i = 0; i < 3; ++i)
            source.startMonitoring(reports, sensors::kLocationAccuracyNearestTenMeters);
        ASSERT_TRUE(reports.waitForAvailability(3));
        // Three starts give three negative answers, while the log keeps a single line. The
        // parentheses build a vector of three false entries.
        EXPECT_EQ(reports.availability(), std::vector<bool>(3, false));
        EXPECT_TRUE(reports.fixes().empty());
        EXPECT_EQ(log.count(row.logged), 1);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST_F(GeoClueLocationSourceTest, SurvivesTheServiceGoingAndComingBack)
{
    LogLines log;
    Reports reports;
    GeoClueLocationSource source(options());
    {
        FakeGeoClue service(m_address, {8, false, std::pair(10.0, 20.0)});
        ASSERT_TRUE(service.ready());
        source.startMonitoring(reports, sensors::kLocationAccuracyNearestTenMeters);
        ASSERT_TRUE(reports.waitForFixes(1));
    }
    // Leaving the inner scope destroyed the fake, and that alone has to bring the second
    // availability report; nobody called stopMonitoring().
    ASSERT_TRUE(reports.waitForAvailability(2));
    EXPECT_EQ(reports.availability(), (std::vector<bool>{true, false}));
    EXPECT_EQ(log.count("went away"), 1);

    // Still wanted: a service that comes back is asked again.
    FakeGeoClue service(m_address, {8, false, std::pair(11.0, 21.0)});
    ASSERT_TRUE(service.ready());
    // startMonitoring() was called just once, before the first service vanished, so this second
    // fix proves that the source asked the new service by itself.
    ASSERT_TRUE(reports.waitForFixes(2));
    EXPECT_EQ(reports.availability(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(reports.fixes().back().coordinate, (sensors::LocationCoordinate{11.0, 21.0}));
}

TEST(GeoClueLocationSourceNoBusTest, NoBusMeansNoFix)
{
    LogLines log;
    Reports reports;
    GeoClueLocationSource::Options options;
    // Nothing listens at this path, so connecting fails. Each of the two starts still gets its own
    // negative report, but the reason is logged once.
    options.busAddress = "unix:path=/nonexistent/tonalix-test-bus";
    GeoClueLocationSource source(options);
    source.startMonitoring(reports, sensors::kLocationAccuracyNearestTenMeters);
    source.startMonitoring(reports, sensors::kLocationAccuracyNearestTenMeters);
    ASSERT_TRUE(reports.waitForAvailability(2));
    EXPECT_EQ(reports.availability(), (std::vector<bool>{false, false}));
    EXPECT_EQ(log.count("no system bus"), 1);
    source.stopMonitoring();
}

TEST(GeoClueLocationSourceNoBusTest, AccuracyLevels)
{
    // Pairs of wanted accuracy in metres and resulting level. The neighbours 100 and 101 pin the
    // boundary: 100 still gives level 8, while 101 drops to 6.
    const std::pair<double, unsigned> rows[] = {{0, 8}, {10, 8}, {100, 8}, {101, 6}, {1000, 6},
                                                {3000, 5}, {10000, 4}, {100000, 1}};
    for (auto [meters, level] : rows)
        EXPECT_EQ(GeoClueLocationSource::accuracyLevelFor(meters), level) << meters;
}

} // namespace
