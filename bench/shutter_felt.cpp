// The shutter as a user feels it: the real binary under a virtual X server
// with the built-in test camera, the shutter button clicked with synthetic
// input, timed until the screen stands still with the review up (its last
// change is the moment the user can look at the photo). Twenty shots with
// the flash off and twenty with it on, each retaken before the next:
//
//   shutter_felt flash=off n=20 p50_ms= p99_ms=
//   shutter_felt flash=on n=20 p50_ms= p99_ms=
//
//   shutter_felt [--shots N]

#include "bench/RealApp.h"

namespace {

// The shutter button's centre, in the app's points.
constexpr float kShutterX = 160, kShutterY = 453;
// The review counts as standing still once nothing on the screen has
// changed for this long.
constexpr double kStillFor = 0.25;

// Milliseconds from the click to the review's last change; negative when
// no review stood still in time.
double feltShot(bench::RealApp& app)
{
    std::shared_ptr<graphics::Bitmap> previous;
    double lastChange = 0;
    const double clicked = bench::monotonicSeconds();
    app.driver().tap(kShutterX, kShutterY);
    lastChange = clicked;
    const double deadline = clicked + 20;
    while (bench::monotonicSeconds() < deadline) {
        const double taken = bench::monotonicSeconds();
        auto screen = app.driver().snapshot();
        if (!screen)
            return -1;
        if (!previous || !e2e::sameScreen(*previous, *screen))
            lastChange = taken;
        previous = screen;
        if (e2e::saveButtonY(*screen) && taken - lastChange >= kStillFor)
            return (lastChange - clicked) * 1000;
    }
    return -1;
}

bool measure(const char* flash, const std::string& flashMode, int shots)
{
    bench::RealApp app({{"<key>FlashMode</key>\n\t<integer>0</integer>",
                         "<key>FlashMode</key>\n\t<integer>" + flashMode + "</integer>"}});
    if (!app.hasDisplay()) {
        std::fprintf(stderr, "shutter_felt: Xvfb did not start\n");
        return false;
    }
    app.start();
    if (app.waitForWindow(30) < 0 || app.waitForScreen(bench::RealApp::isLive, 30) < 0) {
        std::fprintf(stderr, "shutter_felt: the app did not come up\n%s", app.log().c_str());
        return false;
    }
    std::vector<double> felt;
    for (int shot = 0; shot < shots; ++shot) {
        const double ms = feltShot(app);
        if (ms < 0) {
            std::fprintf(stderr, "shutter_felt: flash=%s shot %d: no review stood still\n%s", flash, shot,
                         app.log().c_str());
            return false;
        }
        felt.push_back(ms);
        // Retake, and wait for the live picture and the end of the fade.
        app.driver().press("Escape");
        if (app.waitForScreen(bench::RealApp::isLive, 20) < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    std::printf("shutter_felt flash=%s n=%d p50_ms=%.0f p99_ms=%.0f\n", flash, shots, bench::percentile(felt, 0.5),
                bench::percentile(felt, 0.99));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int shots = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--shots")
            shots = std::max(1, std::atoi(argv[i + 1]));
    const bool off = measure("off", "0", shots);
    const bool on = measure("on", "1", shots);
    return off && on ? 0 : 1;
}
