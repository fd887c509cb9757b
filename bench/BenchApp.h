#pragma once

// The whole app for the screen benchmarks: the real AppDelegate on an
// offscreen window with the built-in test camera, a private Documents
// folder whose settings have the first-run help already seen and every
// effect on, and the monotonic clock. Main thread.

#include "app/AppDelegate.h"
#include "bench/BenchSupport.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"
#include "settings/SettingsKeys.h"

#include <GLES2/gl2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace bench {

class BenchApp {
public:
    // Nothing (after a line on standard error) when there is no GL context.
    static std::unique_ptr<BenchApp> launch(const char* name)
    {
        auto bench = std::unique_ptr<BenchApp>(new BenchApp());
        foundation::RunLoop::main();
        foundation::Bundle::setMainPath(TONALIX_BUNDLE_DIR);
        camera::setDeviceSelection("test");
        char pattern[] = "/tmp/tonalix-bench-XXXXXX";
        bench->m_documents = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", bench->m_documents.c_str(), 1);
        // The settings a returning user has: the help seen, so no layer
        // covers the screen.
        auto defaults = plist::readFile(foundation::Bundle::main().pathForResource("Settings", "plist").value_or(""));
        if (defaults) {
            SettingsTree settings(defaults);
            settings.setBool(settings::kHelpCamera, true);
            std::filesystem::create_directories(bench->m_documents + "/tonalix");
            if (auto xml = settings.serializeXml())
                files::writeAtomically(bench->m_documents + "/tonalix/Settings.plist", *xml);
        }

        bench->m_app = std::make_unique<AppDelegate>();
        auto& application = ui::Application::shared();
        application.setDelegate(bench->m_app.get());
        bench->m_app->didFinishLaunching();
        if (!bench->controller().finderView()) {
            std::fprintf(stderr, "%s: no GL context\n", name);
            return nullptr;
        }
        setActiveEffects(bench->m_app->settingsDictionary());
        application.setState(ui::ApplicationState::Active);
        bench->m_app->didBecomeActive();
        bench->controller().setPhotoAlbum(bench->album());
        // The launch image's fade and the first frames.
        bench->runFor(1.0);
        return bench;
    }

    ~BenchApp()
    {
        runUntil([this] { return controller().savingCount() == 0; }, 30);
        m_app->willResignActive();
        m_app.reset();
        ui::Application::shared().setDelegate(nullptr);
        std::system(("rm -rf '" + m_documents + "'").c_str());
    }

    AppDelegate& delegate() { return *m_app; }
    ViewController& controller() { return *m_app->viewController(); }
    ui::Window& window() { return *m_app->window(); }
    std::string album() const { return m_documents + "/album"; }
    std::string scratch() const { return m_documents; }

    void runFor(double seconds)
    {
        auto& loop = foundation::RunLoop::main();
        for (double end = monotonicSeconds() + seconds; monotonicSeconds() < end;)
            loop.runOnce(0.002);
    }
    // Turns of the main loop until the condition holds; false after `seconds`.
    bool runUntil(const std::function<bool()>& condition, double seconds)
    {
        auto& loop = foundation::RunLoop::main();
        for (double end = monotonicSeconds() + seconds; !condition();) {
            if (monotonicSeconds() > end)
                return false;
            loop.runOnce(0.001);
        }
        return true;
    }
    // Composites the screen now and waits for the GPU to finish it.
    void compositeNow()
    {
        window().display();
        glFinish();
    }

private:
    BenchApp() = default;

    std::string m_documents;
    std::unique_ptr<AppDelegate> m_app;
};

} // namespace bench
