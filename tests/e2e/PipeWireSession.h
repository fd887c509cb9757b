#pragma once

// A private PipeWire session for one test: a session bus (dbus-daemon), the
// PipeWire daemon and the WirePlumber session manager, all on a runtime
// folder of the test's own, and virtual cameras on it (VirtualCamera.c)
// that can be unplugged, plugged back in and stalled. Nothing of the
// user's own session is seen or touched. Everything it started is killed
// when the object goes, whatever the test did. Owned by the test.

#include "tests/e2e/ChildProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace e2e {

// What a virtual camera shows: its left half and its right half in these
// colours (0xRRGGBB), with a white band moving down.
struct VirtualCameraSpec {
    std::string name;
    std::uint32_t left = 0xe000e0;
    std::uint32_t right = 0xe0e000;
    std::string location;  // "front", "back" or empty
};

class PipeWireSession {
public:
    // Starts the bus, the daemon and the session manager under `root`
    // (which must exist); nothing, with the reason in `whyNot`, when one of
    // them is missing or does not come up.
    static std::unique_ptr<PipeWireSession> start(const std::filesystem::path& root, std::string& whyNot);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // What a client needs to reach this session: the runtime folder and
    // the bus, with the home and configuration folders beside them.
    const std::map<std::string, std::string>& environment() const { return m_environment; }
    const std::filesystem::path& runtimeDir() const { return m_runtime; }

    // Plugs a camera in; true once its node is in the graph.
    bool plug(const VirtualCameraSpec& camera);
    // Removes the camera's node, as pulling its cable does.
    void unplug(const std::string& name);
    // The camera keeps its node but sends no frame until resumed.
    void stall(const std::string& name);
    void resume(const std::string& name);
    // Ends the daemon and the session manager (the cameras go with them).
    void stopPipeWire();

    // The logs of everything started, for a failed test.
    std::string logs() const;

private:
    explicit PipeWireSession(std::filesystem::path root);
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& arguments, const std::string& logName);

    std::filesystem::path m_root;
    std::filesystem::path m_runtime;
    std::map<std::string, std::string> m_environment;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_daemon;
    std::unique_ptr<ChildProcess> m_sessionManager;
    std::map<std::string, std::unique_ptr<ChildProcess>> m_cameras;
    std::map<std::string, int> m_plugs;
};

// Starts a session for the current test, or says why there is none: the
// test is skipped with that one line, except in CI (CI=true), where a
// skipped PipeWire test would hide a broken machine, so it fails.
#define TONALIX_START_PIPEWIRE(session, root)                                                              \
    do {                                                                                                  \
        std::string whyNoPipeWire;                                                                        \
        session = ::e2e::PipeWireSession::start(root, whyNoPipeWire);                                     \
        if (!session) {                                                                                   \
            const char* ci = std::getenv("CI");                                                           \
            if (ci && std::string(ci) == "true")                                                          \
                FAIL() << "PipeWire could not be started on this CI machine: " << whyNoPipeWire;          \
            GTEST_SKIP() << "PipeWire camera tests skipped: " << whyNoPipeWire;                           \
        }                                                                                                 \
    } while (false)

} // namespace e2e

namespace e2e {

// Whether a pixel shows a virtual camera's colour, by its hue and share of
// each channel, so that the effects, the encoding and a dimming alert over
// it do not matter; dark and grey pixels show none.
inline bool showsColour(const std::uint8_t* rgb, std::uint32_t colour)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double top = std::max({r, g, b});
    if (top < 50 || top - std::min({r, g, b}) < 40)
        return false;
    const double want[3] = {double((colour >> 16) & 0xff), double((colour >> 8) & 0xff), double(colour & 0xff)};
    const double wantTop = std::max({want[0], want[1], want[2]});
    const double have[3] = {r / top, g / top, b / top};
    for (int c = 0; c < 3; ++c)
        if (std::abs(have[c] - want[c] / wantTop) > 0.3)
            return false;
    return true;
}

} // namespace e2e
