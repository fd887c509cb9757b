#pragma once

// A program the end-to-end tests start: its own process group, standard
// output and error in a log file, and killed (the whole group) when the
// object goes, so a failing test leaves nothing running. It also dies with
// the test process itself (PR_SET_PDEATHSIG). Owned by the test that starts it.

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct ProcessOptions {
    std::vector<std::string> arguments;  // arguments[0] is the program
    // Replaces the environment when set; otherwise the test's own.
    std::optional<std::map<std::string, std::string>> environment;
    std::string logPath;  // standard output and error; /dev/null when empty
    // A descriptor of the parent that the child keeps (Xvfb's -displayfd).
    int inheritFd = -1;
};

class ChildProcess {
public:
    static std::unique_ptr<ChildProcess> start(const ProcessOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool isRunning();
    // The exit code, or 128 + signal for a process a signal ended; nothing
    // when it is still running after `seconds`.
    std::optional<int> waitForExit(double seconds);
    // A signal to the process itself (not its group).
    void signal(int number);
    // SIGKILL to the whole group, then reaped.
    void killGroup();
    std::string log() const;

private:
    ChildProcess(pid_t pid, std::string logPath) : m_pid(pid), m_logPath(std::move(logPath)) {}

    pid_t m_pid;
    std::string m_logPath;
    std::optional<int> m_status;
};

} // namespace e2e
