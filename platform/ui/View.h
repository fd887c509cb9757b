#pragma once

// The node of the view tree. A parent owns its subviews; removeFromSuperview
// hands the detached view back to the caller, who keeps it for a later
// addSubview or lets it go. Frames and centres are in the parent's
// coordinates, in points, y down; the transform applies about the centre.
// Main thread only.
//
// Alpha, centre, transform and background colour are animatable: inside a
// transition body (Transition.h) a change takes its new model value at once
// while the screen shows the presentation value moving toward it.

#include "platform/foundation/WeakRef.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Touch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace gl {
class Layer;
}
namespace graphics {
class DrawingContext;
class Image;
}

namespace ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::Rect;
using graphics::Size;

class GestureRecognizer;
class Window;
struct ViewBacking;
struct ViewAnimations;

class View {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // --- Geometry. Setting the frame sets the centre and the bounds size.
    Rect frame() const;
    void setFrame(Rect frame);
    // The origin is where the view's own coordinates start (0, 0 except in
    // a scrolled scroll view); the size is that of the untransformed view.
    Rect bounds() const { return {m_boundsOrigin.x, m_boundsOrigin.y, m_size.width, m_size.height}; }
    void setBounds(Rect bounds);
    graphics::Point center() const { return m_center; }
    void setCenter(graphics::Point center);
    AffineTransform transform() const { return m_transform; }
    void setTransform(AffineTransform transform);
    float contentScaleFactor() const { return m_contentScaleFactor; }
    virtual void setContentScaleFactor(float scale);

    // --- Appearance.
    float alpha() const { return m_alpha; }
    void setAlpha(float alpha);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // Nothing (the default) and clear both draw no background.
    std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<Color> color);
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }

    // --- Interaction and identity.
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }
    bool isMultipleTouchEnabled() const { return m_multipleTouchEnabled; }
    void setMultipleTouchEnabled(bool enabled) { m_multipleTouchEnabled = enabled; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool v) { m_autoresizesSubviews = v; }
    unsigned tag() const { return m_tag; }
    void setTag(unsigned tag) { m_tag = tag; }

    // --- The tree. addSubview puts the view on top of this view's subviews;
    // a view that already has a parent (even this one) is moved there.
    View* addSubview(std::unique_ptr<View> view);
    template <class T>
    T* addSubview(std::unique_ptr<T> view)
    {
        return static_cast<T*>(addSubview(std::unique_ptr<View>(std::move(view))));
    }
    // Moves an attached subview (or a view attached elsewhere) to the top of
    // this view's subviews, keeping it alive.
    void bringSubviewToFront(View* subview);
    // Detaches from the parent and returns ownership; nothing when detached.
    std::unique_ptr<View> removeFromSuperview();
    // A snapshot: safe to iterate while removing.
    std::vector<View*> subviews() const;
    View* superview() const { return m_superview; }
    bool isDescendantOf(const View* ancestor) const;
    // The window whose tree holds this view, or nothing.
    Window* window() const;

    // --- Hit testing: the deepest view under the point (in this view's
    // coordinates) that is shown, has alpha 0.01 or more and takes touches,
    // with every ancestor likewise; nothing otherwise. Subviews are tried
    // top first.
    virtual View* hitTest(graphics::Point point);
    // Whether the point, in this view's coordinates, lies in the bounds.
    virtual bool pointInside(graphics::Point point) const;
    graphics::Point convertPointTo(graphics::Point point, const View* to) const;
    graphics::Point convertPointFrom(graphics::Point point, const View* from) const;
    // To and from window (root) coordinates.
    graphics::Point convertToWindow(graphics::Point point) const;
    graphics::Point convertFromWindow(graphics::Point point) const;

    // --- Gestures: a recogniser sees the touches that hit this view or any
    // of its subviews. The view owns it.
    GestureRecognizer* addGestureRecognizer(std::unique_ptr<GestureRecognizer> recognizer);
    template <class T>
    T* addGestureRecognizer(std::unique_ptr<T> recognizer)
    {
        return static_cast<T*>(addGestureRecognizer(std::unique_ptr<GestureRecognizer>(std::move(recognizer))));
    }
    std::unique_ptr<GestureRecognizer> removeGestureRecognizer(GestureRecognizer* recognizer);
    std::vector<GestureRecognizer*> gestureRecognizers() const;

    // --- Touches on the hit view, in window coordinates. The base does
    // nothing and keeps the touch (a plain view blocks what lies below).
    virtual void touchBegan(const Touch&) {}
    virtual void touchMoved(const Touch&) {}
    virtual void touchEnded(const Touch&) {}
    virtual void touchCancelled(const Touch&) {}

    // --- Content. Views that draw (labels, buttons) override draw() and call
    // setNeedsDisplay() when what they draw changes; the compositor then draws
    // them again into a bitmap of bounds x content scale.
    virtual bool drawsContent() const { return false; }
    virtual void draw(graphics::DrawingContext& context, Rect rect);
    void setNeedsDisplay();
    bool needsDisplay() const { return m_needsDisplay; }
    // An image shown filling the bounds, turned by its orientation (image
    // views); nothing by default.
    virtual const graphics::Image* contentImage() const { return nullptr; }
    // The GL layer whose presented frame is this view's content.
    virtual gl::Layer* glLayer() { return nullptr; }

    // --- What the screen shows now: the model value, or where a running
    // transition has it.
    float presentationAlpha() const;
    graphics::Point presentationCenter() const;
    AffineTransform presentationTransform() const;
    std::optional<Color> presentationBackgroundColor() const;
    bool isAnimating() const;

    // Liveness for code that must not touch a view released during a
    // callback: `foundation::WeakRef(*view)` expires when the view dies.
    const foundation::Lifetime& lifetime() const { return m_lifetime; }

    // Compositor storage (textures); opaque to everyone else.
    ViewBacking* backing() const { return m_backing.get(); }
    void setBacking(std::unique_ptr<ViewBacking> backing);

    // The transform from this view's coordinates to its parent's (to the
    // window's for a root), from model or presentation values.
    AffineTransform toParent() const;
    AffineTransform presentationToParent() const;

protected:
    // Something that changes what the screen shows (not only content).
    void setNeedsComposite() const;
    virtual void didMoveToWindow() {}
    virtual void boundsDidChange() {}

private:
    friend class Window;
    friend class Compositor;
    void detachChild(View* child, std::unique_ptr<View>& out);
    void notifyMovedToWindow();

    Size m_size;
    graphics::Point m_boundsOrigin;
    graphics::Point m_center;
    AffineTransform m_transform;
    float m_alpha = 1;
    bool m_hidden = false;
    std::optional<Color> m_backgroundColor;
    bool m_clipsToBounds = false;
    bool m_opaque = false;
    bool m_userInteractionEnabled = true;
    bool m_multipleTouchEnabled = false;
    bool m_autoresizesSubviews = true;
    unsigned m_tag = 0;
    float m_contentScaleFactor = 1;
    bool m_needsDisplay = true;

    View* m_superview = nullptr;
    Window* m_rootWindow = nullptr;
    std::vector<std::unique_ptr<View>> m_subviews;
    std::vector<std::unique_ptr<GestureRecognizer>> m_recognizers;
    foundation::Lifetime m_lifetime;
    std::unique_ptr<ViewBacking> m_backing;
    // Running animations of the animatable properties (Transition.cpp).
    std::unique_ptr<ViewAnimations> m_animations;
};

// Grows whenever anything the screen shows changes; the window composites
// when it has moved. Main thread.
std::uint64_t sceneGeneration();
void markSceneChanged();
// Grows with the scene, except when a GL layer has only presented a new
// frame: while it stands still, every view but the GL layers' pictures
// looks as it did. Main thread.
std::uint64_t viewsGeneration();
void markLayerPresented();

} // namespace ui
