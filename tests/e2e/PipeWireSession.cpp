/*
 * Runs a bus daemon, a PipeWire daemon and a session manager as child processes, each with its log
 * under one root folder, and adds camera processes to them by name. The factory brings the
 * services up in order, since each one needs those before it, and judges readiness from outside:
 * by a socket file appearing or, for a camera, by a word in its log. Every child gets the same
 * environment map, which is what ties it to this session. Cameras are then driven by signals, and
 * teardown goes in the reverse order of the start.
 */
#include "tests/e2e/PipeWireSession.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBus = "/usr/bin/dbus-daemon";
constexpr const char* kDaemon = "/usr/bin/pipewire";
constexpr const char* kSessionManager = "/usr/bin/wireplumber";
// Generous: the machine may be busy with other tests.
constexpr double kStartTimeout = 30;

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
// A slow condition can overrun the deadline, as the clock is read only between tests.
bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that can't be opened gives an empty string, so a log can be polled before its process has
// created it.
std::string readFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Six digits with leading zeros, so 0x00d0d0 becomes "00d0d0". The mask drops anything above 24
// bits, which keeps the text and its terminator within the 8 bytes.
std::string colourArgument(std::uint32_t colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06x", colour & 0xffffffu);
    return text;
}

} // namespace

PipeWireSession::PipeWireSession(fs::path root) : m_root(std::move(root)), m_runtime(m_root / "runtime") {}

std::unique_ptr<PipeWireSession> PipeWireSession::start(const fs::path& root, std::string& whyNot)
{
    for (const char* program : {kBus, kDaemon, kSessionManager}) {
        if (access(program, X_OK) != 0) {
            whyNot = std::string(program) + " is not installed (scripts/bootstrap installs it)";
            return nullptr;
        }
    }
    if (std::string(TONALIX_VIRTUAL_CAMERA).empty()) {
        whyNot = "the virtual camera was not built: libpipewire-0.3 was missing when the build was configured";
        return nullptr;
    }
    std::unique_ptr<PipeWireSession> session(new PipeWireSession(root));
    fs::path& runtime = session->m_runtime;
    std::error_code error;
    for (const char* dir : {"runtime", "home", "config", "state"})
        fs::create_directories(root / dir, error);
    // The XDG base directory rules want the runtime folder open to its owner alone, whatever the
    // umask gave it.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, error);
    const fs::path busSocket = runtime / "bus";
    // Must be filled before the first spawn, which hands this map to the child.
    session->m_environment = {
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busSocket.string()},
        {"HOME", (root / "home").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
    };

    // With --nofork the daemon stays the child started here, so isRunning() and the later reset
    // act on the bus itself.
    session->m_bus = session->spawn({kBus, "--session", "--nofork", "--nopidfile", "--nosyslog",
                                     "--address=unix:path=" + busSocket.string()},
                                    "dbus.log");
    // The wait also ends when the process dies, so a failed start is reported at once and not
    // after the full timeout. The isRunning() check that follows tells the two endings apart.
    if (!session->m_bus || !waitFor([&] { return fs::exists(busSocket) || !session->m_bus->isRunning(); },
                                    kStartTimeout) ||
        !session->m_bus->isRunning()) {
        whyNot = "the session bus did not start: " + readFile(root / "dbus.log");
        return nullptr;
    }
    session->m_daemon = session->spawn({kDaemon}, "pipewire.log");
    const fs::path daemonSocket = runtime / "pipewire-0";
    if (!session->m_daemon ||
        !waitFor([&] { return fs::exists(daemonSocket) || !session->m_daemon->isRunning(); }, kStartTimeout) ||
        !session->m_daemon->isRunning()) {
        whyNot = "the PipeWire daemon did not start: " + readFile(root / "pipewire.log");
        return nullptr;
    }
    // Only the launch is checked here. Waiting for the session manager to be ready is left to each
    // camera, through the --wait-for-session-manager argument in plug().
    session->m_sessionManager = session->spawn({kSessionManager}, "wireplumber.log");
    if (!session->m_sessionManager) {
        whyNot = "WirePlumber could not be started";
        return nullptr;
    }
    return session;
}

PipeWireSession::~PipeWireSession()
{
    // Clients first, then the services they talk to.
    m_cameras.clear();
    m_sessionManager.reset();
    m_daemon.reset();
    m_bus.reset();
}

std::unique_ptr<ChildProcess> PipeWireSession::spawn(const std::vector<std::string>& arguments,
                                                     const std::string& logName)
{
    ProcessOptions options;
    options.arguments = arguments;
    options.environment = m_environment;
    options.logPath = (m_root / logName).string();
    return ChildProcess::start(options);
}

// Plugging a name that is still in use replaces the old camera, whose process is dropped before
// the new one starts. The plug count outlives unplug(), so a second "Bench Cam" logs to
// "camera-Bench Cam-2.log" and can't be taken for ready from the first one's log.
bool PipeWireSession::plug(const VirtualCameraSpec& camera)
{
    std::vector<std::string> arguments{TONALIX_VIRTUAL_CAMERA, "--name", camera.name, "--left",
                                       colourArgument(camera.left), "--right", colourArgument(camera.right),
                                       "--wait-for-session-manager"};
    if (!camera.location.empty()) {
        arguments.push_back("--location");
        arguments.push_back(camera.location);
    }
    // A log per plug, so "ready" is this plug's.
    const std::string logName = "camera-" + camera.name + "-" + std::to_string(++m_plugs[camera.name]) + ".log";
    m_cameras.erase(camera.name);
    auto process = spawn(arguments, logName);
    if (!process)
        return false;
    // The map takes ownership below; this pointer stays valid through the wait because nothing
    // erases the entry meanwhile.
    ChildProcess* started = process.get();
    m_cameras[camera.name] = std::move(process);
    return waitFor(
               [&] {
                   return readFile(m_root / logName).find("ready") != std::string::npos || !started->isRunning();
               },
               kStartTimeout) &&
           started->isRunning();
}

// A name that isn't plugged in is ignored. Blocks until the process has exited or the timeout has
// passed.
void PipeWireSession::unplug(const std::string& name)
{
    auto camera = m_cameras.find(name);
    if (camera == m_cameras.end())
        return;
    // A clean end removes the node at once; the kill after it is for a
    // camera that hangs.
    camera->second->signal(SIGTERM);
    camera->second->waitForExit(kStartTimeout);
    m_cameras.erase(camera);
}

// Returns as soon as the signal is sent, without waiting for the frames to stop.
void PipeWireSession::stall(const std::string& name)
{
    if (auto camera = m_cameras.find(name); camera != m_cameras.end())
        camera->second->signal(SIGUSR1);
}

void PipeWireSession::resume(const std::string& name)
{
    if (auto camera = m_cameras.find(name); camera != m_cameras.end())
        camera->second->signal(SIGUSR2);
}

// The bus keeps running. The socket and lock files are removed by hand because a daemon that is
// killed can't tidy up after itself; files already gone are no error.
void PipeWireSession::stopPipeWire()
{
    m_cameras.clear();
    m_sessionManager.reset();
    m_daemon.reset();
    std::error_code ignored;
    fs::remove(m_runtime / "pipewire-0", ignored);
    fs::remove(m_runtime / "pipewire-0.lock", ignored);
}

// Reads only the top level of the root, in no fixed order, and leaves out logs whose name begins
// with "app". An unreadable root gives an empty text.
std::string PipeWireSession::logs() const
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_root, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".log" && !name.starts_with("app"))
            text += "--- " + name + " ---\n" + readFile(entry.path());
    }
    return text;
}

} // namespace e2e
