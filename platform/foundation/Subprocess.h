#pragma once

// Starting a helper program of the desktop (the file manager's opener):
// found on PATH as execvp finds it, given its arguments as a vector, never
// through a shell, so no character of an argument is interpreted. The
// program runs on its own; a thread waits for it and the outcome is posted
// to the main run loop. Any thread may start one.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// `completion` runs on the main thread: with nothing once the program has
// exited with status 0, or a sentence saying why it did not (not found,
// could not start, its exit status or the signal that ended it).
using ProgramFinished = std::function<void(std::optional<std::string> failure)>;
void runProgram(const std::vector<std::string>& arguments, ProgramFinished completion);

} // namespace foundation
