/*
 * Starts a program with posix_spawnp and leaves the waiting to a detached thread, so the caller is
 * not held up while the program runs. Every outcome, from an empty argument list to the exit
 * status, goes through one lambda that posts to the main run loop.
 */
#include "platform/foundation/Subprocess.h"

#include "platform/foundation/RunLoop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace foundation {

void runProgram(const std::vector<std::string>& arguments, ProgramFinished completion)
{
    auto finish = [completion = std::move(completion)](std::optional<std::string> failure) {
        RunLoop::main().post([completion, failure] {
            if (completion)
                completion(failure);
        });
    };
    if (arguments.empty()) {
        finish("no program was named");
        return;
    }
    std::vector<char*> argv;
    // The pointers borrow the strings in `arguments`, which stay alive for the spawn call; the
    // array must end with a null.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // posix_spawnp searches PATH as execvp does, and is safe to call from a
    // threaded program, where a fork might copy a lock another thread holds.
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        finish(error == ENOENT ? arguments[0] + " is not installed" : arguments[0] + " could not be started: " +
                                                                          std::strerror(error));
        return;
    }
    // The name is copied because `arguments` is the caller's and may be gone before the program
    // ends. Waiting also reaps the child, which would otherwise stay a zombie.
    std::thread([child, name = arguments[0], finish] {
        int status = 0;
        pid_t waited;
        do
            waited = waitpid(child, &status, 0);
        while (waited < 0 && errno == EINTR);
        // Exit status 3 gives "failed (exit status 3)"; without WUNTRACED, a child that did not
        // exit was ended by a signal.
        if (waited < 0)
            finish(name + " could not be waited for: " + std::strerror(errno));
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            finish(std::nullopt);
        else if (WIFEXITED(status))
            finish(name + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
        else
            finish(name + " was stopped by signal " + std::to_string(WTERMSIG(status)));
    }).detach();
}

} // namespace foundation
