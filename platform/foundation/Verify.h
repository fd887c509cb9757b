#pragma once

// Checks that stay in every build. An invariant that does not hold means the
// program is wrong, and going on would only move the damage elsewhere, so a
// failed check writes what failed and where to standard error and aborts.
// Use it for bugs only; failures with outside causes are values.

#include <source_location>

namespace foundation {

[[noreturn]] void verifyFailed(const char* condition, const char* file, unsigned line);

// Stops the program when called off the main thread (the thread that runs
// the main run loop), naming the caller.
void verifyMainThread(std::source_location where = std::source_location::current());

} // namespace foundation

#define TONALIX_VERIFY(condition)                                                   \
    do {                                                                            \
        if (!(condition)) [[unlikely]]                                              \
            ::foundation::verifyFailed(#condition, __FILE__, unsigned(__LINE__));   \
    } while (false)
