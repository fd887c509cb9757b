#pragma once

// The application object: its run state, its delegate and the lifecycle
// calls the window system drives. One per process.

#include <atomic>
#include <cstdint>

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

protected:
    ~ApplicationDelegate() = default;
};

class Application {
public:
    static Application& shared();

    // Any thread.
    ApplicationDelegate* delegate() const { return m_delegate.load(); }
    void setDelegate(ApplicationDelegate* delegate) { m_delegate = delegate; }

    // Any thread: 0 active, 1 inactive, 2 background.
    ApplicationState state() const { return m_state.load(); }
    void setState(ApplicationState state) { m_state = state; }

private:
    Application() = default;

    std::atomic<ApplicationDelegate*> m_delegate{nullptr};
    std::atomic<ApplicationState> m_state{ApplicationState::Inactive};
};

} // namespace ui
