#pragma once

// The single-pass kernels of the usual chain: 8-bit pixels in, every step
// of a ChainProgram in registers, 8-bit pixels out.

#include "platform/imaging/Program.h"

namespace imaging {

struct ChainRowArgs {
    const void* source;       // 32-bit words, one per pixel
    void* destination;        // may be the source itself
    bool sourceSwapped;       // red in the third byte (BGRA), else the first
    bool destinationSwapped;
    int count;                // pixels
    float firstX;             // image x of the first pixel's centre
    float y;                  // image y of the row's pixel centres
    const ChainProgram* program;
    bool streaming = false;   // non-temporal stores where the row allows
};

void runChainRow(const ChainRowArgs& args);

} // namespace imaging
