#pragma once

// A camera frame's memory goes back to the media library's buffer pool once
// it has been read, and the pool hands it to the streaming thread to be
// written again. The pool orders the two with its own atomics, which the
// thread sanitizer cannot see (the library is not instrumented): every
// frame's write would then be reported against the read before it, and
// examining so many reports slows the stream to a frame every few seconds.
// Under that sanitizer these mark the order on the memory itself; in every
// other build they are nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace camera {

// After the last read of a frame's memory, before it goes back to the pool.
inline void frameMemoryRead([[maybe_unused]] const void* memory)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(memory));
#endif
}

// Before a write to a frame's memory taken from the pool.
inline void frameMemoryTaken([[maybe_unused]] const void* memory)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(memory));
#endif
}

} // namespace camera
