#pragma once

// The application delegate: launch, the lifecycle handlers and the objects
// that live for the whole run (the window, the screen controller, the
// settings tree, the file controller, the location manager). Every other
// class reaches them through AppDelegate::shared(). Handlers run on the
// main thread; the flags, the counter and bgTask are read from other
// threads and so are atomic.

#include "app/FileController.h"
#include "app/SettingsTree.h"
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

    // The hardware model identifier; the slow-device rule compares it.
    virtual std::string platform() const;
    static bool isSlowModel(const std::string& model);

    ui::Window* window() const { return m_window.get(); }
    ViewController* viewController() const { return m_viewController.get(); }
    sensors::LocationManager* locationManager() const { return m_locationManager.get(); }

    SettingsTree& settingsDictionary() { return m_settingsDictionary; }
    const SettingsTree& settingsDictionary() const { return m_settingsDictionary; }
    FileController* fileController() const { return m_fileController.get(); }

    bool isSlowDevice() const { return m_isSlowDevice.load(); }
    void setIsSlowDevice(bool v) { m_isSlowDevice = v; }
    bool isSaving() const { return m_isSaving.load(); }
    void setIsSaving(bool v) { m_isSaving = v; }
    bool isActive() const { return m_isActive.load(); }
    void setIsActive(bool v) { m_isActive = v; }
    std::int32_t savingCount() const { return m_savingCount.load(); }
    void setSavingCount(std::int32_t v) { m_savingCount = v; }
    void incrementSavingCount() { ++m_savingCount; }
    void decrementSavingCount() { --m_savingCount; }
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
    SettingsTree m_settingsDictionary;
    std::atomic<bool> m_isSlowDevice{false};
    std::atomic<bool> m_isSaving{false};
    std::atomic<bool> m_isActive{false};
    std::atomic<std::int32_t> m_savingCount{0};
    // Starts at 0 until the first background entry. Shared with the
    // grace-period job, which may wake after the delegate is gone.
    std::shared_ptr<std::atomic<ui::BackgroundTaskId>> m_bgTask =
        std::make_shared<std::atomic<ui::BackgroundTaskId>>(0);
};

// Names of the top-level settings keys.
namespace settings {
inline constexpr const char* kEXPMode = "EXPMode";
inline constexpr const char* kFrontCamera = "FrontCamera";
inline constexpr const char* kTonalixIndex = "TonalixIndex";
inline constexpr const char* kCaptureMode = "CaptureMode";
inline constexpr const char* kFlashMode = "FlashMode";
inline constexpr const char* kHDVideo = "HDVideo";
inline constexpr const char* kHelpCamera = "HelpCamera";
} // namespace settings
