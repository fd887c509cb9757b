#pragma once

// What the app-level tests share on top of tests/screen/LiveAppSupport.h:
// a delegate with a chosen hardware model and no system location service,
// and a launch as the platform does it.

#include "app/AppDelegate.h"
#include "platform/sensors/NoLocationSource.h"
#include "platform/ui/Application.h"
#include "tests/screen/LiveAppSupport.h"

#include <memory>
#include <string>

namespace testsupport {

class TestAppDelegate : public AppDelegate {
public:
    explicit TestAppDelegate(std::string model = "Test Machine") : m_model(std::move(model)) {}
    std::string platform() const override { return m_model; }

protected:
    std::unique_ptr<sensors::LocationManager> makeLocationManager() override
    {
        return std::make_unique<sensors::LocationManager>(std::make_unique<sensors::NoLocationSource>());
    }

private:
    std::string m_model;
};

// Launch as the platform does it: finished launching, then active.
inline void launch(AppDelegate& delegate)
{
    auto& application = ui::Application::shared();
    application.setDelegate(&delegate);
    application.setState(ui::ApplicationState::Inactive);
    delegate.didFinishLaunching();
    application.setState(ui::ApplicationState::Active);
    delegate.didBecomeActive();
}

} // namespace testsupport
