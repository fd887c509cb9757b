#pragma once

// `tonalix look export [--settings FILE] [--size N] [--format cube|hald] OUT`:
// writes the effects of a settings file as one colour table, to use the look
// in other programs. Every step but the vignette is in it (the file's
// comment says why). The format follows --format, else OUT's extension
// (.png: a Hald picture; anything else: .cube text).

#include <cstdio>
#include <span>
#include <string>

namespace app {

// Arguments after "look". Returns the exit status: 0 when the file was
// written, 1 when it could not be, 2 for a usage error or unreadable
// settings. --help prints the options to `out`.
int runLookCommand(std::span<const std::string> args, std::FILE* err = stderr, std::FILE* out = stdout);

} // namespace app
