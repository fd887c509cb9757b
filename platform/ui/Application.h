#pragma once

// The application object: its run state, its delegate, the lifecycle calls
// the window system drives, background tasks, the idle timer and key
// events. One per process.
//
// Lifecycle: launch calls didFinishLaunching and then didBecomeActive. The
// window losing focus is "will resign active"; minimised or hidden, "did
// enter background"; restored, "will enter foreground" then "did become
// active"; closing it or SIGTERM/SIGINT, "will terminate", after which run()
// returns. A close while background tasks are held first sends the app to
// the background and waits until they end or expire.

#include "platform/foundation/Subscription.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ui {

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

// Identifies a background task; 0 is the invalid identifier, so ending it
// (or one already ended) does nothing.
using BackgroundTaskId = std::uint32_t;
inline constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

// The application's delegate. Every call comes on the main thread.
class ApplicationDelegate {
public:
    virtual bool didFinishLaunching() = 0;
    virtual void willResignActive() {}
    virtual void didEnterBackground() {}
    virtual void willEnterForeground() {}
    virtual void didBecomeActive() {}
    virtual void willTerminate() {}
    // The user asked the app to open a file: dropped onto the window, or
    // chosen with "open with". Main thread.
    virtual void openFile(const std::string& path) { (void)path; }

    // Public and virtual: run() owns the delegate it is given.
    virtual ~ApplicationDelegate() = default;
};

// MiddleButton is the mouse's middle button, told like a key: pressed and
// released, with no character and nowhere on the screen.
enum class Key { Left, Right, Up, Down, PageUp, PageDown, Space, Return, Escape, MiddleButton, Other };

struct KeyEvent {
    Key key = Key::Other;
    bool pressed = true;  // false on release
    bool repeat = false;
    int code = 0;         // the native key code, for keys without a name
    // The character the key types without shift, lower case ('f', '+', '-'),
    // or 0 for keys that type none.
    char32_t character = 0;
    bool control = false;  // a Control key is held
};

struct RunOptions {
    // No native window at all, not even SDL's offscreen one: the screen is
    // composited on an offscreen EGL device.
    bool headless = false;
    // Write the composited screen here once launch has settled, then quit.
    std::string screenshotPath;
    // Seconds after launch before the screenshot.
    double screenshotDelay = 0.5;
    // Without a display to show a window on, run() launches nothing and
    // returns kNoDisplayStatus.
    bool requireDisplay = false;
};

inline constexpr int kNoDisplayStatus = 2;

class Application {
public:
    // The grace period a desktop gives background tasks.
    static constexpr double kBackgroundGracePeriod = 30;

    static Application& shared();
    // SIGINT, SIGTERM and SIGHUP end the run in order (the termination
    // handler runs on the main thread). run() sets this up itself; a
    // process that starts threads before run() calls this first, on the
    // main thread, so that no thread of its own takes those signals.
    static void handleEndingSignals();

    // Main thread: makes the delegate, launches, runs the loop until
    // termination and returns the exit status. The delegate lives until
    // run() returns.
    int run(std::unique_ptr<ApplicationDelegate> delegate, const RunOptions& options = {});
    int run(int argc, char** argv, std::function<std::unique_ptr<ApplicationDelegate>()> makeDelegate);

    // Any thread.
    ApplicationDelegate* delegate() const { return m_delegate.load(); }
    void setDelegate(ApplicationDelegate* delegate) { m_delegate = delegate; }

    // Any thread: 0 active, 1 inactive, 2 background.
    ApplicationState state() const { return m_state.load(); }
    void setState(ApplicationState state) { m_state = state; }

    // --- Lifecycle transitions (main thread). The window calls them; tests
    // may too. Each sends the delegate calls in order and skips those that
    // do not apply to the current state.
    void launch();
    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();
    // "will terminate", then the loop quits (when running).
    void terminate();
    // The user closed the window: terminate at once, or once every
    // background task has ended or expired.
    void requestQuit();
    // Hands a file to the delegate's openFile (the window's drop events).
    void openFile(const std::string& path);
    bool isTerminating() const { return m_terminated.load(); }

    // --- Background tasks. Any thread. While one is held a close request
    // waits. The expiration handler runs on the main thread when the grace
    // period runs out; the task should end itself in it.
    BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler = {});
    void endBackgroundTask(BackgroundTaskId id);
    std::size_t backgroundTaskCount() const;
    // Seconds of the grace period left in the background (on the loop's
    // clock); very large while in the foreground.
    double backgroundTimeRemaining() const;

    // --- Idle timer: disabled keeps the screen saver off while we run.
    void setIdleTimerDisabled(bool disabled);
    bool isIdleTimerDisabled() const { return m_idleTimerDisabled.load(); }

    // --- Key events from the window, on the main thread.
    foundation::Subscription addKeyObserver(std::function<void(const KeyEvent&)> observer);
    // A modal screen (an alert, a help layer) takes the keys from the screen
    // below while the subscription is held: each key goes to the newest
    // holder first, and only a key that no holder used (the handler returns
    // false) goes on to the observers.
    using KeyHandler = std::function<bool(const KeyEvent&)>;
    foundation::Subscription takeKeys(KeyHandler handler);
    void dispatchKey(const KeyEvent& event);

    // The native side installs itself here so the idle timer and quitting
    // reach it.
    struct NativeHooks {
        std::function<void(bool disabled)> setScreenSaverInhibited;
        std::function<void()> hideWindow;
    };
    void setNativeHooks(NativeHooks hooks);

    // Tests: back to the state before launch (no delegate calls).
    void resetForTesting();

private:
    Application() = default;
    void checkQuitReady();
    void expireBackgroundTasks();

    std::atomic<ApplicationDelegate*> m_delegate{nullptr};
    std::atomic<ApplicationState> m_state{ApplicationState::Inactive};
    std::atomic<bool> m_idleTimerDisabled{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_launched{false};

    mutable std::mutex m_mutex;
    std::map<BackgroundTaskId, std::function<void()>> m_tasks;
    BackgroundTaskId m_nextTask = 1;
    double m_backgroundSince = -1;
    bool m_quitRequested = false;
    std::uint64_t m_expiryTimer = 0;
    NativeHooks m_hooks;

    std::map<std::uint64_t, std::function<void(const KeyEvent&)>> m_keyObservers;
    std::uint64_t m_nextKeyObserver = 1;
    // By the order they were taken in: the newest last.
    std::map<std::uint64_t, KeyHandler> m_keyTakers;
};

// The hardware model for the slow-device rule (device-tree model or DMI
// product name).
std::string hardwareModel();

} // namespace ui
