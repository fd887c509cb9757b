#pragma once

// `tonalix snap`: photos with no window. The real application runs headless
// (offscreen GL) and is driven as a user would drive it: the shutter, then
// Save in the review, so every photo takes the same capture, effect chain,
// orientation (held upright, back camera), metadata and photo-library path
// as one taken by hand. Each saved photo's path goes to `out` as soon as it
// is written, unless `-o -` sends the photo itself there. The settings are
// only read, and a run makes no settings file.
//
// A camera that cannot be used, a still that does not come, or a photo that
// is not saved stops the run with one line on `err`: the app's own log
// lines are kept out of a snap run.

#include "app/CommandLine.h"

#include <cstdio>

namespace app {

// Main thread, once per process (it runs the application). Returns the
// exit status: 0 when every photo was saved, 1 when one was not, 2 when the
// settings file cannot be read.
int runSnapCommand(const SnapOptions& options, std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace app
