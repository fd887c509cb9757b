#pragma once

// The platform log: one line per call, to standard error by default. Tests
// may capture the lines.

#include <functional>
#include <string>
#include <string_view>

namespace foundation {

[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

// Replaces where log lines go (nothing restores standard error).
void setLogSink(std::function<void(std::string_view line)> sink);
void resetLogSink();

} // namespace foundation
