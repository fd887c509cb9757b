#pragma once

// A view the controller keeps for the whole run while attaching and
// detaching it many times (covers, the review container, the panel). While
// attached its parent owns it; while detached this holder does. The raw
// pointer stays valid either way, as long as the view is only detached
// through detach() (a bare removeFromSuperview() would drop it). Main thread.

#include "platform/ui/View.h"

#include <cassert>
#include <memory>

template <class T>
class RetainedView {
public:
    RetainedView() = default;
    explicit RetainedView(std::unique_ptr<T> view) : m_view(view.get()), m_owned(std::move(view)) {}

    T* get() const { return m_view; }
    T* operator->() const { return m_view; }
    explicit operator bool() const { return m_view != nullptr; }
    bool isAttached() const { return m_view && !m_owned; }

    // Puts the view on top of `parent`'s subviews, also when it is attached
    // already (there or elsewhere).
    void attachTo(ui::View& parent)
    {
        assert(m_view);
        if (m_owned)
            parent.addSubview(std::unique_ptr<ui::View>(std::move(m_owned)));
        else
            parent.bringSubviewToFront(m_view);
    }

    // Detaches the view and keeps it; does nothing when it is detached.
    void detach()
    {
        if (!m_view || m_owned)
            return;
        std::unique_ptr<ui::View> detached = m_view->removeFromSuperview();
        m_owned.reset(static_cast<T*>(detached.release()));
    }

private:
    T* m_view = nullptr;
    std::unique_ptr<T> m_owned;
};
