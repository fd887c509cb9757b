#include "app/AppDelegate.h"
#include "app/CamerasCommand.h"
#include "app/CommandLine.h"
#include "app/FileController.h"
#include "app/SnapCommand.h"
#include "render/LookCommand.h"
#include "render/RenderCommand.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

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

    auto delegate = std::make_unique<AppDelegate>();
    if (!options.fileToOpen.empty())
        delegate->setFileToOpen(options.fileToOpen);
    if (!options.settingsPath.empty())
        delegate->setSettingsFile(options.settingsPath);
    int status = ui::Application::shared().run(std::move(delegate), run);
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
