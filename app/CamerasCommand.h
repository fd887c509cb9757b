#pragma once

// `tonalix cameras`: the cameras the program can use, one line each, or,
// when there are none, why not for each way a camera could come and what
// to do about it.

#include <cstdio>

namespace app {

// 0 when a camera was found, 1 when none was.
int runCamerasCommand(std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace app
