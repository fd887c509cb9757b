/*
 * Forks and executes a program in its own process group, then polls for its end. The first wait
 * that finds the child gone stores the result in m_status and later calls answer from it, because
 * a process can be reaped only once. Destruction kills the group and reaps its leader.
 */
#include "tests/e2e/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options)
{
    if (options.arguments.empty())
        return nullptr;
    // Everything the child needs is built before the fork.
    std::vector<char*> argv;
    for (const std::string& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The exec calls find the end of the array by this null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& [name, value] : *options.environment)
            environment.push_back(name + "=" + value);
        // A separate loop, because growing the vector could move the strings and leave earlier
        // pointers dangling.
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    const std::string logPath = options.logPath.empty() ? "/dev/null" : options.logPath;
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        // The test runner may block signals on its threads; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        if (input >= 0)
            dup2(input, STDIN_FILENO);
        // Clears close-on-exec, so the descriptor survives under the same number.
        if (options.inheritFd >= 0)
            fcntl(options.inheritFd, F_SETFD, 0);
        if (options.environment)
            execve(argv[0], argv.data(), envp.data());
        else
            execv(argv[0], argv.data());
        // Reached only when exec fails; _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // Repeats the child's own call, so the group exists whichever process runs first.
    setpgid(pid, pid);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, logPath));
}

ChildProcess::~ChildProcess() { killGroup(); }

bool ChildProcess::isRunning() { return !waitForExit(0).has_value(); }

std::optional<int> ChildProcess::waitForExit(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!m_status) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        // A child ended by SIGKILL (9) gives 128 + 9 = 137. The deadline is tested after waitpid,
        // so zero seconds still checks once.
        if (done == m_pid)
            m_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        else if (done < 0)
            m_status = -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

void ChildProcess::signal(int number)
{
    // Once reaped, the pid may belong to another process.
    if (!m_status)
        ::kill(m_pid, number);
}

void ChildProcess::killGroup()
{
    // The group outlives its leader when the leader has started others.
    ::kill(-m_pid, SIGKILL);
    waitForExit(10);
}

std::string ChildProcess::log() const
{
    std::ifstream file(m_logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace e2e
