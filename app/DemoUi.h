#pragma once

// tonalix --demo-ui: a screen with one of each toolkit control (a button, a
// slider, a tab bar, an activity indicator, a transition) to try the toolkit
// by hand or to look at in a screenshot.

#include "platform/ui/Application.h"

#include <memory>

namespace app {

std::unique_ptr<ui::ApplicationDelegate> makeDemoUiDelegate();

} // namespace app
