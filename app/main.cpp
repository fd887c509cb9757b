#include "app/AppDelegate.h"
#include "app/CamerasCommand.h"
#include "app/CommandLine.h"
#include "app/FileController.h"
#include "app/SnapCommand.h"
#include "render/LookCommand.h"
#include "render/RenderCommand.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/camera/LaunchCamera.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Application.h"
#include "platform/ui/NativeWindow.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads that decode the bundle's images.
constexpr std::size_t kImageDecoders = 2;

// The first screen decodes a few dozen bundle images before it can show
// anything; threads decode them all into the image cache meanwhile, each
// as imageNamed will ask for it. One the screen asks for before its turn
// is decoded there as before.
std::vector<std::jthread> decodeBundleImages()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(foundation::Bundle::main().resourcePath(), error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".png")
            continue;
        std::string name = path.stem().string();
        if (name.ends_with("@2x"))
            name.resize(name.size() - 3);
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::jthread> decoders;
    for (std::size_t first = 0; first < kImageDecoders && first < names.size(); ++first) {
        decoders.emplace_back([names, first] {
            pthread_setname_np(pthread_self(), "image decode");
            for (std::size_t i = first; i < names.size(); i += kImageDecoders)
                graphics::imageNamed(names[i]);
        });
    }
    return decoders;
}

int runApp(const app::AppOptions& options)
{
    if (!options.settingsPath.empty()) {
        if (auto problem = FileController::namedFileProblem(options.settingsPath)) {
            std::fprintf(stderr, "tonalix: cannot read the settings file %s\n", foundation::printable(*problem).c_str());
            return 2;
        }
    }
    if (!options.camera.empty())
        camera::setDeviceSelection(options.camera);

    ui::RunOptions run;
    run.headless = options.headless;
    run.screenshotPath = options.screenshotPath;
    // A run that shows nothing and never ends helps nobody: without a
    // display only a screenshot or an explicit headless run make sense.
    run.requireDisplay = !options.headless && options.screenshotPath.empty();

    // Before any thread starts: each inherits the blocked ending signals,
    // which are then only taken by the thread that ends the run in order.
    ui::Application::handleEndingSignals();
    // What the first screen needs is made while the window is: the GL
    // driver (first, the longest to load), the camera's stream, so that its
    // first picture is there for the first screen, and the bundle's images.
    // A run that will find no display to show them on makes none of them.
    std::vector<std::jthread> imageDecoders;
    if (!run.requireDisplay || ui::displayAvailable()) {
        ui::prepareWindowLibraries(!run.headless);
        camera::startLaunchCamera(camera::Preset::Photo);
        imageDecoders = decodeBundleImages();
    }

    auto delegate = std::make_unique<AppDelegate>();
    if (!options.fileToOpen.empty())
        delegate->setFileToOpen(options.fileToOpen);
    if (!options.settingsPath.empty())
        delegate->setSettingsFile(options.settingsPath);
    int status = ui::Application::shared().run(std::move(delegate), run);
    camera::endLaunchCamera();
    if (run.requireDisplay && status == ui::kNoDisplayStatus) {
        std::fputs("tonalix: there is no display to show the camera on.\n"
                   "To take photos without a window, use `tonalix snap` (see `tonalix snap --help`).\n",
                   stderr);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const app::CommandLine line = app::parseCommandLine(args);
    if (line.error) {
        std::fprintf(stderr, "tonalix: %s\n%s", foundation::printable(*line.error).c_str(), app::usageText());
        return 2;
    }
    switch (line.command) {
    case app::Command::Help:
        std::fputs(app::helpText(), stdout);
        return 0;
    case app::Command::SnapHelp:
        std::fputs(app::snapHelpText(), stdout);
        return 0;
    case app::Command::Version:
        std::printf("tonalix %s\n", TONALIX_VERSION);
        return 0;
    case app::Command::Render:
        return app::runRenderCommand(line.renderArguments);
    case app::Command::Cameras:
        return app::runCamerasCommand();
    case app::Command::Look:
        return app::runLookCommand(line.lookArguments);
    case app::Command::Snap:
        return app::runSnapCommand(line.snap);
    case app::Command::App:
        break;
    }
    return runApp(line.app);
}
