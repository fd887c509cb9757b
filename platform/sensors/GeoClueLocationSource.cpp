/*
 * Turns the positions that the GeoClue service publishes on D-Bus into calls on a
 * LocationSourceClient. The public methods only post tasks; a worker thread with its own GLib main
 * context runs them, makes the blocking calls and receives the signals, so the connection state
 * needs no lock and the client is called on that thread. A start goes through connect(),
 * createClient(), the client settings and the Start call, after which LocationUpdated signals lead
 * to readLocation(). Losing the service drops the client object, and its return makes a new one if
 * a start is still wanted.
 */
#include "platform/sensors/GeoClueLocationSource.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <gio/gio.h>

#include <cmath>
#include <functional>
#include <set>
#include <thread>

namespace sensors {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// These numbers go over the bus as they are, so they must stay equal to the service's own levels,
// gaps included.
enum AccuracyLevel : unsigned {
    kAccuracyNone = 0,
    kAccuracyCountry = 1,
    kAccuracyCity = 4,
    kAccuracyNeighborhood = 5,
    kAccuracyStreet = 6,
    kAccuracyExact = 8,
};

// unique_ptr does not call its deleter for null, so an ErrorPtr can be built from a GError pointer
// that was never set.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// The limit itself is allowed: a latitude of 90 passes, 90.5 does not, and neither do NaN or the
// infinities.
bool isFiniteIn(double value, double limit)
{
    return std::isfinite(value) && value >= -limit && value <= limit;
}

} // namespace

// Each bound belongs to the finer level: 100 m asks for exact, 101 m for street, 3000 m for
// neighborhood and 20000 m for country. Zero and negative values also ask for exact.
unsigned GeoClueLocationSource::accuracyLevelFor(double meters)
{
    if (meters <= 100)
        return kAccuracyExact;
    if (meters <= 1000)
        return kAccuracyStreet;
    if (meters <= 3000)
        return kAccuracyNeighborhood;
    if (meters <= 15000)
        return kAccuracyCity;
    return kAccuracyCountry;
}

// Everything below runs on the worker thread, except post() and the
// constructor and destructor.
class GeoClueLocationSource::Worker {
public:
    explicit Worker(const Options& options) : m_options(options)
    {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_cancellable = g_cancellable_new();
        // Started last, once the context, loop and cancellable that run() and the posted tasks use
        // exist.
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        // Quitting from a task means the loop is already running when it is told to quit; a quit
        // made before g_main_loop_run() would be lost and join() would never return. Tasks posted
        // earlier run first, so none is left holding a dead Worker.
        post([this] {
            stop();
            disconnect();
            g_main_loop_quit(m_loop);
        });
        // A connect or call that hangs on a stuck bus must not hold up the
        // end of the app; the service drops our client with the connection.
        g_cancellable_cancel(m_cancellable);
        m_thread.join();
        // Released only after the join, since the worker uses all three until run() returns.
        g_object_unref(m_cancellable);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // Any thread.
    void post(std::function<void()> task)
    {
        // From another thread the task becomes a source on the worker's context. Equal priority
        // keeps tasks in the order posted, and those posted before the loop runs wait for it.
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // Removing the source makes the task run once; GLib then calls the last function
                // below, which frees the heap copy.
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // While the client is already started only the stored values change; the service hears of a
    // new accuracy with the next startClient().
    void start(LocationSourceClient* client, double accuracy)
    {
        m_client = client;
        m_accuracy = accuracy;
        m_wanted = true;
        if (!m_started)
            startClient();
    }

    // m_wanted is cleared even when nothing is started, so a service that returns later is not
    // started again. The client path and the signal subscription are kept for the next start to
    // reuse.
    void stop()
    {
        m_wanted = false;
        if (!m_started)
            return;
        m_started = false;
        call(m_clientPath.c_str(), kClientInterface, "Stop", nullptr, nullptr);
    }

private:
    void run()
    {
        foundation::thread::setCurrentName("Location");
        // GDBus delivers signals and name changes to the context that is thread-default at the
        // time of subscribing. Without this push they would go to the default context and call
        // into the Worker from another thread.
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    }

    void unavailable(const std::string& reason)
    {
        // Calls cut short because the source is closing say nothing about
        // the service.
        if (g_cancellable_is_cancelled(m_cancellable))
            return;
        // Each different reason is logged once per Worker, however often starting fails; the
        // client is told every time.
        if (m_loggedReasons.insert(reason).second)
            foundation::log("Location: %s; photos are saved without a location", reason.c_str());
        if (m_client)
            m_client->locationSourceAvailabilityChanged(false);
    }

    bool connect()
    {
        if (m_connection && !g_dbus_connection_is_closed(m_connection))
            return true;
        // Clears what is left of a closed connection, as its client path and subscription mean
        // nothing on a new one.
        disconnect();
        GError* rawError = nullptr;
        std::string address = m_options.busAddress;
        if (address.empty()) {
            gchar* systemAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, m_cancellable, &rawError);
            if (!systemAddress) {
                // Takes ownership only to free the error; the reported reason is a fixed text, so
                // that repeats are recognized as the same.
                ErrorPtr error(rawError);
                unavailable("no system bus");
                return false;
            }
            address = systemAddress;
            g_free(systemAddress);
        }
        // A connection of our own: the shared bus connection would end the
        // whole process when the bus goes away.
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, m_cancellable, &rawError);
        if (!m_connection) {
            ErrorPtr error(rawError);
            unavailable("no system bus");
            return false;
        }
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        // The callbacks get a bare pointer to the Worker, so the watch has to be removed in
        // disconnect() before the Worker dies.
        m_watch = g_bus_watch_name_on_connection(
            m_connection, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<Worker*>(self)->serviceAppeared(); },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Worker*>(self)->serviceVanished(); },
            this, nullptr);
        return true;
    }

    void disconnect()
    {
        // Comes first because unsubscribing from the signal needs the connection that is released
        // below.
        forgetClient();
        if (m_watch) {
            g_bus_unwatch_name(m_watch);
            m_watch = 0;
        }
        if (m_connection) {
            g_dbus_connection_close(m_connection, nullptr, nullptr, nullptr);
            g_object_unref(m_connection);
            m_connection = nullptr;
        }
    }

    void forgetClient()
    {
        // The id belongs to this connection and is zeroed afterwards, so calling this twice does
        // no harm.
        if (m_signal && m_connection)
            g_dbus_connection_signal_unsubscribe(m_connection, m_signal);
        m_signal = 0;
        m_clientPath.clear();
        m_started = false;
    }

    // Only a service that comes back after going away is asked again; one
    // that refused us is not pestered.
    void serviceAppeared()
    {
        // m_lost is set only by serviceVanished(), so the report that the service is already
        // running, which a new watch gives, starts nothing by itself.
        if (m_lost && m_wanted && !m_started) {
            m_lost = false;
            startClient();
        }
    }

    void serviceVanished()
    {
        // Without a client object there is nothing to lose, and the failure that left none has
        // been reported already.
        if (m_clientPath.empty())
            return;
        // The path named an object inside the service that has gone; clearing it makes the next
        // startClient() ask for a new client.
        forgetClient();
        m_lost = true;
        unavailable("the location service went away");
    }

    // A synchronous call on the worker thread; nothing on failure.
    VariantPtr call(const char* path, const char* interface, const char* method, GVariant* parameters,
                    const GVariantType* replyType, ErrorPtr* errorOut = nullptr)
    {
        if (!m_connection) {
            // g_variant_new() returns a floating reference that the D-Bus call would have
            // consumed. With no call made, it is sunk and released here so it does not leak.
            if (parameters)
                g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        GError* rawError = nullptr;
        // Blocks the worker, and with it all queued tasks, until the reply, the timeout or a
        // cancel. A reply of another type than replyType counts as a failure too.
        GVariant* reply = g_dbus_connection_call_sync(m_connection, kService, path, interface, method, parameters,
                                                      replyType, G_DBUS_CALL_FLAGS_NONE,
                                                      m_options.callTimeoutMilliseconds, m_cancellable, &rawError);
        ErrorPtr error(rawError);
        if (errorOut)
            *errorOut = std::move(error);
        return VariantPtr(reply);
    }

    bool setClientProperty(const char* name, GVariant* value)
    {
        // The value's type must be the one the property is declared with, as the variant carries
        // it to the service unchanged.
        return bool(call(m_clientPath.c_str(), kPropertiesInterface, "Set",
                         g_variant_new("(ssv)", kClientInterface, name, value), nullptr));
    }

    VariantPtr getProperty(const char* path, const char* interface, const char* name, const GVariantType* type)
    {
        auto reply = call(path, kPropertiesInterface, "Get", g_variant_new("(ss)", interface, name),
                          G_VARIANT_TYPE("(v)"));
        if (!reply)
            return nullptr;
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        VariantPtr value(inner);
        // The reply type "(v)" says nothing about what is inside the variant, so the type is
        // checked before callers read it with a typed getter.
        if (!value || !g_variant_is_of_type(value.get(), type))
            return nullptr;
        return value;
    }

    bool createClient()
    {
        ErrorPtr error;
        auto reply = call(kManagerPath, kManagerInterface, "GetClient", nullptr, G_VARIANT_TYPE("(o)"), &error);
        if (!reply) {
            unavailable("no location service on the system bus");
            return false;
        }
        // "&o" borrows the string from the reply, so it is copied into m_clientPath before the
        // reply is freed.
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        m_clientPath = path;
        // Subscribed before Start is called, so the first update cannot slip past. The path filter
        // keeps out signals of other client objects.
        m_signal = g_dbus_connection_signal_subscribe(
            m_connection, kService, kClientInterface, "LocationUpdated", m_clientPath.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) { static_cast<Worker*>(self)->locationUpdated(parameters); },
            this, nullptr);
        return true;
    }

    void startClient()
    {
        if (!connect())
            return;
        // A client left from before a stop() is used again; only its settings are sent anew.
        if (m_clientPath.empty() && !createClient())
            return;
        // The service only hands locations to a client that names its app.
        bool configured = setClientProperty("DesktopId", g_variant_new_string(m_options.desktopId.c_str()))
            && setClientProperty("RequestedAccuracyLevel", g_variant_new_uint32(accuracyLevelFor(m_accuracy)))
            && setClientProperty("DistanceThreshold", g_variant_new_uint32(m_options.distanceThresholdMeters));
        if (!configured) {
            // Dropping the client makes the next attempt begin with a fresh one.
            forgetClient();
            unavailable("the location service refused the client settings");
            return;
        }
        auto level = getProperty(kManagerPath, kManagerInterface, "AvailableAccuracyLevel", G_VARIANT_TYPE_UINT32);
        // Only a definite "none" ends the start; if the level cannot be read, the Start call
        // decides.
        if (level && g_variant_get_uint32(level.get()) == kAccuracyNone) {
            unavailable("location services are switched off");
            return;
        }
        ErrorPtr error;
        if (!call(m_clientPath.c_str(), kClientInterface, "Start", nullptr, nullptr, &error)) {
            // The error is null when there was no connection to call on, hence the test before
            // matching.
            bool denied = error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
            unavailable(denied ? "the location service does not allow this app" : "the location service did not start");
            return;
        }
        // Set before the location is read, because readLocation() ignores everything while not
        // started. The client hears that the source is available before it gets a first position.
        m_started = true;
        if (m_client)
            m_client->locationSourceAvailabilityChanged(true);
        // A service that already knows where we are has it in the client.
        if (auto current = getProperty(m_clientPath.c_str(), kClientInterface, "Location", G_VARIANT_TYPE_OBJECT_PATH))
            readLocation(g_variant_get_string(current.get(), nullptr));
    }

    void locationUpdated(GVariant* parameters)
    {
        // g_variant_get() needs a value that fits its format, so a signal of another shape is
        // dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)")))
            return;
        const gchar* newPath = nullptr;
        // The signal carries the old and the new location's path; the null skips the old one.
        // newPath points into parameters and is valid only during this call.
        g_variant_get(parameters, "(&o&o)", nullptr, &newPath);
        readLocation(newPath);
    }

    void readLocation(const char* path)
    {
        // "/" is the service's way of saying it has no location yet. An update still waiting when
        // stop() ran is dropped here as well.
        if (!m_started || !m_client || !path || std::string_view(path) == "/")
            return;
        // One GetAll brings coordinate, accuracy and time together, where separate reads would
        // take a round trip each.
        auto reply = call(path, kPropertiesInterface, "GetAll", g_variant_new("(s)", kLocationInterface),
                          G_VARIANT_TYPE("(a{sv})"));
        if (!reply)
            return;
        VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
        double latitude = NAN, longitude = NAN, accuracy = -1;
        guint64 seconds = 0, microseconds = 0;
        // A lookup also fails when the value has another type; without both coordinates there is
        // no position to report.
        if (!g_variant_lookup(properties.get(), "Latitude", "d", &latitude)
            || !g_variant_lookup(properties.get(), "Longitude", "d", &longitude))
            return;
        if (!isFiniteIn(latitude, 90) || !isFiniteIn(longitude, 180))
            return;
        // -1 stands for an accuracy that is absent or not finite; the position is still delivered.
        if (!g_variant_lookup(properties.get(), "Accuracy", "d", &accuracy) || !std::isfinite(accuracy))
            accuracy = -1;
        // A missing timestamp leaves both parts 0. Seconds 1700000000 with microseconds 250000
        // become 1700000000.25.
        g_variant_lookup(properties.get(), "Timestamp", "(tt)", &seconds, &microseconds);
        Location location;
        location.coordinate = {latitude, longitude};
        location.horizontalAccuracy = accuracy;
        location.timestamp = double(seconds) + double(microseconds) / 1e6;
        m_client->locationSourceDidUpdateLocation(location);
    }

    Options m_options;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GCancellable* m_cancellable = nullptr;
    std::thread m_thread;

    GDBusConnection* m_connection = nullptr;
    guint m_watch = 0;
    guint m_signal = 0;
    std::string m_clientPath;
    LocationSourceClient* m_client = nullptr;
    double m_accuracy = 0;
    bool m_wanted = false;
    bool m_started = false;
    bool m_lost = false;
    std::set<std::string> m_loggedReasons;
};

GeoClueLocationSource::GeoClueLocationSource() : GeoClueLocationSource(Options{}) {}

GeoClueLocationSource::GeoClueLocationSource(Options options) : m_options(std::move(options)) {}

// Defined below Worker because destroying m_worker needs the complete type; doing so also ends and
// joins the thread.
GeoClueLocationSource::~GeoClueLocationSource() = default;

void GeoClueLocationSource::startMonitoring(LocationSourceClient& client, double desiredAccuracyMeters)
{
    // The worker thread starts with the first use, so a manager that is
    // never started costs nothing.
    if (!m_worker)
        m_worker = std::make_unique<Worker>(m_options);
    // The task may hold bare pointers: the Worker runs what was posted before it is destroyed. The
    // client is kept by address, so it must live as long as the worker can call it. m_worker has
    // no lock, so start and stop must not be called at the same time.
    Worker* worker = m_worker.get();
    LocationSourceClient* target = &client;
    worker->post([worker, target, desiredAccuracyMeters] { worker->start(target, desiredAccuracyMeters); });
}

void GeoClueLocationSource::stopMonitoring()
{
    // Returns before the worker has stopped, so an update being delivered at that moment can still
    // reach the client.
    if (m_worker) {
        Worker* worker = m_worker.get();
        worker->post([worker] { worker->stop(); });
    }
}

} // namespace sensors
