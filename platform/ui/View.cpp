/*
 * Keeps a tree in which a parent owns its subviews, and works out where a view lies, what it shows
 * at this moment and which view a point hits. Setters store the new value at once; inside a
 * transition body the animatable ones also record a track from what is shown now, and the
 * presentation getters blend from there to the stored value when asked. Frames, point conversion
 * and hit testing use the stored values, so they are already at the end of a running transition.
 * Changes to the picture raise the generation counters.
 */
#include "platform/ui/View.h"

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewInternals.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace ui {

namespace {

// A view change raises both counters and a presented layer only the first, so an unchanged views
// generation tells that no view has been marked as changed.
std::uint64_t g_sceneGeneration = 1;
std::uint64_t g_viewsGeneration = 1;

float lerp(float a, float b, double t) { return float(a + (b - a) * t); }
graphics::Point lerp(graphics::Point a, graphics::Point b, double t) { return {lerp(a.x, b.x, t), lerp(a.y, b.y, t)}; }
// Blends entry by entry, not by angle: from the identity to a half turn, a and d run from 1 to -1
// and are both 0 midway, so the view shrinks to nothing and grows back turned.
AffineTransform lerp(const AffineTransform& a, const AffineTransform& b, double t)
{
    return {lerp(a.a, b.a, t), lerp(a.b, b.b, t), lerp(a.c, b.c, t),
            lerp(a.d, b.d, t), lerp(a.tx, b.tx, t), lerp(a.ty, b.ty, t)};
}
Color lerp(const Color& a, const Color& b, double t)
{
    return {lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t), lerp(a.alpha, b.alpha, t)};
}

// The presentation of a property: the model value, or where its track has it.
template <class T>
T present(const std::optional<PropertyTrack<T>>& track, const T& model)
{
    // A track holds only where the motion began; its end is the model value read now. A finished
    // track counts as none, so nobody has to clear it.
    if (!track)
        return model;
    double t = animation::progress(track->start, track->duration);
    if (t >= 1)
        return model;
    return lerp(track->from, model, t);
}

template <class T>
bool running(const std::optional<PropertyTrack<T>>& track)
{
    return track && animation::progress(track->start, track->duration) < 1;
}

} // namespace

std::uint64_t sceneGeneration() { return g_sceneGeneration; }
std::uint64_t viewsGeneration() { return g_viewsGeneration; }
void markSceneChanged()
{
    ++g_sceneGeneration;
    ++g_viewsGeneration;
}
void markLayerPresented() { ++g_sceneGeneration; }

// Straight to the values: a view made inside a transition body starts where
// it is made, not moving in from the origin.
View::View(Rect frame) : m_size(frame.size()), m_center(frame.center()) { markSceneChanged(); }

View::~View()
{
    // Children first, top down, so none outlives the tree it belonged to.
    while (!m_subviews.empty()) {
        // The back pointer goes first, so the child's destructor does not see a parent that is
        // being torn down.
        m_subviews.back()->m_superview = nullptr;
        m_subviews.pop_back();
    }
    m_recognizers.clear();
    markSceneChanged();
}

// A 100 x 50 view centred on (200, 100) gives (150, 75, 100, 50); turned by a quarter it gives
// (175, 50, 50, 100).
Rect View::frame() const
{
    float w = m_size.width, h = m_size.height;
    if (m_transform.isIdentity())
        return {m_center.x - w / 2, m_center.y - h / 2, w, h};
    // The bounding box of the transformed bounds.
    graphics::Point corners[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (auto c : corners) {
        auto p = m_transform.apply(c);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {m_center.x + minX, m_center.y + minY, maxX - minX, maxY - minY};
}

// The size is that of the untransformed view, whatever transform is set. It changes at once even
// in a transition body; only the centre moves gradually, through setCenter().
void View::setFrame(Rect frame)
{
    bool resized = frame.size() != m_size;
    m_size = frame.size();
    setCenter(frame.center());
    if (resized) {
        m_needsDisplay = true;
        // Called once size and centre are both in place, so an override sees the final geometry.
        boundsDidChange();
        markSceneChanged();
    }
}

// The centre stays put, so a view widened from 100 to 140 grows by 20 on both sides. A new origin
// shifts the subviews without asking for the content to be drawn again.
void View::setBounds(Rect bounds)
{
    bool resized = bounds.size() != m_size;
    m_boundsOrigin = bounds.origin();
    m_size = bounds.size();
    if (resized) {
        m_needsDisplay = true;
        boundsDidChange();
    }
    markSceneChanged();
}

void View::setCenter(graphics::Point center)
{
    // Outside a body, or when the value is the one already stored, a running track is dropped and
    // the view stands at its value at once.
    if (animation::isCapturing() && center != m_center) {
        if (!m_animations)
            m_animations = std::make_unique<ViewAnimations>();
        // Must be read before m_center is overwritten. A view halfway from x = 0 to x = 100 that
        // is sent back starts from 50 and does not jump.
        m_animations->center = PropertyTrack<graphics::Point>{presentationCenter(), animation::captureStart(),
                                                              animation::captureDuration()};
    } else if (m_animations) {
        m_animations->center.reset();
    }
    m_center = center;
    markSceneChanged();
}

void View::setTransform(AffineTransform transform)
{
    if (animation::isCapturing() && transform != m_transform) {
        if (!m_animations)
            m_animations = std::make_unique<ViewAnimations>();
        // Read before m_transform changes, for the same reason as in setCenter().
        m_animations->transform = PropertyTrack<AffineTransform>{presentationTransform(), animation::captureStart(),
                                                                 animation::captureDuration()};
    } else if (m_animations) {
        m_animations->transform.reset();
    }
    m_transform = transform;
    markSceneChanged();
}

void View::setAlpha(float alpha)
{
    // Clamped before the comparison, so 1.5 on an opaque view is no change and starts no track.
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    if (animation::isCapturing() && alpha != m_alpha) {
        if (!m_animations)
            m_animations = std::make_unique<ViewAnimations>();
        m_animations->alpha = PropertyTrack<float>{presentationAlpha(), animation::captureStart(),
                                                   animation::captureDuration()};
    } else if (m_animations) {
        m_animations->alpha.reset();
    }
    m_alpha = alpha;
    markSceneChanged();
}

void View::setBackgroundColor(std::optional<Color> color)
{
    if (animation::isCapturing() && color != m_backgroundColor) {
        if (!m_animations)
            m_animations = std::make_unique<ViewAnimations>();
        // A track needs a colour at both ends, so a missing one counts as clear and the background
        // fades in or out.
        m_animations->backgroundColor = PropertyTrack<Color>{
            presentationBackgroundColor().value_or(Color::clear()), animation::captureStart(),
            animation::captureDuration()};
    } else if (m_animations) {
        m_animations->backgroundColor.reset();
    }
    m_backgroundColor = color;
    markSceneChanged();
}

void View::setContentScaleFactor(float scale)
{
    // Zero, negative and NaN scales are ignored. A new scale needs the content drawn again, not
    // just composed again.
    if (scale > 0 && scale != m_contentScaleFactor) {
        m_contentScaleFactor = scale;
        m_needsDisplay = true;
        markSceneChanged();
    }
}

void View::setHidden(bool hidden)
{
    if (hidden != m_hidden) {
        m_hidden = hidden;
        markSceneChanged();
    }
}

void View::setClipsToBounds(bool clips)
{
    m_clipsToBounds = clips;
    markSceneChanged();
}

float View::presentationAlpha() const
{
    return m_animations ? present(m_animations->alpha, m_alpha) : m_alpha;
}

graphics::Point View::presentationCenter() const
{
    return m_animations ? present(m_animations->center, m_center) : m_center;
}

AffineTransform View::presentationTransform() const
{
    return m_animations ? present(m_animations->transform, m_transform) : m_transform;
}

std::optional<Color> View::presentationBackgroundColor() const
{
    // Outside a running fade the stored optional is returned as it is, so "no colour" comes back
    // as nothing and not as clear.
    if (!m_animations || !running(m_animations->backgroundColor))
        return m_backgroundColor;
    return present(m_animations->backgroundColor, m_backgroundColor.value_or(Color::clear()));
}

bool View::isAnimating() const
{
    return m_animations && (running(m_animations->alpha) || running(m_animations->center)
                            || running(m_animations->transform) || running(m_animations->backgroundColor));
}

// --- The tree.

View* View::addSubview(std::unique_ptr<View> view)
{
    // Where asserts are compiled out, the checks below handle the same cases.
    assert(view && view.get() != this && !isDescendantOf(view.get()));
    if (!view)
        return nullptr;
    View* raw = view.get();
    if (raw == this || isDescendantOf(raw)) {
        // A view cannot hold itself or an ancestor. Whoever owns it keeps it:
        // deleting it here would pull the tree down under the caller.
        (void)view.release();
        return nullptr;
    }
    if (raw->m_superview) {
        // Its parent owns it already, so the pointer handed in is a second
        // owner that must not delete it; the view moves to the top here.
        assert(false && "addSubview of a view that is owned by another parent");
        (void)view.release();
        // A view under another parent is detached there and comes back through addSubview()
        // without a superview, so this branch is not entered a second time.
        bringSubviewToFront(raw);
        return raw;
    }
    // Linked before the notification, so window() already leads to the new root when
    // didMoveToWindow() runs.
    raw->m_superview = this;
    m_subviews.push_back(std::move(view));
    raw->notifyMovedToWindow();
    markSceneChanged();
    return raw;
}

void View::bringSubviewToFront(View* subview)
{
    if (!subview)
        return;
    if (subview->m_superview == this) {
        auto it = std::find_if(m_subviews.begin(), m_subviews.end(),
                               [subview](const auto& v) { return v.get() == subview; });
        // Ownership is moved out before the erase, which would otherwise destroy the view. It
        // stays in the same window, so nobody is notified.
        std::unique_ptr<View> owned = std::move(*it);
        m_subviews.erase(it);
        m_subviews.push_back(std::move(owned));
        markSceneChanged();
        return;
    }
    // A view without a superview is left alone: its owner is elsewhere, and a raw pointer cannot
    // hand over ownership.
    if (subview->m_superview)
        addSubview(subview->removeFromSuperview());
}

void View::detachChild(View* child, std::unique_ptr<View>& out)
{
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [child](const auto& v) { return v.get() == child; });
    if (it == m_subviews.end())
        return;
    out = std::move(*it);
    m_subviews.erase(it);
    out->m_superview = nullptr;
}

std::unique_ptr<View> View::removeFromSuperview()
{
    std::unique_ptr<View> self;
    // Without a parent there is no ownership to give back, so the result is empty and the present
    // holder keeps the view.
    if (!m_superview)
        return self;
    m_superview->detachChild(this, self);
    // Runs after the link is cut, so window() no longer looks through the old parent; `self` keeps
    // the view alive meanwhile.
    notifyMovedToWindow();
    markSceneChanged();
    return self;
}

// A copy in back-to-front order, so the caller may change the tree while walking it. The pointers
// do not keep the views alive.
std::vector<View*> View::subviews() const
{
    std::vector<View*> list;
    list.reserve(m_subviews.size());
    for (const auto& v : m_subviews)
        list.push_back(v.get());
    return list;
}

// A view counts as its own descendant, which the cycle check in addSubview() allows for.
bool View::isDescendantOf(const View* ancestor) const
{
    for (const View* v = this; v; v = v->m_superview) {
        if (v == ancestor)
            return true;
    }
    return false;
}

// Only the root's window pointer counts, so moving a subtree needs no update in the views below.
Window* View::window() const
{
    const View* v = this;
    while (v->m_superview)
        v = v->m_superview;
    return v->m_rootWindow;
}

void View::notifyMovedToWindow()
{
    didMoveToWindow();
    // This walks the live list, so a child's didMoveToWindow() must not add or remove its
    // siblings.
    for (const auto& child : m_subviews)
        child->notifyMovedToWindow();
}

// --- Geometry between views.

AffineTransform View::toParent() const
{
    // local -> centred on the bounds' centre -> transformed -> moved to the centre.
    float bx = m_boundsOrigin.x + m_size.width / 2, by = m_boundsOrigin.y + m_size.height / 2;
    // The last factor applies first. For a 100 x 40 view centred on (70, 50), the local point (0,
    // 0) becomes (-50, -20) and then (20, 30). With a bounds origin of (0, 10) it lands on (20,
    // 20), which is how content scrolls.
    return AffineTransform::makeTranslation(m_center.x, m_center.y)
        .after(m_transform)
        .after(AffineTransform::makeTranslation(-bx, -by));
}

AffineTransform View::presentationToParent() const
{
    float bx = m_boundsOrigin.x + m_size.width / 2, by = m_boundsOrigin.y + m_size.height / 2;
    auto c = presentationCenter();
    return AffineTransform::makeTranslation(c.x, c.y)
        .after(presentationTransform())
        .after(AffineTransform::makeTranslation(-bx, -by));
}

graphics::Point View::convertToWindow(graphics::Point point) const
{
    for (const View* v = this; v; v = v->m_superview)
        point = v->toParent().apply(point);
    return point;
}

graphics::Point View::convertFromWindow(graphics::Point point) const
{
    // Collect the chain root first, then undo each step downward.
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->m_superview)
        chain.push_back(v);
    // The root's step was applied last on the way up, so it is undone first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        point = (*it)->toParent().inverted().apply(point);
    return point;
}

// Goes through window coordinates, so neither view need contain the other; a null view stands for
// the window itself.
graphics::Point View::convertPointTo(graphics::Point point, const View* to) const
{
    auto w = convertToWindow(point);
    return to ? to->convertFromWindow(w) : w;
}

graphics::Point View::convertPointFrom(graphics::Point point, const View* from) const
{
    auto w = from ? from->convertToWindow(point) : point;
    return convertFromWindow(w);
}

bool View::pointInside(graphics::Point point) const { return bounds().contains(point); }

View* View::hitTest(graphics::Point point)
{
    // A view that fails here takes its whole subtree with it, including subviews that reach
    // outside its bounds, even when it does not clip.
    if (m_hidden || m_alpha < 0.01f || !m_userInteractionEnabled || !pointInside(point))
        return nullptr;
    // Later subviews lie on top, so they are asked first; the view itself answers only when none
    // of them does.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        View* child = it->get();
        auto local = child->toParent().inverted().apply(point);
        if (View* hit = child->hitTest(local))
            return hit;
    }
    return this;
}

// --- Gestures.

GestureRecognizer* View::addGestureRecognizer(std::unique_ptr<GestureRecognizer> recognizer)
{
    if (!recognizer)
        return nullptr;
    GestureRecognizer* raw = recognizer.get();
    raw->m_view = this;
    m_recognizers.push_back(std::move(recognizer));
    return raw;
}

std::unique_ptr<GestureRecognizer> View::removeGestureRecognizer(GestureRecognizer* recognizer)
{
    auto it = std::find_if(m_recognizers.begin(), m_recognizers.end(),
                           [recognizer](const auto& r) { return r.get() == recognizer; });
    if (it == m_recognizers.end())
        return nullptr;
    std::unique_ptr<GestureRecognizer> out = std::move(*it);
    m_recognizers.erase(it);
    // Cancelled while m_view is still set; the link is cut only afterwards.
    out->cancel();
    out->m_view = nullptr;
    return out;
}

std::vector<GestureRecognizer*> View::gestureRecognizers() const
{
    std::vector<GestureRecognizer*> list;
    for (const auto& r : m_recognizers)
        list.push_back(r.get());
    return list;
}

// --- Content.

void View::draw(graphics::DrawingContext&, Rect) {}

void View::setNeedsDisplay()
{
    m_needsDisplay = true;
    markSceneChanged();
}

// Asks for a new composition only: the content is not marked for drawing again, as
// setNeedsDisplay() does.
void View::setNeedsComposite() const { markSceneChanged(); }

// The former backing is destroyed here, and the scene is not marked as changed.
void View::setBacking(std::unique_ptr<ViewBacking> backing) { m_backing = std::move(backing); }

} // namespace ui
