#pragma once

// The location service: significant-change monitoring, with the last fix
// readable at any time. A LocationSource does the work (GeoClue2 over D-Bus
// where the system offers it, else a source that never has a fix); the
// manager keeps the last fix and the system-wide "location available and
// allowed" switch.
//
// Made and driven on the main thread; fixes arrive on the source's thread,
// and location() may be read from any thread. No coordinate is ever written
// to the log.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sensors {

struct LocationCoordinate {
    // Decimal degrees, negative south and west.
    double latitude = 0, longitude = 0;
    bool operator==(const LocationCoordinate&) const = default;
};

struct Location {
    LocationCoordinate coordinate;
    // Metres; negative when unknown.
    double horizontalAccuracy = -1;
    // Seconds since the Unix epoch; 0 when unknown.
    double timestamp = 0;
};

// Desired accuracies, in metres.
inline constexpr double kLocationAccuracyBest = 0;
inline constexpr double kLocationAccuracyNearestTenMeters = 10;
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;
inline constexpr double kLocationAccuracyThreeKilometers = 3000;

// What a source reports to its manager, from the source's own thread.
class LocationSourceClient {
public:
    virtual void locationSourceDidUpdateLocation(const Location& location) = 0;
    // Whether locations can be had now: a service is there and lets us ask.
    virtual void locationSourceAvailabilityChanged(bool available) = 0;

protected:
    ~LocationSourceClient() = default;
};

class LocationSource {
public:
    virtual ~LocationSource() = default;
    // Main thread. The client outlives the source. Repeated starts or stops
    // do no harm.
    virtual void startMonitoring(LocationSourceClient& client, double desiredAccuracyMeters) = 0;
    virtual void stopMonitoring() = 0;
};

// The platform's choice: GeoClue2 on the system bus (it falls back to no fix
// by itself when there is no bus or no service).
std::unique_ptr<LocationSource> makeDefaultLocationSource();

class LocationManager;

// Every callback is optional; each runs on the main thread.
class LocationManagerDelegate {
public:
    virtual void locationManagerDidUpdateLocation(LocationManager& manager, const Location& location)
    {
        (void)manager;
        (void)location;
    }

protected:
    ~LocationManagerDelegate() = default;
};

class LocationManager final : private LocationSourceClient {
public:
    LocationManager();
    explicit LocationManager(std::unique_ptr<LocationSource> source);
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // Whether some location source is there and allowed to be used, as
    // last reported by the source of any manager; false until one reports.
    static bool locationServicesEnabled();

    void setDesiredAccuracy(double meters) { m_desiredAccuracy = meters; }
    double desiredAccuracy() const { return m_desiredAccuracy; }
    // Main thread; the delegate outlives the manager or is cleared first.
    void setDelegate(LocationManagerDelegate* delegate) { m_delegate = delegate; }
    LocationManagerDelegate* delegate() const { return m_delegate.load(); }

    // Main thread.
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    bool isMonitoring() const { return m_monitoring; }

    // Any thread: the last fix, kept across a stop, with no test of age.
    std::optional<Location> location() const;

private:
    void locationSourceDidUpdateLocation(const Location& location) override;
    void locationSourceAvailabilityChanged(bool available) override;

    std::unique_ptr<LocationSource> m_source;
    double m_desiredAccuracy = kLocationAccuracyBest;
    std::atomic<LocationManagerDelegate*> m_delegate{nullptr};
    bool m_monitoring = false;
    mutable std::mutex m_mutex;
    std::optional<Location> m_location;
    // Lets a fix posted to the main thread find out that the manager is gone.
    std::shared_ptr<LocationManager*> m_alive;
};

} // namespace sensors
