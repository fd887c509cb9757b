#pragma once

// The base of views that report user actions (buttons, sliders): enabled and
// highlighted flags, and actions per event. Actions run last, once the
// control's state is consistent; an action may release the control.

#include "platform/ui/View.h"

#include <functional>
#include <vector>

namespace ui {

enum class ControlEvent { TouchDown, TouchUpInside, TouchUpOutside, ValueChanged };
enum class ControlState { Normal, Highlighted, Disabled, Selected };

class Control : public View {
public:
    using Action = std::function<void(Control&)>;

    explicit Control(Rect frame = {}) : View(frame) {}

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    ControlState state() const;

    void addAction(ControlEvent event, Action action);
    void removeAllActions() { m_actions.clear(); }

    View* hitTest(graphics::Point point) override;

    // A control that follows drags (a slider) keeps them from the pan
    // recognisers of the views around it; taps around any control never
    // take its touches.
    virtual bool tracksDrags() const { return false; }

protected:
    // Runs every action registered for the event. The control may be gone
    // when this returns: callers touch nothing of `this` afterwards.
    void sendActions(ControlEvent event);
    virtual void stateDidChange() { setNeedsDisplay(); }

private:
    bool m_enabled = true;
    bool m_highlighted = false;
    bool m_selected = false;
    std::vector<std::pair<ControlEvent, Action>> m_actions;
};

} // namespace ui
