/*
 * Stores the latest fix from a location source and forwards it to the delegate on the main thread.
 * Start and stop go straight to the source; its reports come back on another thread, where the fix
 * is saved under the mutex before a task is posted to the main run loop. The availability flag is
 * shared by all managers in the process.
 */
#include "platform/sensors/LocationManager.h"

#include "platform/foundation/RunLoop.h"
#include "platform/sensors/GeoClueLocationSource.h"
#include "platform/sensors/NoLocationSource.h"

namespace sensors {

namespace {

std::atomic<bool> s_locationServicesEnabled{false};

} // namespace

std::unique_ptr<LocationSource> makeDefaultLocationSource()
{
    return std::make_unique<GeoClueLocationSource>();
}

LocationManager::LocationManager() : LocationManager(makeDefaultLocationSource()) {}

// A null source is replaced, so start and stop need no null check.
LocationManager::LocationManager(std::unique_ptr<LocationSource> source)
    : m_source(source ? std::move(source) : std::make_unique<NoLocationSource>())
    , m_alive(std::make_shared<LocationManager*>(this))
{
}

LocationManager::~LocationManager()
{
    // The source reports from its own thread: end it before the fields it
    // reports into.
    m_source.reset();
    m_alive.reset();
}

bool LocationManager::locationServicesEnabled()
{
    return s_locationServicesEnabled.load();
}

void LocationManager::startMonitoringSignificantLocationChanges()
{
    m_monitoring = true;
    m_source->startMonitoring(*this, m_desiredAccuracy);
}

void LocationManager::stopMonitoringSignificantLocationChanges()
{
    m_monitoring = false;
    m_source->stopMonitoring();
}

std::optional<Location> LocationManager::location() const
{
    std::lock_guard lock(m_mutex);
    return m_location;
}

void LocationManager::locationSourceDidUpdateLocation(const Location& location)
{
    {
        std::lock_guard lock(m_mutex);
        m_location = location;
    }
    if (!m_delegate.load())
        return;
    // The task holds a weak pointer, so a fix still queued when the manager is destroyed is
    // dropped.
    std::weak_ptr<LocationManager*> alive = m_alive;
    foundation::RunLoop::main().post([alive, location] {
        auto manager = alive.lock();
        if (!manager)
            return;
        // The delegate is read again here because it may have been cleared or changed since the
        // post.
        if (auto* delegate = (*manager)->delegate())
            delegate->locationManagerDidUpdateLocation(**manager, location);
    });
}

void LocationManager::locationSourceAvailabilityChanged(bool available)
{
    s_locationServicesEnabled = available;
}

} // namespace sensors
