/*
 * Answers each start with "unavailable" on the calling thread, before startMonitoring() returns,
 * and logs the reason on the first start alone.
 */
#include "platform/sensors/NoLocationSource.h"

#include "platform/foundation/Log.h"

namespace sensors {

NoLocationSource::NoLocationSource(std::string reason) : m_reason(std::move(reason)) {}

void NoLocationSource::startMonitoring(LocationSourceClient& client, double)
{
    if (!m_logged) {
        m_logged = true;
        foundation::log("Location: %s; photos are saved without a location", m_reason.c_str());
    }
    client.locationSourceAvailabilityChanged(false);
}

} // namespace sensors
