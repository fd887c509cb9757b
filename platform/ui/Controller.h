#pragma once

// A screen's controller: owns its root view (which fills the screen unless
// the subclass says otherwise) and may present another controller modally
// over it. Main thread.

#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace ui {

class Window;

class Controller {
public:
    // Seconds of the slide up and down of an animated presentation.
    static constexpr double kModalTransitionDuration = 0.3;

    Controller();
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The root view, made by loadView() on first use.
    View* view();
    bool isViewLoaded() const { return m_view != nullptr; }

    // Presents `controller` over this one; this controller owns it until its
    // dismissal has finished. modalViewController() gives it from now until
    // then. Presenting while one is shown does nothing (the new controller is
    // released).
    void presentModal(std::unique_ptr<Controller> controller, bool animated = true);
    Controller* modalViewController() const { return m_presented.get(); }
    Controller* presentingViewController() const { return m_presenting; }
    // Dismisses the controller this one presents, or, when it presents none,
    // this one from its presenter. The completion runs on the main thread
    // once the dismissal has finished; the dismissed controller is released
    // after it.
    void dismiss(bool animated = true, std::function<void()> completion = {});

    // The window showing this controller (as root or presented), or nothing.
    Window* window() const;

protected:
    // Makes the root view: by default a plain view filling the screen.
    virtual std::unique_ptr<View> loadView();
    virtual void viewDidLoad() {}
    // A presented controller's dismissal has begun: work for its screen can stop.
    virtual void dismissalWillStart() {}

private:
    friend class Window;
    std::unique_ptr<View> m_view;
    std::unique_ptr<Controller> m_presented;
    Controller* m_presenting = nullptr;
    Window* m_window = nullptr;
    bool m_dismissing = false;
};

} // namespace ui
