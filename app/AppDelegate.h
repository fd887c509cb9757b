#pragma once

// The application delegate: launch, the lifecycle handlers and the objects
// that live for the whole run (the window, the screen controller, the
// settings tree, the file controller, the location manager). It hands the
// screen controller the services (settings, device profile, application
// state, location) by construction; only the shell looks the delegate up.
// Handlers run on the main thread; the flags, the counter and bgTask are read
// from other threads and so are atomic.

#include "app/FileController.h"
#include "settings/AppServices.h"
#include "settings/SettingsTree.h"
#include "platform/foundation/Subscription.h"
#include "platform/sensors/LocationManager.h"
#include "platform/ui/Application.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ViewController;
namespace ui {
class Window;
}

class AppDelegate : public ui::ApplicationDelegate, public sensors::LocationManagerDelegate {
public:
    AppDelegate();
    virtual ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The delegate of the shared application. Any thread.
    static AppDelegate& shared();

    // ui::ApplicationDelegate
    bool didFinishLaunching() override;
    void willResignActive() override;
    void didEnterBackground() override;
    void willEnterForeground() override;
    void didBecomeActive() override;
    void willTerminate() override;
    // A dropped file, or the one named on the command line: reviewed as if
    // picked from the library.
    void openFile(const std::string& path) override;

    // A picture to open once the app is first active (the command line's FILE).
    void setFileToOpen(std::string path) { m_fileToOpen = std::move(path); }
    // The command line's --settings: this file is loaded at launch instead of
    // the one in Documents (no default is copied into it) and written back
    // in its place. Before launch.
    void setSettingsFile(std::string path) { m_settingsFile = std::move(path); }
    // Whether the lifecycle writes the settings back; `snap` only reads them.
    enum class SettingsWrites { Saved, Never };
    void setSettingsWrites(SettingsWrites writes) { m_settingsWrites = writes; }

    // The hardware model identifier; the slow-device rule compares it.
    virtual std::string platform() const;
    static bool isSlowModel(const std::string& model);

    ui::Window* window() const { return m_window.get(); }
    ViewController* viewController() const { return m_viewController.get(); }
    sensors::LocationManager* locationManager() const { return m_locationManager.get(); }

    SettingsTree& settingsDictionary() { return m_settingsDictionary; }
    const SettingsTree& settingsDictionary() const { return m_settingsDictionary; }
    FileController* fileController() const { return m_fileController.get(); }

    // What the screen controller and everything it makes are given.
    const AppServices& services() const { return m_services; }
    ApplicationState& applicationState() { return m_state; }

    bool isSlowDevice() const { return m_device.isSlowDevice; }
    void setIsSlowDevice(bool v) { m_device.isSlowDevice = v; }
    bool isSaving() const { return m_state.isSaving.load(); }
    void setIsSaving(bool v) { m_state.isSaving = v; }
    bool isActive() const { return m_state.isActive.load(); }
    void setIsActive(bool v) { m_state.isActive = v; }
    std::int32_t savingCount() const { return m_state.savingCount->load(); }
    void setSavingCount(std::int32_t v) { *m_state.savingCount = v; }
    void incrementSavingCount() { ++*m_state.savingCount; }
    void decrementSavingCount() { --*m_state.savingCount; }
    ui::BackgroundTaskId bgTask() const { return m_bgTask->load(); }
    void setBgTask(ui::BackgroundTaskId v) { *m_bgTask = v; }

protected:
    // Launch steps around the settings file: copy the default, load it, reset
    // the per-run keys.
    void loadSettings();
    void saveSettings();
    // The location service; tests may give one without a system service.
    virtual std::unique_ptr<sensors::LocationManager> makeLocationManager();

private:
    // On a desktop the keyboard stands in for the accelerometer.
    void useSimulatedAccelerometer();
    // Ends the background task `id` if bgTask still holds it.
    static void endBackgroundTask(std::atomic<ui::BackgroundTaskId>& bgTask, ui::BackgroundTaskId id);

    std::unique_ptr<ui::Window> m_window;
    std::unique_ptr<ViewController> m_viewController;
    std::unique_ptr<sensors::LocationManager> m_locationManager;
    foundation::Subscription m_keyObserver;
    std::unique_ptr<FileController> m_fileController;
    std::string m_fileToOpen;
    std::string m_settingsFile;
    SettingsWrites m_settingsWrites = SettingsWrites::Saved;
    // False when the settings file could not be read: the run then works on
    // the defaults in memory and never writes over the file.
    bool m_settingsKept = false;
    // Told on the live screen once the app is first active.
    std::string m_settingsProblem;
    SettingsTree m_settingsDictionary;
    DeviceProfile m_device;
    ApplicationState m_state;
    AppServices m_services{m_settingsDictionary, m_device, m_state};
    // Starts at 0 until the first background entry. Shared with the
    // grace-period job, which may wake after the delegate is gone.
    std::shared_ptr<std::atomic<ui::BackgroundTaskId>> m_bgTask =
        std::make_shared<std::atomic<ui::BackgroundTaskId>>(0);
};
