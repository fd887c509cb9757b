#pragma once

// `tonalix render [--settings FILE] [--white-point X,Y] [--look FILE
// [--look-strength S]] [-v] [--jobs N] IN... (-o DIR | OUT)`: applies the
// effect parameters of a settings file to JPEG or PNG pictures through the
// same effect chain as a saved photo; a look file given here takes the place
// of the one the settings name. Pixels keep their stored order and the
// input's Exif block (orientation included) is carried over. The output
// format follows the output's extension: JPEG at quality 92, or lossless PNG.
//
// Several pictures render side by side (one per core unless --jobs says),
// each on as many threads as the cores leave it, within a shared bound on
// their decoded pixels; a terminal on `err` sees a progress line. A JPEG
// into a JPEG goes band by band from the decoder through the effects to
// the encoder, the whole picture never held.
//
// An input is never overwritten. A file that cannot be read, decoded or
// written gets one line on `err` naming it; the others are still processed
// and the status is non-zero.

#include <cstdio>
#include <span>
#include <string>

namespace app {

// Arguments after "render". Returns the process exit status: 0 when every
// picture was written, 1 when some failed, 2 for a usage error.
// --help prints the options to `out`; -v prints each file written there.
int runRenderCommand(std::span<const std::string> args, std::FILE* err = stderr, std::FILE* out = stdout);

} // namespace app
