#pragma once

// A view kept for the whole run while it is attached and detached many times
// (covers, the review container, a panel's parts). While attached its parent
// owns it; while detached this holder does. get() gives the view either way,
// and nothing once it has been destroyed: a bare removeFromSuperview() whose
// result is dropped, or the death of the parent it was attached to, ends it
// instead of leaving a dangling pointer. Main thread.

#include "platform/foundation/Verify.h"
#include "platform/foundation/WeakRef.h"
#include "platform/ui/View.h"

#include <memory>

namespace ui {

template <class T>
class RetainedView {
public:
    RetainedView() = default;
    explicit RetainedView(std::unique_ptr<T> view) : m_owned(std::move(view))
    {
        if (m_owned)
            m_view = foundation::WeakRef<T>(m_owned.get(), m_owned->lifetime());
    }
    RetainedView(RetainedView&&) noexcept = default;
    RetainedView& operator=(RetainedView&&) noexcept = default;

    T* get() const { return m_owned ? m_owned.get() : m_view.lock(); }
    T* operator->() const
    {
        T* view = get();
        TONALIX_VERIFY(view);
        return view;
    }
    explicit operator bool() const { return get() != nullptr; }
    // In a parent's subviews (the parent owns it).
    bool isAttached() const
    {
        T* view = get();
        return !m_owned && view && view->superview();
    }

    // Puts the view on top of `parent`'s subviews, also when it is attached
    // already (there or elsewhere).
    void attachTo(View& parent)
    {
        T* view = get();
        TONALIX_VERIFY(view);
        if (m_owned)
            parent.addSubview(std::move(m_owned));
        else
            parent.bringSubviewToFront(view);
    }

    // Detaches the view and keeps it; nothing happens when it is detached
    // already.
    void detach()
    {
        T* view = get();
        if (!view || m_owned)
            return;
        // Nothing comes back for a view that someone else detached and owns:
        // it stays theirs and this holder keeps watching it.
        std::unique_ptr<View> detached = view->removeFromSuperview();
        if (detached)
            m_owned.reset(static_cast<T*>(detached.release()));
    }

private:
    foundation::WeakRef<T> m_view;
    std::unique_ptr<T> m_owned;
};

} // namespace ui
