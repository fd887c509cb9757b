/*
 * Formats a printf-style message, escapes its control characters and hands the line to the
 * installed sink or, with none set, to standard error. Formatting and escaping happen before the
 * lock is taken, so the mutex covers just the sink slot and the delivery.
 */
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace foundation {

namespace {

std::mutex gLogMutex;
// Callers hold gLogMutex while they use the returned reference.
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
    // vsnprintf returns the untruncated length, so a 3000-byte message is clamped to the 1023
    // bytes that fit; a negative result gives an empty line.
    std::string line =
        printable({buffer, n < 0 ? 0 : std::size_t(n) < sizeof buffer ? std::size_t(n) : sizeof buffer - 1});
    // Held while the sink runs, so a sink must not call log() or setLogSink(): the mutex is not
    // recursive.
    std::lock_guard lock(gLogMutex);
    if (auto& sink = sinkSlot())
        sink(line);
    else
        std::fprintf(stderr, "tonalix: %s\n", line.c_str());
}

std::string printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // With a signed char, bytes from 0x80 up would compare below 0x20 and be escaped.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F)
            escape(c);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
                 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, which terminals read as controls too.
            escape(c);
            // Consumes the second byte too, so C2 9B becomes "\xc2\x9b" and 9B is not copied raw
            // on the next pass.
            escape(static_cast<unsigned char>(text[++i]));
        } else
            out += char(c);
    }
    return out;
}

void setLogSink(std::function<void(std::string_view)> sink)
{
    std::lock_guard lock(gLogMutex);
    sinkSlot() = std::move(sink);
}

void resetLogSink()
{
    // An empty function tests false in log(), which selects standard error.
    setLogSink({});
}

} // namespace foundation
