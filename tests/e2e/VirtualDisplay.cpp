/*
 * Starts an Xvfb server that picks its own display number and reports it through a pipe. The
 * caller is blocked until the number arrives as a full line, then gets an object owning the server
 * process. On failure the result is null, and a server already started is killed as its
 * ChildProcess is destroyed.
 */
#include "tests/e2e/VirtualDisplay.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace e2e {

namespace {

constexpr const char* kServer = "/usr/bin/Xvfb";
constexpr int kStartTimeoutMs = 20000;

} // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(int width, int height, const std::string& logPath)
{
    if (access(kServer, X_OK) != 0)
        return nullptr;
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    ProcessOptions options;
    options.arguments = {kServer, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                         "-noreset"};
    options.logPath = logPath;
    options.inheritFd = fds[1];
    auto server = ChildProcess::start(options);
    // While the parent held this write end, read could not report end of file after the server's
    // death.
    close(fds[1]);
    if (!server) {
        close(fds[0]);
        return nullptr;
    }
    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{fds[0], POLLIN, 0};
        // The time left is recomputed each round, so partial reads cannot stretch the total wait.
        if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
            break;
        char chunk[16];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        number.append(chunk, std::size_t(n));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n')
        return nullptr;
    // Drops the newline: "99\n" becomes the display name ":99".
    number.pop_back();
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(std::move(server), ":" + number));
}

} // namespace e2e
