#include "platform/ui/Application.h"

namespace ui {

Application& Application::shared()
{
    static Application* application = new Application();
    return *application;
}

} // namespace ui
