// Start-up as a user sees it: the real binary under a virtual X server with
// the built-in test camera, from the start of the process to its window on
// the screen, to the first camera picture in it (showing through the launch
// image as that fades), and to the screen uncovered once the launch image's
// half-second fade has ended, over several starts. Prints the medians and
// the slowest first picture:
//
//   startup n=10 window_ms= first_frame_ms= uncovered_ms= max_first_frame_ms=
//
//   startup [--runs N] [--binary PATH]
//
// --binary times another build of the app (an older one, to compare in
// the same run); its own bundle beside it is used.

#include "bench/RealApp.h"

#include <csignal>

int main(int argc, char** argv)
{
    int runs = 10;
    std::string binary;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--binary")
            binary = argv[i + 1];
    }

    bench::RealApp app;
    if (!binary.empty())
        app.setBinary(binary);
    if (!app.hasDisplay()) {
        std::fprintf(stderr, "startup: Xvfb did not start\n");
        return 1;
    }
    std::vector<double> window, firstFrame, uncovered;
    // The launch image is grey where the sky's blue shows once the camera's
    // picture is under it.
    auto cameraShows = [](const graphics::Bitmap& s) { return e2e::regionColour(s, 0, 0, 320, 70).chroma > 12; };
    for (int run = 0; run < runs; ++run) {
        const double started = app.start();
        const double shown = app.waitForWindow(30);
        const double first = shown < 0 ? -1 : app.waitForScreen(cameraShows, 30);
        const double live = first < 0 ? -1 : app.waitForScreen(bench::RealApp::isLive, 30);
        if (shown < 0 || first < 0 || live < 0) {
            std::fprintf(stderr, "startup: run %d: no %s\n%s", run, shown < 0 ? "window" : "camera picture",
                         app.log().c_str());
            return 1;
        }
        window.push_back((shown - started) * 1000);
        firstFrame.push_back((first - started) * 1000);
        uncovered.push_back((live - started) * 1000);
        app.app().signal(SIGTERM);
        app.app().waitForExit(10);
    }
    std::printf("startup n=%d window_ms=%.0f first_frame_ms=%.0f uncovered_ms=%.0f max_first_frame_ms=%.0f\n", runs,
                bench::percentile(window, 0.5), bench::percentile(firstFrame, 0.5), bench::percentile(uncovered, 0.5),
                bench::percentile(firstFrame, 1));
    return 0;
}
