#include "app/AppDelegate.h"
#include "render/RenderCommand.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/ui/Application.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: tonalix [--camera auto|test|DEVICE] [--screenshot FILE]\n"
    "       tonalix render [--settings FILE] IN... (-o DIR | OUT)\n"
    "       tonalix --help | --version\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "render") == 0)
        return app::runRenderCommand(std::vector<std::string>(argv + 2, argv + argc));
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tonalix %s\n", TONALIX_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--camera") == 0) {
            // auto (the system's cameras, else the test camera), test, or a device.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("tonalix: --camera needs auto, test or a device\n", stderr);
                return 2;
            }
            camera::setDeviceSelection(argv[++i]);
            continue;
        }
    }
    return ui::Application::shared().run(argc, argv, [] { return std::make_unique<AppDelegate>(); });
}
