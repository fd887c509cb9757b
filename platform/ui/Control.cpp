/*
 * Holds three independent flags and a list of actions in the order they were added. A setter calls
 * the stateDidChange hook only on a real change, so setting the same value again triggers no
 * redraw.
 */
#include "platform/ui/Control.h"

namespace ui {

void Control::setEnabled(bool enabled)
{
    if (enabled != m_enabled) {
        m_enabled = enabled;
        stateDidChange();
    }
}

void Control::setHighlighted(bool highlighted)
{
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        stateDidChange();
    }
}

void Control::setSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        stateDidChange();
    }
}

ControlState Control::state() const
{
    // The order of the tests is the precedence: a control that is disabled and selected reports
    // Disabled, and Selected shows again once it is enabled.
    if (!m_enabled)
        return ControlState::Disabled;
    if (m_highlighted)
        return ControlState::Highlighted;
    if (m_selected)
        return ControlState::Selected;
    return ControlState::Normal;
}

void Control::addAction(ControlEvent event, Action action)
{
    if (action)
        m_actions.emplace_back(event, std::move(action));
}

View* Control::hitTest(graphics::Point point) { return View::hitTest(point); }

void Control::sendActions(ControlEvent event)
{
    // Copies: an action may release this control, and with it the list.
    std::vector<Action> actions;
    for (const auto& [e, action] : m_actions) {
        if (e == event)
            actions.push_back(action);
    }
    // Tested before each action, since the previous one may have destroyed the control; the rest
    // are then dropped.
    foundation::WeakRef self(*this);
    for (auto& action : actions) {
        if (self.expired())
            return;
        action(*this);
    }
}

} // namespace ui
