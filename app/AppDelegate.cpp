#include "app/AppDelegate.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/System.h"
#include "platform/sensors/SimulatedAccelerometer.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"

#include <malloc.h>

#include <cassert>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace {
constexpr const char* kSettingsName = "/Settings";
constexpr const char* kSettingsType = "plist";
constexpr const char* kSettingsFile = "/Settings.plist";
constexpr const char* kSlowModels[] = {"iPhone3,1", "iPhone3,2", "iPhone3,3"};
// The grace-period job gives its task back this long before the deadline.
constexpr double kBackgroundTaskMargin = 1.0;
constexpr int kLargeAllocation = 1 << 20;
} // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate()
{
    if (m_locationManager)
        m_locationManager->setDelegate(nullptr);
    if (m_window)
        m_window->setRootViewController(nullptr);
    // The controller (its engine, its views) goes before the window.
    m_viewController.reset();
    m_window.reset();
}

AppDelegate& AppDelegate::shared()
{
    auto* delegate = dynamic_cast<AppDelegate*>(ui::Application::shared().delegate());
    assert(delegate && "the application has no AppDelegate");
    return *delegate;
}

std::string AppDelegate::platform() const
{
    return foundation::system::hardwareModel();
}

bool AppDelegate::isSlowModel(const std::string& model)
{
    for (const char* slow : kSlowModels)
        if (model == slow)
            return true;
    return false;
}

void AppDelegate::loadSettings()
{
    std::string settingsPath = m_settingsFile;
    if (!m_settingsFile.empty()) {
        // A file named on the command line: no default is copied into it.
        std::error_code ignored;
        m_fileController = std::make_unique<FileController>(
            std::filesystem::absolute(m_settingsFile, ignored).parent_path().string());
    } else {
        m_fileController = std::make_unique<FileController>();
        // A run that never writes the settings makes no file either.
        if (m_settingsWrites != SettingsWrites::Never)
            m_fileController->copyFromBundleToDocumentDictionary(kSettingsName, kSettingsType);
        settingsPath = m_fileController->documentDirectoryString() + kSettingsFile;
    }
    std::string defaultsWhyNot;
    std::shared_ptr<plist::Dictionary> defaults =
        FileController::bundleDictionary(kSettingsName, kSettingsType, &defaultsWhyNot);
    std::string whyNot;
    std::shared_ptr<plist::Dictionary> root;
    if (!files::exists(settingsPath) && defaults) {
        // No file yet: the run starts from the defaults, and a run that
        // writes its settings makes the file at the first save.
        root = defaults->deepCopy();
    } else {
        root = plist::readFile(settingsPath, &whyNot);
    }
    m_settingsKept = root != nullptr;
    if (!root) {
        // The file stays exactly as it is and is never saved over; this run
        // works on the defaults in memory rather than on a flat grey camera,
        // and says so.
        if (whyNot.empty())
            whyNot = "no settings file";
        std::fprintf(stderr, "tonalix: the settings could not be read (%s); changes will not be kept this run.\n",
                     foundation::printable(whyNot).c_str());
        m_settingsProblem = "Settings could not be read: changes will not be kept";
        root = defaults ? defaults->deepCopy() : nullptr;
    }
    m_settingsDictionary.reset(std::move(root));
    m_settingsDictionary.setDefaults(defaults);
    m_settingsDictionary.setBool(settings::kEXPMode, false);
    m_settingsDictionary.setBool(settings::kFrontCamera, false);
    m_settingsDictionary.setUnsigned(settings::kTonalixIndex, 0);
}

void AppDelegate::saveSettings()
{
    if (!m_fileController || !m_settingsKept || m_settingsWrites == SettingsWrites::Never)
        return;
    m_fileController->saveDictionaryToPlistFile(
        m_settingsDictionary,
        m_settingsFile.empty() ? std::string(kSettingsFile) : std::filesystem::path(m_settingsFile).filename().string());
}

void AppDelegate::useSimulatedAccelerometer()
{
    // An arrow key points the device's bottom edge (Down is upright, Up
    // upside down); page up and down lay it on its back or on its face. A
    // real accelerometer, when there is one, still comes first.
    const auto& simulated = sensors::SimulatedAccelerometer::shared();
    simulated->setAvailable(true);
    m_keyObserver = ui::Application::shared().addKeyObserver([this, simulated](const ui::KeyEvent& event) {
        // The photo picker scrolls with these keys: they are its while it is up.
        if (!event.pressed || (m_viewController && m_viewController->modalViewController()))
            return;
        switch (event.key) {
        case ui::Key::Up: simulated->handleKey(sensors::SimulatedKey::Up); break;
        case ui::Key::Down: simulated->handleKey(sensors::SimulatedKey::Down); break;
        case ui::Key::Left: simulated->handleKey(sensors::SimulatedKey::Left); break;
        case ui::Key::Right: simulated->handleKey(sensors::SimulatedKey::Right); break;
        case ui::Key::PageUp: simulated->handleKey(sensors::SimulatedKey::PageUp); break;
        case ui::Key::PageDown: simulated->handleKey(sensors::SimulatedKey::PageDown); break;
        default: break;
        }
    });
}

std::unique_ptr<sensors::LocationManager> AppDelegate::makeLocationManager()
{
    return std::make_unique<sensors::LocationManager>();
}

bool AppDelegate::didFinishLaunching()
{
    // A still and its renders are tens of megabytes each, made and freed on
    // several threads: taken from the system and given back when freed, so
    // that they do not pile up in the allocator's heaps from photo to photo.
    // (Setting the threshold also stops the allocator from raising it after
    // each large free.)
    mallopt(M_MMAP_THRESHOLD, kLargeAllocation);
    m_window = std::make_unique<ui::Window>(ui::Screen::main().bounds());
    m_state.isSaving = false;
    *m_state.savingCount = 0;
    m_device.isSlowDevice = isSlowModel(platform());
    loadSettings();

    // Before the screen is built: it starts the motion sensor, which picks
    // its accelerometer once.
    if (ui::displayAvailable())
        useSimulatedAccelerometer();

    m_viewController = std::make_unique<ViewController>(m_services);
    m_window->setRootViewController(m_viewController.get());
    m_viewController->loadSubViews();
    m_window->makeKeyAndVisible();

    m_locationManager = makeLocationManager();
    m_services.locationManager = m_locationManager.get();
    m_locationManager->setDesiredAccuracy(sensors::kLocationAccuracyNearestTenMeters);
    m_locationManager->setDelegate(this);

    ui::Application::shared().setIdleTimerDisabled(true);
    return true;
}

void AppDelegate::willResignActive()
{
    m_state.isActive = false;
    m_state.lifecycle = Lifecycle::Inactive;
    if (m_locationManager)
        m_locationManager->stopMonitoringSignificantLocationChanges();
    if (m_viewController && m_viewController->videoProcessor())
        m_viewController->videoProcessor()->pauseCaptureSession();
}

void AppDelegate::endBackgroundTask(std::atomic<ui::BackgroundTaskId>& bgTask, ui::BackgroundTaskId id)
{
    // Let go of the identifier before the task ends, so whoever sees the
    // task ended finds it gone too. A later background entry may hold a task
    // of its own by now: leave it.
    ui::BackgroundTaskId ending = id;
    bgTask.compare_exchange_strong(ending, ui::kInvalidBackgroundTask);
    ui::Application::shared().endBackgroundTask(id);
}

void AppDelegate::didEnterBackground()
{
    m_state.lifecycle = Lifecycle::Background;
    saveSettings();
    if (!m_state.isSaving && *m_state.savingCount < 1)
        return;
    const int saving = *m_state.savingCount;
    std::fprintf(stderr, "tonalix: in the background until %d photo%s saved\n", saving, saving == 1 ? " is" : "s are");

    ui::Application& application = ui::Application::shared();
    std::shared_ptr<std::atomic<ui::BackgroundTaskId>> bgTask = m_bgTask;
    // The expiration handler needs the identifier that is only known once
    // the task has begun.
    auto begun = std::make_shared<std::atomic<ui::BackgroundTaskId>>(ui::kInvalidBackgroundTask);
    ui::BackgroundTaskId id = application.beginBackgroundTask([bgTask, begun] {
        endBackgroundTask(*bgTask, begun->load());
    });
    begun->store(id);
    bgTask->store(id);

    // The deadline is reckoned now: a job that starts only after the app is
    // back in the foreground would find no grace period left to count.
    const double wakeAt =
        foundation::RunLoop::main().now() + application.backgroundTimeRemaining() - kBackgroundTaskMargin;
    foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::High).async([bgTask, id, wakeAt] {
        foundation::thread::sleepFor(wakeAt - foundation::RunLoop::main().now());
        endBackgroundTask(*bgTask, id);
    });
}

void AppDelegate::willEnterForeground()
{
    m_state.lifecycle = Lifecycle::Inactive;
    ui::BackgroundTaskId id = m_bgTask->load();
    if (id == ui::kInvalidBackgroundTask)
        return;
    ui::Application::shared().endBackgroundTask(id);
    m_bgTask->store(ui::kInvalidBackgroundTask);
}

void AppDelegate::didBecomeActive()
{
    if (m_locationManager)
        m_locationManager->startMonitoringSignificantLocationChanges();
    m_state.isActive = true;
    m_state.lifecycle = Lifecycle::Active;
    if (!m_viewController)
        return;
    // The camera stays paused under a picture being reviewed and under the
    // photo picker; their own code resumes it.
    if (m_viewController->keepsCameraPaused())
        return;
    if (m_viewController->videoProcessor())
        m_viewController->videoProcessor()->resumeCaptureSession();
    if (!m_settingsProblem.empty())
        m_viewController->showMessage(std::exchange(m_settingsProblem, {}));
    if (!m_fileToOpen.empty()) {
        // After the activation has settled, as a drop would come.
        foundation::RunLoop::main().post([this, path = std::exchange(m_fileToOpen, {})] { openFile(path); });
    }
}

void AppDelegate::willTerminate()
{
    if (m_locationManager)
        m_locationManager->stopMonitoringSignificantLocationChanges();
    saveSettings();
    if (m_viewController) {
        m_viewController->clearSubViews();
        // A termination (SIGTERM) may come straight from the active state:
        // stop the frames, and wait for one still being processed, before
        // the application lets go of this delegate, so that no frame reaches
        // for it while the objects go away. The camera stays off from here:
        // the end of a save below must not bring it back.
        if (VideoProcessor* engine = m_viewController->videoProcessor())
            engine->stopAndDrain();
        // Every save touched before the quit is waited for, within reason,
        // from its touch on; one that could not be finished is named, so it
        // is not lost without a word.
        if (const int saving = m_viewController->photoPipeline().inFlight(); saving > 0)
            std::fprintf(stderr, "tonalix: quitting once %d photo%s saved\n", saving, saving == 1 ? " is" : "s are");
        for (const std::string& lost : m_viewController->waitForSaves())
            std::fprintf(stderr, "tonalix: %s\n", lost.c_str());
    }
}

void AppDelegate::openFile(const std::string& path)
{
    if (m_viewController)
        m_viewController->openPictureFile(path);
}
