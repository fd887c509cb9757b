#pragma once

// The location source of a machine without a location service: it never has
// a fix, reports locations as unavailable, and says why once in the log.

#include "platform/sensors/LocationManager.h"

#include <string>

namespace sensors {

class NoLocationSource final : public LocationSource {
public:
    explicit NoLocationSource(std::string reason = "no location service on this system");

    void startMonitoring(LocationSourceClient& client, double desiredAccuracyMeters) override;
    void stopMonitoring() override {}

private:
    std::string m_reason;
    bool m_logged = false;
};

} // namespace sensors
