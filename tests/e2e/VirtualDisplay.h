#pragma once

// A virtual X server of the test's own: Xvfb on a display number the
// server picks itself (-displayfd), so tests that run at the same time never
// share one. Stopped when the object goes. Owned by one test.

#include "tests/e2e/ChildProcess.h"

#include <memory>
#include <string>

namespace e2e {

class VirtualDisplay {
public:
    // Nothing when Xvfb is missing or did not come up within the time.
    static std::unique_ptr<VirtualDisplay> start(int width, int height, const std::string& logPath);

    // ":N", for DISPLAY.
    const std::string& name() const { return m_name; }

private:
    VirtualDisplay(std::unique_ptr<ChildProcess> server, std::string name)
        : m_server(std::move(server)), m_name(std::move(name)) {}

    std::unique_ptr<ChildProcess> m_server;
    std::string m_name;
};

} // namespace e2e
