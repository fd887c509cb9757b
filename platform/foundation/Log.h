#pragma once

// The platform log: one line per call, to standard error by default. Tests
// may capture the lines. Control characters in a line (from a file or
// camera name) are written escaped, so a line stays one line and cannot
// steer a terminal.

#include <functional>
#include <string>
#include <string_view>

namespace foundation {

[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

// Text from outside (a file name, a camera's name, an argument) made safe
// to print on a terminal or show on screen: each control character becomes
// an escape, "\n", "\t" and "\r" for those three and "\xNN" for the rest
// (ESC is "\x1b"), the two-byte controls of UTF-8 included; everything else,
// other UTF-8 text too, is kept as it is.
std::string printable(std::string_view text);

// Replaces where log lines go (nothing restores standard error).
void setLogSink(std::function<void(std::string_view line)> sink);
void resetLogSink();

} // namespace foundation
