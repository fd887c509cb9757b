#pragma once

// Gesture recognisers: attached to a view, they watch the touches that hit
// that view or its subviews and report a gesture through their action. The
// window feeds them; a recogniser that recognises cancels the touch for the
// hit view. Main thread.

#include "platform/foundation/WeakRef.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class View;
class GestureRecognizer;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
enum class GestureKind { Tap, Pan, LongPress };

class GestureRecognizerDelegate {
public:
    // Asked when both recognisers could take the same touches; true lets
    // them recognise together.
    virtual bool shouldRecognizeSimultaneously(GestureRecognizer& recognizer, GestureRecognizer& other) = 0;

protected:
    ~GestureRecognizerDelegate() = default;
};

class GestureRecognizer {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action);
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    virtual GestureKind kind() const = 0;
    GestureState state() const { return m_state; }
    View* view() const { return m_view; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void setDelegate(GestureRecognizerDelegate* delegate) { m_delegate = delegate; }
    GestureRecognizerDelegate* delegate() const { return m_delegate; }

    // This recogniser may recognise only once `other` has failed; when
    // `other` recognises, this one fails.
    void requireToFail(GestureRecognizer& other);

    // The first touch's current point in the view's coordinates (window
    // coordinates when view is null).
    graphics::Point location(const View* inView) const;
    std::size_t numberOfTouches() const { return m_touches.size(); }

    const foundation::Lifetime& lifetime() const { return m_lifetime; }

    // --- Window side. Touches are in window coordinates.
    void handleTouch(const Touch& touch);
    // Back to Possible once every touch it watched has ended.
    void resetIfDone();
    bool isWatching(TouchId id) const;
    // Whether the recogniser has taken its touches (began or recognised).
    bool hasRecognized() const { return m_recognized; }
    // Cancels a running gesture or fails a possible one (another recogniser
    // won, or the touch was taken away).
    void cancel();

protected:
    virtual void touchBegan(const Touch&) {}
    virtual void touchMoved(const Touch&) {}
    virtual void touchEnded(const Touch&) {}
    virtual void touchCancelled(const Touch&) { setState(GestureState::Failed); }
    virtual void didReset() {}
    // Moves to the state and fires the action for Began, Changed, Ended,
    // Cancelled (a discrete recogniser sets Ended on recognition). Entering
    // Began or Ended from Possible asks the window to resolve competing
    // recognisers first; a recogniser that must wait for another to fail
    // holds its recognition until then.
    void setState(GestureState state);
    const std::vector<Touch>& touches() const { return m_touches; }
    graphics::Point pointIn(const View* inView, graphics::Point windowPoint) const;

private:
    friend class View;
    friend class Window;
    void fire();
    void otherDidFail(GestureRecognizer* other);
    void otherDidRecognize(GestureRecognizer* other);
    bool waitsForFailure() const;

    Action m_action;
    GestureState m_state = GestureState::Possible;
    View* m_view = nullptr;
    bool m_enabled = true;
    bool m_recognized = false;
    bool m_pendingRecognition = false;
    GestureRecognizerDelegate* m_delegate = nullptr;
    std::vector<foundation::WeakRef<GestureRecognizer>> m_requiredToFail;
    std::vector<foundation::WeakRef<GestureRecognizer>> m_dependents;
    std::vector<Touch> m_touches;
    graphics::Point m_lastLocation;
    foundation::Lifetime m_lifetime;
};

} // namespace ui
