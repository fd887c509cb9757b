/*
 * Runs the application as a state machine that lives on the main thread and reports each change to
 * the delegate. The window system's calls, the signal thread's posts and the expiry timer all end
 * in the same few transitions, and each transition checks the current state first, so repeated
 * calls are harmless to the order the delegate sees. Background tasks may come from other threads,
 * so their map, the quit request and the background start time share m_mutex. That mutex is not
 * recursive: delegate calls and expiration handlers run with it released, because they may call
 * back in here. Closing with tasks held only records a request, which the last task to end, or the
 * expiry timer, completes.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/System.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <csignal>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <thread>

namespace ui {

namespace {

// SIGINT, SIGTERM and SIGHUP (the terminal was closed) are taken by a
// thread of their own, which turns them into an orderly termination on the
// main thread, so the settings are saved whichever ended the run.
void startSignalThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        // sigwait() needs the signals blocked, and a new thread inherits its creator's mask.
        // Blocking them here, before the thread starts, covers it and the threads this one creates
        // later; threads that already exist keep their own mask.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            pthread_setname_np(pthread_self(), "signals");
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0)
                    continue;
                // terminate() asserts the main thread and calls the delegate, so this thread only
                // posts the request.
                foundation::RunLoop::main().post([] { Application::shared().terminate(); });
            }
        }).detach();
    });
}

} // namespace

void Application::handleEndingSignals()
{
    startSignalThread();
}

Application& Application::shared()
{
    // Never destroyed, so detached threads and subscriptions that outlive main() still find a
    // valid object.
    static Application* application = new Application();
    return *application;
}

// --- Lifecycle.

void Application::launch()
{
    foundation::assertMainThread();
    // exchange() lets only the first call through. The state stays Inactive during
    // didFinishLaunching() and turns Active just before didBecomeActive().
    if (m_launched.exchange(true))
        return;
    if (ApplicationDelegate* d = delegate())
        d->didFinishLaunching();
    setState(ApplicationState::Active);
    if (ApplicationDelegate* d = delegate())
        d->didBecomeActive();
}

void Application::resignActive()
{
    foundation::assertMainThread();
    if (state() != ApplicationState::Active || m_terminated)
        return;
    setState(ApplicationState::Inactive);
    // Touches in progress are cancelled before the delegate hears of the change.
    if (Window* w = Window::keyWindow())
        w->cancelAllTouches();
    if (ApplicationDelegate* d = delegate())
        d->willResignActive();
}

void Application::enterBackground()
{
    foundation::assertMainThread();
    if (state() == ApplicationState::Background || m_terminated)
        return;
    // From Active this sends willResignActive() first; from Inactive it returns at once, so the
    // delegate is not told twice.
    resignActive();
    {
        std::lock_guard lock(m_mutex);
        m_backgroundSince = foundation::RunLoop::main().now();
    }
    setState(ApplicationState::Background);
    // Tasks get the grace period; after it their expiration handlers run.
    m_expiryTimer = foundation::RunLoop::main().scheduleTimer(kBackgroundGracePeriod, false, [this] {
        // A nonzero id means a timer is still pending. This one has fired, so enterForeground()
        // and terminate() must not cancel it.
        m_expiryTimer = 0;
        expireBackgroundTasks();
    });
    if (ApplicationDelegate* d = delegate())
        d->didEnterBackground();
}

void Application::enterForeground()
{
    foundation::assertMainThread();
    if (state() != ApplicationState::Background || m_terminated)
        return;
    if (m_expiryTimer) {
        foundation::RunLoop::main().cancelTimer(m_expiryTimer);
        m_expiryTimer = 0;
    }
    {
        std::lock_guard lock(m_mutex);
        // A negative start time marks the foreground for backgroundTimeRemaining().
        m_backgroundSince = -1;
    }
    // Only Inactive here: becomeActive() makes the further step to Active after this returns.
    setState(ApplicationState::Inactive);
    if (ApplicationDelegate* d = delegate())
        d->willEnterForeground();
}

void Application::becomeActive()
{
    foundation::assertMainThread();
    if (m_terminated)
        return;
    if (state() == ApplicationState::Background) {
        // The guard ends with this block, before enterForeground() takes the same mutex.
        std::lock_guard lock(m_mutex);
        // A restore while a close waits for background work cancels nothing:
        // the close stands.
        if (m_quitRequested)
            return;
    }
    enterForeground();
    if (state() == ApplicationState::Active)
        return;
    setState(ApplicationState::Active);
    if (ApplicationDelegate* d = delegate())
        d->didBecomeActive();
}

void Application::terminate()
{
    foundation::assertMainThread();
    // run() calls terminate() again after the loop, so this exchange is what keeps willTerminate()
    // to one call. Being set first, it also makes beginBackgroundTask() refuse new tasks from then
    // on.
    if (m_terminated.exchange(true))
        return;
    if (m_expiryTimer) {
        foundation::RunLoop::main().cancelTimer(m_expiryTimer);
        m_expiryTimer = 0;
    }
    if (ApplicationDelegate* d = delegate())
        d->willTerminate();
    foundation::RunLoop::main().quit();
}

void Application::openFile(const std::string& path)
{
    foundation::assertMainThread();
    if (ApplicationDelegate* d = delegate(); d && !m_terminated)
        d->openFile(path);
}

void Application::requestQuit()
{
    foundation::assertMainThread();
    if (m_terminated)
        return;
    if (backgroundTaskCount() == 0) {
        resignActive();
        terminate();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_quitRequested = true;
    }
    if (m_hooks.hideWindow)
        m_hooks.hideWindow();
    enterBackground();
    // The last task may have ended on another thread between the count above and the setting of
    // the flag. endBackgroundTask() then saw no quit request and posted nothing, so without this
    // check the close would wait for the timer.
    checkQuitReady();
}

void Application::checkQuitReady()
{
    bool ready;
    {
        std::lock_guard lock(m_mutex);
        // Decided under the lock but acted on after it, since willTerminate() may end or count
        // tasks.
        ready = m_quitRequested && m_tasks.empty();
    }
    if (ready)
        terminate();
}

// --- Background tasks.

BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expirationHandler)
{
    std::lock_guard lock(m_mutex);
    if (m_terminated)
        return kInvalidBackgroundTask;
    BackgroundTaskId id = m_nextTask++;
    // After id 4294967295 the counter wraps to 0, the invalid id, so it moves on to 1.
    if (m_nextTask == kInvalidBackgroundTask)
        m_nextTask = 1;
    m_tasks[id] = std::move(expirationHandler);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId id)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (id == kInvalidBackgroundTask || m_tasks.erase(id) == 0)
            return;
        // True only for the call that removed the last task; an unknown or already ended id has
        // returned above.
        wake = m_quitRequested && m_tasks.empty();
    }
    // A close that waited for this work finishes on the main thread.
    if (wake)
        foundation::RunLoop::main().post([this] { checkQuitReady(); });
}

std::size_t Application::backgroundTaskCount() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

double Application::backgroundTimeRemaining() const
{
    std::lock_guard lock(m_mutex);
    if (m_backgroundSince < 0)
        return std::numeric_limits<double>::max();
    double elapsed = foundation::RunLoop::main().now() - m_backgroundSince;
    // With a grace period of 30, 12 seconds in the background leave 18, and 40 seconds give 0
    // rather than -10.
    return std::max(0.0, kBackgroundGracePeriod - elapsed);
}

void Application::expireBackgroundTasks()
{
    // Handlers are copied out and run unlocked: one that ends its own task calls
    // endBackgroundTask(), which takes this mutex and erases from the map being walked.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, handler] : m_tasks) {
            if (handler)
                handlers.push_back(handler);
        }
    }
    for (auto& handler : handlers)
        handler();
    bool force;
    {
        std::lock_guard lock(m_mutex);
        // Clearing the map posts no checkQuitReady(), so a waiting close has to be finished from
        // here.
        force = m_quitRequested;
        // Whatever did not end itself is ended now: the grace period is over.
        m_tasks.clear();
    }
    if (force)
        terminate();
}

// --- Idle timer and keys.

void Application::setIdleTimerDisabled(bool disabled)
{
    m_idleTimerDisabled = disabled;
    if (m_hooks.setScreenSaverInhibited)
        m_hooks.setScreenSaverInhibited(disabled);
}

foundation::Subscription Application::addKeyObserver(std::function<void(const KeyEvent&)> observer)
{
    foundation::assertMainThread();
    // Observers and key takers draw from one rising counter, so the order of each map is the order
    // of registration.
    std::uint64_t id = m_nextKeyObserver++;
    m_keyObservers[id] = std::move(observer);
    return foundation::Subscription([this, id] { m_keyObservers.erase(id); });
}

foundation::Subscription Application::takeKeys(KeyHandler handler)
{
    foundation::assertMainThread();
    std::uint64_t id = m_nextKeyObserver++;
    m_keyTakers[id] = std::move(handler);
    return foundation::Subscription([this, id] { m_keyTakers.erase(id); });
}

void Application::dispatchKey(const KeyEvent& event)
{
    foundation::assertMainThread();
    // Copies: a handler may give the keys back, or take them, while it runs.
    auto takers = m_keyTakers;
    // Walks from the newest taker back: with ids 3 and 7 held, 7 is asked first and 3 only if 7
    // returns false. The count() check skips a taker released earlier in this same dispatch; one
    // added meanwhile waits for the next key.
    for (auto taker = takers.rbegin(); taker != takers.rend(); ++taker)
        if (m_keyTakers.count(taker->first) && taker->second(event))
            return;
    // A copy: an observer may unsubscribe itself.
    auto observers = m_keyObservers;
    for (auto& [id, observer] : observers) {
        if (m_keyObservers.count(id))
            observer(event);
    }
}

void Application::setNativeHooks(NativeHooks hooks)
{
    m_hooks = std::move(hooks);
    // The idle timer may have been set before the hooks existed, so the current value is passed on
    // now.
    if (m_hooks.setScreenSaverInhibited)
        m_hooks.setScreenSaverInhibited(m_idleTimerDisabled);
}

void Application::resetForTesting()
{
    if (m_expiryTimer) {
        foundation::RunLoop::main().cancelTimer(m_expiryTimer);
        m_expiryTimer = 0;
    }
    std::lock_guard lock(m_mutex);
    m_tasks.clear();
    m_backgroundSince = -1;
    m_quitRequested = false;
    m_terminated = false;
    m_launched = false;
    m_state = ApplicationState::Inactive;
}

// --- Running.

int Application::run(std::unique_ptr<ApplicationDelegate> delegateObject, const RunOptions& options)
{
    foundation::assertMainThread();
    // Comes before the native window is opened, so that threads started from here on inherit the
    // blocked signals.
    startSignalThread();
    if (options.requireDisplay && !displayAvailable())
        return kNoDisplayStatus;
    std::unique_ptr<NativeWindow> native;
    if (!options.headless)
        native = NativeWindow::open(Screen::main().scale());
    if (options.requireDisplay && !native)
        return kNoDisplayStatus;

    // Set before launch(), which looks the delegate up. This is a plain pointer; delegateObject
    // keeps the ownership.
    setDelegate(delegateObject.get());
    launch();

    int status = 0;
    if (!options.screenshotPath.empty()) {
        std::string path = options.screenshotPath;
        foundation::RunLoop::main().performAfterDelay(options.screenshotDelay, [path, &status] {
            Window* w = Window::keyWindow();
            if (!w || !w->writeScreenshot(path)) {
                foundation::log("Could not write the screenshot to %s.", path.c_str());
                // A failed write still ends the run, but with status 1 instead of 0.
                status = 1;
            }
            Application::shared().terminate();
        });
    }
    // The delegate may already have terminated the application during launch(), and then the loop
    // is not entered.
    if (!m_terminated)
        foundation::RunLoop::main().run();
    terminate();
    // The shared pointer is cleared before the delegate is destroyed, so delegate() does not hand
    // out a dead object. The native window outlives the delegate.
    setDelegate(nullptr);
    delegateObject.reset();
    native.reset();
    return status;
}

int Application::run(int argc, char** argv, std::function<std::unique_ptr<ApplicationDelegate>()> makeDelegate)
{
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        // The next argument is taken as the path whatever it says: "--screenshot --headless"
        // writes to a file named "--headless". As the last argument "--screenshot" is ignored,
        // like unknown ones.
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            options.screenshotPath = argv[++i];
        else if (std::strcmp(argv[i], "--headless") == 0)
            options.headless = true;
    }
    return run(makeDelegate ? makeDelegate() : nullptr, options);
}

std::string hardwareModel() { return foundation::system::hardwareModel(); }

} // namespace ui
