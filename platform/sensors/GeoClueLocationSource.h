#pragma once

// Locations from the GeoClue2 service over D-Bus. One worker thread runs its
// own GLib main context: it connects to the bus, asks the manager for a
// client, names the app by its desktop id (the service's agent decides by
// it whether we may have a location), sets the accuracy and the distance
// that counts as a significant change, starts the client and follows its
// LocationUpdated signal.
//
// Every failure ends in "no fix": no bus, no service, an agent that refuses,
// a service that goes away, a malformed reply. The reason goes to the log
// once; coordinates never do. Start and stop come from the main thread and
// only post to the worker, so the viewfinder never waits on the bus.

#include "platform/foundation/Bundle.h"
#include "platform/sensors/LocationManager.h"

#include <memory>
#include <string>

namespace sensors {

class GeoClueLocationSource final : public LocationSource {
public:
    // The name of the app's desktop file, without ".desktop".
    static constexpr const char* kDesktopId = foundation::Bundle::kIdentifier;

    struct Options {
        // A D-Bus address; empty means the system bus.
        std::string busAddress;
        std::string desktopId = kDesktopId;
        // A move of this many metres is a significant change.
        unsigned distanceThresholdMeters = 500;
        int callTimeoutMilliseconds = 5000;
    };

    GeoClueLocationSource();
    explicit GeoClueLocationSource(Options options);
    ~GeoClueLocationSource() override;

    void startMonitoring(LocationSourceClient& client, double desiredAccuracyMeters) override;
    void stopMonitoring() override;

    // The service's accuracy level (country 1 .. exact 8) that gives at
    // least the accuracy asked for, in metres.
    static unsigned accuracyLevelFor(double meters);

private:
    class Worker;
    Options m_options;
    std::unique_ptr<Worker> m_worker;
};

} // namespace sensors
