/*
 * Runs a small D-Bus service on a thread of its own, so code under test can make blocking calls to
 * it from the test's thread. The constructor starts the loop thread, then registers the objects
 * and claims the bus name through runSync, which moves work onto that thread and waits for it.
 * GDBus calls the method and property handlers there too, and they note what the client did in a
 * Record that tests copy out under the mutex. Moving the position needs a service that reported
 * itself ready. The destructor undoes the setup on the same thread before joining it.
 */
#pragma once

// A stand-in for the location service on a private test bus: the manager,
// one client and its location objects, with the D-Bus interface the real
// service publishes. This machine has no GPS and no system bus, so the
// GeoClue2 source is tested against this over a real dbus-daemon.

#include <gio/gio.h>

#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FakeGeoClue {
public:
    struct Behaviour {
        unsigned availableAccuracyLevel = 8;
        bool refuseStart = false;
        // Published during setup without a LocationUpdated signal, so a client finds it by reading
        // Location, and only once Start has been called.
        std::optional<std::pair<double, double>> initialFix;
    };
    struct Record {
        std::string desktopId;
        unsigned requestedAccuracyLevel = 0;
        unsigned distanceThreshold = 0;
        // Counts calls to Start, including those answered with an error because of refuseStart.
        int starts = 0;
        int stops = 0;
    };

    // Each GetClient call gets this same path, so all callers share one set of properties and
    // counts.
    static constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";

    FakeGeoClue(std::string busAddress, Behaviour behaviour) : m_address(std::move(busAddress)), m_behaviour(behaviour)
    {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        // The context becomes the thread's default because GDBus delivers calls to the context
        // that was the default where an object was registered. Without the push they would go to
        // the global context, which this class does not run.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
        // The loop may not be running yet; the task then waits in the context and runs once it is.
        m_ready = runSync([this] { return setUp(); });
    }

    ~FakeGeoClue()
    {
        runSync([this] {
            for (guint id : m_registrations)
                g_dbus_connection_unregister_object(m_connection, id);
            // Null when setUp could not connect, in which case nothing was registered either.
            if (m_connection) {
                g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
                g_object_unref(m_connection);
            }
            if (m_nodeInfo)
                g_dbus_node_info_unref(m_nodeInfo);
            // Quitting from inside a task lets the loop return once this dispatch is over, so the
            // join below can finish. The loop and context are released only after that, since the
            // thread uses them until it ends.
            g_main_loop_quit(m_loop);
            return true;
        });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    bool ready() const { return m_ready; }

    Record record()
    {
        std::lock_guard lock(m_mutex);
        return m_record;
    }

    // A new fix: a new location object, the client's Location pointing at
    // it, and LocationUpdated(old, new) on the client.
    void moveTo(double latitude, double longitude)
    {
        runSync([=, this] {
            // Taken before addLocation replaces it. With an initial position at Location/1, the
            // first move sends Location/1 as old and Location/2 as new; with none, it sends "/"
            // and Location/1.
            std::string old = m_currentLocation;
            addLocation(latitude, longitude);
            g_dbus_connection_emit_signal(m_connection, nullptr, kClientPath, "org.freedesktop.GeoClue2.Client",
                                          "LocationUpdated", g_variant_new("(oo)", old.c_str(), m_currentLocation.c_str()),
                                          nullptr);
            // Pushes the signal out to the bus before moveTo returns; the client may still not
            // have handled it by then.
            g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
            return true;
        });
    }

private:
    // registerObject picks interfaces by their position here: 0 the manager, 1 the client, 2 a
    // location. Reordering them would put the wrong interface on each path.
    static constexpr const char* kXml = R"xml(
<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
    <property name="AvailableAccuracyLevel" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="Location" type="o" access="read"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <property name="DistanceThreshold" type="u" access="readwrite"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>)xml";

    // Runs f on the service thread and returns its result. Called from the service thread itself,
    // it runs f at once instead of queueing it, so it does not wait on itself.
    template <typename F>
    bool runSync(F f)
    {
        std::promise<bool> done;
        auto future = done.get_future();
        // Capturing by reference works because the caller stays blocked in get() until the value
        // is set. The function object itself is on the heap, as the context keeps it until its
        // destroy callback deletes it.
        auto* task = new std::function<void()>([&] { done.set_value(f()); });
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return future.get();
    }

    bool setUp()
    {
        m_connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_connection)
            return false;
        m_nodeInfo = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // Objects are registered before the name is requested, so a client that sees the name
        // appear finds them already in place.
        registerObject("/org/freedesktop/GeoClue2/Manager", 0);
        registerObject(kClientPath, 1);
        m_currentLocation = "/";
        if (m_behaviour.initialFix)
            addLocation(m_behaviour.initialFix->first, m_behaviour.initialFix->second);
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // Only a reply of 1 makes the service ready; a connection without the name does not count.
        return result == 1;
    }

    void registerObject(const std::string& path, int interfaceIndex)
    {
        static const GDBusInterfaceVTable vtable = {&FakeGeoClue::methodCall, &FakeGeoClue::getProperty,
                                                    &FakeGeoClue::setProperty, {}};
        m_registrations.push_back(g_dbus_connection_register_object(
            m_connection, path.c_str(), m_nodeInfo->interfaces[interfaceIndex], &vtable, this, nullptr, nullptr));
    }

    // Earlier location objects stay registered, so a client can still read the old path named in a
    // signal. The position is stored before the object is registered because getProperty looks it
    // up by path.
    void addLocation(double latitude, double longitude)
    {
        std::string path = "/org/freedesktop/GeoClue2/Location/" + std::to_string(++m_locationCount);
        m_fixes[path] = {latitude, longitude};
        registerObject(path, 2);
        m_currentLocation = path;
    }

    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::string name = method;
        if (name == "GetClient") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
        } else if (name == "Start") {
            std::lock_guard lock(self->m_mutex);
            ++self->m_record.starts;
            if (self->m_behaviour.refuseStart)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                           "Not allowed");
            else
                g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            // This is Stop: GDBus itself rejects methods that the XML does not declare, so no
            // other name arrives here.
            std::lock_guard lock(self->m_mutex);
            ++self->m_record.stops;
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property,
                                 GError**, gpointer data)
    {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::string name = property;
        std::lock_guard lock(self->m_mutex);
        if (name == "AvailableAccuracyLevel")
            return g_variant_new_uint32(self->m_behaviour.availableAccuracyLevel);
        if (name == "Location")
            return g_variant_new_object_path(self->m_record.starts > 0 ? self->m_currentLocation.c_str() : "/");
        if (name == "DesktopId")
            return g_variant_new_string(self->m_record.desktopId.c_str());
        if (name == "RequestedAccuracyLevel")
            return g_variant_new_uint32(self->m_record.requestedAccuracyLevel);
        if (name == "DistanceThreshold")
            return g_variant_new_uint32(self->m_record.distanceThreshold);
        // Manager and client properties have returned by now, so the path belongs to a location
        // object and at() finds it.
        auto fix = self->m_fixes.at(path);
        if (name == "Latitude")
            return g_variant_new_double(fix.first);
        if (name == "Longitude")
            return g_variant_new_double(fix.second);
        if (name == "Accuracy")
            return g_variant_new_double(12.5);
        // The one property left is Timestamp, which like Accuracy is the same for each location.
        return g_variant_new("(tt)", guint64(1766300000), guint64(250000));
    }

    static gboolean setProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GVariant* value, GError**, gpointer data)
    {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::string name = property;
        std::lock_guard lock(self->m_mutex);
        if (name == "DesktopId")
            self->m_record.desktopId = g_variant_get_string(value, nullptr);
        else if (name == "RequestedAccuracyLevel")
            self->m_record.requestedAccuracyLevel = g_variant_get_uint32(value);
        else if (name == "DistanceThreshold")
            self->m_record.distanceThreshold = g_variant_get_uint32(value);
        return TRUE;
    }

    std::string m_address;
    Behaviour m_behaviour;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_nodeInfo = nullptr;
    std::vector<guint> m_registrations;
    // This map, the current path and the count are touched only on the service thread once it
    // runs, so moveTo changes them without the mutex.
    std::map<std::string, std::pair<double, double>> m_fixes;
    std::string m_currentLocation = "/";
    int m_locationCount = 0;
    bool m_ready = false;
    // Guards m_record, which the handlers write on the service thread while a test reads it from
    // its own.
    std::mutex m_mutex;
    Record m_record;
};
