#pragma once

// The window that shows the screen: its root controller's view, controllers
// presented over it, and an overlay for alerts, drawn in that order. Touches
// arrive in window coordinates (points): from the native window (mouse and
// touch screen) or, in tests, through sendTouch, and go through the same hit
// testing and gesture machinery either way. Main thread.
//
// The native side is chosen at start-up (Application::run): an SDL window
// when a display is present, otherwise nothing; composited frames then stay
// offscreen and can be read back (snapshot, writeScreenshot).

#include "platform/foundation/Subscription.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Compositor;
class Controller;
class GestureRecognizer;

class Window {
public:
    explicit Window(graphics::Rect frame);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The key window (the last one made key and visible), or nothing.
    static Window* keyWindow();

    graphics::Rect frame() const { return m_frame; }
    graphics::Rect bounds() const { return {0, 0, m_frame.width, m_frame.height}; }

    // The window does not own the controller; its view fills the window.
    void setRootViewController(Controller* controller);
    Controller* rootViewController() const { return m_rootController; }
    // Shows the window and composites on every turn that needs it.
    void makeKeyAndVisible();
    bool isVisible() const { return m_visible; }

    // The overlay above everything (alerts). The window owns it.
    View& overlay() { return *m_overlay; }

    // The views drawn and hit, bottom to top.
    std::vector<View*> layers() const;
    // The topmost view under the point (window coordinates) that takes it.
    View* hitTest(graphics::Point point);

    // One touch event. Several touch ids may be down at once.
    void sendTouch(TouchPhase phase, graphics::Point point, TouchId id = 0);
    // Cancels every touch in progress (the window lost focus).
    void cancelAllTouches();
    // The mouse wheel over a point: the nearest scroll view under it with
    // scrolling enabled moves its content by delta (points, positive down
    // and right). False when nothing scrolled.
    bool sendScrollWheel(graphics::Point point, graphics::Point delta);

    // Whether something changed since the last composite.
    bool needsComposite() const { return m_needsComposite; }
    void setNeedsComposite() { m_needsComposite = true; }
    // Composites now into the offscreen screen image (and shows it in the
    // native window when there is one). False when GL is unavailable.
    bool display();
    // Composites when something changed or a transition runs, at most once
    // per display refresh. Called at the end of every loop turn.
    void displayIfNeeded();
    std::uint64_t compositeCount() const { return m_compositeCount; }

    // The last composited screen, RGBA, top row first, at the screen's scale.
    std::shared_ptr<graphics::Bitmap> snapshot();
    bool writeScreenshot(const std::string& path);

    // Private to the toolkit: the controller presentation stack.
    void controllerPresented(Controller* controller);
    void controllerDismissed(Controller* controller);

private:
    friend void recognizerDidRecognizeInWindows(GestureRecognizer& recognizer);
    struct TouchTarget {
        View* view = nullptr;
        std::weak_ptr<void> viewLife;
        std::vector<std::pair<GestureRecognizer*, std::weak_ptr<void>>> recognizers;
        bool viewCancelled = false;
        Touch last;
    };
    void deliver(const std::shared_ptr<TouchTarget>& target, const Touch& touch);
    void recognizerDidRecognize(GestureRecognizer& recognizer);

    graphics::Rect m_frame;
    Controller* m_rootController = nullptr;
    std::vector<Controller*> m_presented;
    std::unique_ptr<View> m_overlay;
    std::map<TouchId, std::shared_ptr<TouchTarget>> m_touches;
    bool m_visible = false;
    bool m_needsComposite = true;
    std::uint64_t m_lastGeneration = 0;
    double m_lastCompositeRealTime = -1;
    std::uint64_t m_compositeCount = 0;
    std::unique_ptr<Compositor> m_compositor;
    foundation::Subscription m_turnObserver;
};

} // namespace ui
