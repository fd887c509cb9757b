#pragma once

// The fused per-pixel kernels: one call reads a run of pixels of one row,
// runs every op of a compiled program on them in float32 SIMD arithmetic
// (chunk by chunk, the chunk staying in the first-level cache) and writes
// them once. Dispatched at run time to the widest instruction set of
// the CPU (AVX2, AVX-512, SSE4, NEON, ... or plain scalar code).

#include "platform/imaging/Program.h"

#include <cstdint>

namespace imaging {

enum class PixelFormat : std::uint8_t {
    BGRA8,    // camera frames: bytes b, g, r, a
    RGBA8,    // bitmaps: bytes r, g, b, a
    RGBAF32,  // float components r, g, b, a
};

struct RowArgs {
    const void* source;
    PixelFormat sourceFormat;
    void* destination;
    PixelFormat destinationFormat;
    int count;        // pixels
    float firstX;     // image x of the first pixel's centre
    float y;          // image y of the row's pixel centres
    const Program* program;
    // Write the destination straight to memory, past the caches (a hint;
    // a kernel may ignore it). storeFence() must follow before the pixels
    // are handed on.
    bool streaming = false;
};

// Orders streaming stores of this thread before what it does next.
void storeFence();

// Source and destination may be the same memory (in-place rendering of the
// same pixels), but must not otherwise overlap.
void runRow(const RowArgs& args);

// The instruction set the kernels run with on this CPU (for reports).
const char* kernelTargetName();

} // namespace imaging
