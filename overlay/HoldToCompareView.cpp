/*
 * Turns a press that lasts long enough into a report of true and its end into a report of false.
 * touchBegan schedules a delayed check on the main run loop, and both ways a touch can finish go
 * through release. A change of m_press voids a pending check, and m_isHeld lets release report
 * only after a hold has begun.
 */
#include "overlay/HoldToCompareView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/WeakRef.h"

HoldToCompareView::HoldToCompareView(ui::Rect frame) : ui::View(frame) {}

void HoldToCompareView::touchBegan(const ui::Touch& touch)
{
    const std::uint64_t press = ++m_press;
    if (m_activeArea && !m_activeArea->contains(convertFromWindow(touch.location)))
        return;
    foundation::RunLoop::main().performAfterDelay(kLongPressDuration,
                                                  [self = foundation::WeakRef(this, lifetime()), press] {
                                                      // With two quick taps the first check carries press
                                                      // 1, but release and the second touch have already
                                                      // raised m_press to 3, so it returns.
                                                      HoldToCompareView* view = self.lock();
                                                      if (!view || view->m_press != press || view->m_isHeld)
                                                          return;
                                                      view->m_isHeld = true;
                                                      if (view->m_held)
                                                          view->m_held(true);
                                                  });
}

void HoldToCompareView::touchEnded(const ui::Touch&) { release(); }

void HoldToCompareView::touchCancelled(const ui::Touch&) { release(); }

void HoldToCompareView::release()
{
    // A press that ends before it was long enough never tells.
    ++m_press;
    if (!m_isHeld)
        return;
    m_isHeld = false;
    if (m_held)
        m_held(false);
}
