/*
 * Links controllers into a chain of presenter and presented, builds a root view on first use, and
 * slides modal screens in and out. The presenter owns the presented controller; the bare back
 * pointer m_presenting lets window() climb to the root of the chain, whose m_window it returns. A
 * dismissal runs in two steps: dismiss() marks the controller and starts the slide, and a later
 * callback unlinks it, tells the window and runs the completion.
 */
#include "platform/ui/Controller.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Transition.h"
#include "platform/ui/Window.h"

namespace ui {

Controller::Controller() = default;

Controller::~Controller()
{
    // The window hears of the loss while the presented controller still exists; m_presented is
    // destroyed with the members, after this body.
    if (m_presented) {
        if (Window* w = window())
            w->controllerDismissed(m_presented.get());
        m_presented->m_presenting = nullptr;
    }
    if (m_window && m_window->rootViewController() == this)
        m_window->setRootViewController(nullptr);
}

View* Controller::view()
{
    if (!m_view) {
        m_view = loadView();
        if (!m_view)
            m_view = std::make_unique<View>(Screen::main().bounds());
        viewDidLoad();
    }
    return m_view.get();
}

std::unique_ptr<View> Controller::loadView() { return std::make_unique<View>(Screen::main().bounds()); }

Window* Controller::window() const
{
    const Controller* c = this;
    while (c->m_presenting)
        c = c->m_presenting;
    return c->m_window;
}

void Controller::presentModal(std::unique_ptr<Controller> controller, bool animated)
{
    foundation::assertMainThread();
    if (!controller || m_presented)
        return;
    m_presented = std::move(controller);
    m_presented->m_presenting = this;
    View* v = m_presented->view();
    Rect screen = Screen::main().bounds();
    v->setCenter({screen.width / 2, screen.height / 2});
    if (Window* w = window())
        w->controllerPresented(m_presented.get());
    // The centre at 1.5 heights puts a screen-high view just out of sight: on a screen 480 high it
    // is 720, so the top edge lies at 480.
    if (animated) {
        // Slides up from below the screen.
        v->setCenter({screen.width / 2, screen.height * 1.5f});
        transition(*v, kModalTransitionDuration, [v, screen] { v->setCenter({screen.width / 2, screen.height / 2}); });
    }
}

void Controller::dismiss(bool animated, std::function<void()> completion)
{
    foundation::assertMainThread();
    // With A presenting B and B presenting C, dismiss() on either B or C closes C.
    Controller* presenter = m_presented ? this : m_presenting;
    if (!presenter || !presenter->m_presented || presenter->m_presented->m_dismissing)
        return;
    Controller* presented = presenter->m_presented.get();
    presented->m_dismissing = true;
    presented->dismissalWillStart();
    // Stands for the presenter's life: the presenter owns this view, so finish must test it before
    // touching the bare pointer.
    foundation::WeakRef<View> alive(*presenter->view());
    auto finish = [presenter, alive, completion = std::move(completion)] {
        if (alive.expired() || !presenter->m_presented)
            return;
        // Emptying m_presented before the completion runs lets the completion present another
        // controller.
        std::unique_ptr<Controller> gone = std::move(presenter->m_presented);
        if (Window* w = presenter->window())
            w->controllerDismissed(gone.get());
        gone->m_presenting = nullptr;
        if (completion)
            completion();
        // Released last, after the completion: it may still be on the stack
        // of the call that asked for the dismissal.
        foundation::RunLoop::main().post([gone = std::shared_ptr<Controller>(std::move(gone))] {});
    };
    if (animated) {
        View* v = presented->view();
        Rect screen = Screen::main().bounds();
        // The dismissal must finish even if the presented view goes first:
        // finish checks what it needs itself.
        transition(*v, kModalTransitionDuration, [v, screen] { v->setCenter({screen.width / 2, screen.height * 1.5f}); },
                   std::move(finish), TransitionCompletion::Always);
    } else {
        // Even without animation the end is posted, so the presented controller is still in place
        // when dismiss() returns.
        foundation::RunLoop::main().post(std::move(finish));
    }
}

} // namespace ui
