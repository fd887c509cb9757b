/*
 * Keeps a registry of windows and, for each one, stacks view trees, routes touches and decides
 * when to composite. A touch that begins is hit-tested from the top layer down and fixed to one
 * target, the view plus the recognisers watching it; later phases of that id go to the same target
 * without a new hit test. A recogniser that recognises reports back through every registered
 * window, which cancels its rivals and the view's touches. Drawing is driven by a run loop
 * observer that compares the scene generation with the one last composited. Handlers can re-enter
 * this code, so the touch paths work on copies and check lifetimes before using a raw pointer.
 */
#include "platform/ui/Window.h"

#include "platform/foundation/RunLoop.h"
#include "platform/gl/Device.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controller.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Transition.h"
#include "platform/ui/ViewInternals.h"

#include <algorithm>
#include <chrono>

namespace ui {

namespace {

// The display refresh we composite at, at most.
constexpr double kFrameInterval = 1.0 / 60;

std::vector<Window*>& windows()
{
    static std::vector<Window*> list;
    return list;
}

Window* g_keyWindow = nullptr;

double realTime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One delegate's consent is enough. Each delegate is asked with its own recogniser first, and b's
// only when a's is absent or refuses.
bool recognizeTogether(GestureRecognizer& a, GestureRecognizer& b)
{
    if (a.delegate() && a.delegate()->shouldRecognizeSimultaneously(a, b))
        return true;
    return b.delegate() && b.delegate()->shouldRecognizeSimultaneously(b, a);
}

} // namespace

void recognizerDidRecognizeInWindows(GestureRecognizer& recognizer)
{
    auto list = windows();
    for (Window* w : list)
        w->recognizerDidRecognize(recognizer);
}

namespace gestures {
void recognizerDidRecognize(GestureRecognizer& recognizer) { recognizerDidRecognizeInWindows(recognizer); }
} // namespace gestures

// The overlay is sized from bounds(), which reads m_frame, so m_frame has to stay declared before
// m_overlay.
Window::Window(graphics::Rect frame) : m_frame(frame), m_overlay(std::make_unique<View>(bounds()))
{
    m_overlay->m_rootWindow = this;
    windows().push_back(this);
}

Window::~Window()
{
    std::erase(windows(), this);
    if (g_keyWindow == this)
        g_keyWindow = nullptr;
    // Controllers are not owned and may outlive the window, so their back pointers are cleared
    // here. Unlike setRootViewController, this sends no notifyMovedToWindow.
    if (m_rootController) {
        m_rootController->m_window = nullptr;
        if (m_rootController->isViewLoaded())
            m_rootController->view()->m_rootWindow = nullptr;
    }
    for (Controller* c : m_presented) {
        if (c->isViewLoaded())
            c->view()->m_rootWindow = nullptr;
    }
    // GL objects of the compositor need the device current.
    if (m_compositor)
        gl::Device::shared();
}

Window* Window::keyWindow() { return g_keyWindow; }

void Window::setRootViewController(Controller* controller)
{
    if (m_rootController == controller)
        return;
    if (m_rootController) {
        m_rootController->m_window = nullptr;
        if (m_rootController->isViewLoaded()) {
            m_rootController->view()->m_rootWindow = nullptr;
            m_rootController->view()->notifyMovedToWindow();
        }
    }
    m_rootController = controller;
    if (controller) {
        controller->m_window = this;
        View* v = controller->view();
        // The root view is resized to the window before it is told that it moved there. A
        // presented controller's view keeps the frame it has.
        v->setFrame(bounds());
        v->m_rootWindow = this;
        v->notifyMovedToWindow();
    }
    markSceneChanged();
}

void Window::makeKeyAndVisible()
{
    g_keyWindow = this;
    m_visible = true;
    m_needsComposite = true;
    // The observer is added once; a later call only makes the window key again and forces a
    // composite. Asking for a turn at once keeps the first frame from waiting for some other
    // event.
    if (!m_turnObserver)
        m_turnObserver = foundation::RunLoop::main().addTurnObserver([this] { displayIfNeeded(); });
    foundation::RunLoop::main().requestTurnWithin(0);
}

void Window::controllerPresented(Controller* controller)
{
    m_presented.push_back(controller);
    View* v = controller->view();
    v->m_rootWindow = this;
    v->notifyMovedToWindow();
    markSceneChanged();
}

void Window::controllerDismissed(Controller* controller)
{
    std::erase(m_presented, controller);
    if (controller->isViewLoaded()) {
        controller->view()->m_rootWindow = nullptr;
        controller->view()->notifyMovedToWindow();
    }
    markSceneChanged();
}

// The order is a contract: display() hands the list over bottom to top and hitTest() walks it
// backwards. With root R and A then B presented, it is R, A, B, overlay.
std::vector<View*> Window::layers() const
{
    std::vector<View*> list;
    if (m_rootController)
        list.push_back(m_rootController->view());
    for (Controller* c : m_presented)
        list.push_back(c->view());
    list.push_back(m_overlay.get());
    return list;
}

View* Window::hitTest(graphics::Point point)
{
    auto list = layers();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        View* root = *it;
        // toParent() of a root view maps to window coordinates, so its inverse brings the window
        // point into the root's own.
        View* hit = root->hitTest(root->toParent().inverted().apply(point));
        // The overlay itself is only a container: it lets touches through.
        if (hit && hit != m_overlay.get())
            return hit;
    }
    return nullptr;
}

bool Window::sendScrollWheel(graphics::Point point, graphics::Point delta)
{
    foundation::assertMainThread();
    for (View* v = hitTest(point); v; v = v->superview()) {
        auto* scroll = dynamic_cast<ScrollView*>(v);
        // A scroll view with scrolling disabled is passed over in favour of one further out. The
        // first enabled one settles the result, even when its scrollBy() returns false.
        if (scroll && scroll->isScrollEnabled())
            return scroll->scrollBy(delta);
    }
    return false;
}

void Window::sendTouch(TouchPhase phase, graphics::Point point, TouchId id)
{
    foundation::assertMainThread();
    Touch touch{id, phase, point, foundation::RunLoop::main().now()};
    std::shared_ptr<TouchTarget> target;
    if (phase == TouchPhase::Began) {
        // An id that is already down gets its old touch cancelled first, so the old target sees a
        // final phase before its entry is replaced.
        if (m_touches.count(id))
            sendTouch(TouchPhase::Cancelled, m_touches[id]->last.location, id);
        View* hit = hitTest(point);
        if (!hit)
            return;
        target = std::make_shared<TouchTarget>();
        target->view = hit;
        target->viewLife = hit->lifetime();
        // A control keeps its taps from the tap recognisers of the views
        // around it, and a dragging control its drags from their pans.
        auto* control = dynamic_cast<Control*>(hit);
        for (View* v = hit; v; v = v->superview()) {
            for (GestureRecognizer* r : v->gestureRecognizers()) {
                if (!r->isEnabled())
                    continue;
                // For a tap on a button inside a view with a tap recogniser, that outer recogniser
                // is left out, while recognisers on the button itself stay. Outer pans are left
                // out only when the control tracks drags.
                if (control && v != hit
                    && (r->kind() == GestureKind::Tap || (r->kind() == GestureKind::Pan && control->tracksDrags())))
                    continue;
                target->recognizers.emplace_back(r, r->lifetime());
            }
        }
        // Stored before delivery, because a recogniser that recognises during deliver() finds its
        // rivals and the hit view through m_touches.
        m_touches[id] = target;
    } else {
        auto it = m_touches.find(id);
        if (it == m_touches.end())
            return;
        target = it->second;
    }
    target->last = touch;
    deliver(target, touch);
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        // A handler may have ended this touch or begun another with the same id during delivery;
        // the comparison keeps a newer target from being erased.
        auto it = m_touches.find(id);
        if (it != m_touches.end() && it->second == target)
            m_touches.erase(it);
    }
}

void Window::deliver(const std::shared_ptr<TouchTarget>& target, const Touch& touch)
{
    // Recognisers go before the view: if one recognises on this event, viewCancelled is set and
    // the view gets touchCancelled instead of the event.
    auto recognizers = target->recognizers;
    for (auto& [r, life] : recognizers) {
        if (!life.expired())
            r->handleTouch(touch);
    }
    if (!target->viewCancelled && !target->viewLife.expired()) {
        View* v = target->view;
        switch (touch.phase) {
        case TouchPhase::Began: v->touchBegan(touch); break;
        case TouchPhase::Moved: v->touchMoved(touch); break;
        case TouchPhase::Ended: v->touchEnded(touch); break;
        case TouchPhase::Cancelled: v->touchCancelled(touch); break;
        }
    }
    if (touch.phase == TouchPhase::Ended || touch.phase == TouchPhase::Cancelled) {
        // A second pass, so that resetting starts only after the recognisers and the view have had
        // the final event.
        for (auto& [r, life] : recognizers) {
            if (!life.expired())
                r->resetIfDone();
        }
    }
}

void Window::recognizerDidRecognize(GestureRecognizer& recognizer)
{
    auto touches = m_touches;
    for (auto& [id, target] : touches) {
        auto& list = target->recognizers;
        bool watches = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == &recognizer; });
        if (!watches)
            continue;
        auto others = list;
        for (auto& [other, life] : others) {
            if (other == &recognizer || life.expired())
                continue;
            // Recognisers already in one of these end states have nothing left to cancel.
            GestureState s = other->state();
            if (s == GestureState::Failed || s == GestureState::Cancelled || s == GestureState::Ended)
                continue;
            if (!recognizeTogether(recognizer, *other))
                other->cancel();
        }
        if (!target->viewCancelled) {
            // Set before the call, so a handler that re-enters here cannot have the view cancelled
            // twice for one touch.
            target->viewCancelled = true;
            if (!target->viewLife.expired()) {
                Touch cancelled = target->last;
                cancelled.phase = TouchPhase::Cancelled;
                target->view->touchCancelled(cancelled);
            }
        }
    }
}

void Window::cancelAllTouches()
{
    // Each sendTouch() erases its entry from m_touches, so the loop needs a copy. An id that a
    // handler has already finished is ignored there.
    auto touches = m_touches;
    for (auto& [id, target] : touches)
        sendTouch(TouchPhase::Cancelled, target->last.location, id);
}

bool Window::display()
{
    foundation::assertMainThread();
    gl::Device* device = gl::Device::shared();
    if (!device)
        return false;
    if (!m_compositor) {
        m_compositor = Compositor::create(Screen::main().pixelWidth(), Screen::main().pixelHeight(),
                                          Screen::main().scale());
        if (!m_compositor)
            return false;
    }
    // Recorded before rendering: a change made while rendering moves the generation on and so
    // brings another composite.
    m_lastGeneration = sceneGeneration();
    m_needsComposite = false;
    m_compositor->render(layers());
    if (!device->isOffscreen()) {
        m_compositor->blitToDefaultFramebuffer(device->drawableWidth(), device->drawableHeight());
        device->swapBuffers();
    }
    ++m_compositeCount;
    m_lastCompositeRealTime = realTime();
    return true;
}

void Window::displayIfNeeded()
{
    if (!m_visible)
        return;
    bool animating = runningTransitionCount() > 0;
    // Asked for before the early returns below, so a running transition keeps the loop turning
    // even when this turn draws nothing.
    if (animating)
        foundation::RunLoop::main().requestTurnWithin(kFrameInterval);
    if (!animating && !m_needsComposite && m_lastGeneration == sceneGeneration())
        return;
    double since = realTime() - m_lastCompositeRealTime;
    // The interval is about 16.7 ms and the threshold 15 ms, which tolerates a turn that comes
    // slightly early. At 10 ms since the last frame, a turn is requested in about 6.7 ms; at 15.5
    // ms it composites now. A negative last time means no frame yet, so the first is not held
    // back.
    if (m_lastCompositeRealTime >= 0 && since < kFrameInterval * 0.9) {
        foundation::RunLoop::main().requestTurnWithin(kFrameInterval - since);
        return;
    }
    display();
}

std::shared_ptr<graphics::Bitmap> Window::snapshot()
{
    // Composites regardless of visibility or frame pacing when the last image may be stale. The
    // result is null when no compositor could be created.
    if (!m_compositor || m_needsComposite || m_lastGeneration != sceneGeneration() || runningTransitionCount() > 0)
        display();
    return m_compositor ? m_compositor->readPixels() : nullptr;
}

bool Window::writeScreenshot(const std::string& path)
{
    auto pixels = snapshot();
    return pixels && graphics::writePng(*pixels, path);
}

} // namespace ui
