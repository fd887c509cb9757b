#include "platform/foundation/Verify.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

#include <cstdio>
#include <cstdlib>

namespace foundation {

void verifyFailed(const char* condition, const char* file, unsigned line)
{
    // Straight to standard error: a test may have redirected the log, and
    // nothing after this line runs.
    std::fprintf(stderr, "tonalix: verify failed: %s at %s:%u (thread \"%s\")\n", condition, file, line,
                 thread::currentName().c_str());
    std::fflush(stderr);
    std::abort();
}

void verifyMainThread(std::source_location where)
{
    if (!isMainThread()) [[unlikely]]
        verifyFailed("main-thread-only code ran on another thread", where.file_name(), where.line());
}

} // namespace foundation
