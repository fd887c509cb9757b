/*
 * Formats each message into a fixed buffer and hands it, under one mutex, to the installed sink or
 * to standard error.
 */
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace foundation {

namespace {

std::mutex gLogMutex;
std::function<void(std::string_view)>& sinkSlot()
{
    static std::function<void(std::string_view)> sink;
    return sink;
}

} // namespace

void log(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so a longer message is cut to 1023 characters.
    std::string_view line(buffer, n < 0 ? 0 : std::size_t(n) < sizeof buffer ? std::size_t(n) : sizeof buffer - 1);
    // Held while the sink runs, so a sink must not log itself.
    std::lock_guard lock(gLogMutex);
    if (auto& sink = sinkSlot())
        sink(line);
    else
        std::fprintf(stderr, "tonalix: %.*s\n", int(line.size()), line.data());
}

void setLogSink(std::function<void(std::string_view)> sink)
{
    std::lock_guard lock(gLogMutex);
    sinkSlot() = std::move(sink);
}

void resetLogSink()
{
    setLogSink({});
}

} // namespace foundation
