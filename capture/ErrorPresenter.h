#pragma once

// Shows an error to the user in an alert with a single button. The capture
// engine reports the platform's errors through it; the screen plugs in the
// toolkit's alert. Main thread.

#include <string>

class ErrorPresenter {
public:
    virtual void presentError(const std::string& title, const std::string& message,
                              const std::string& buttonTitle) = 0;

protected:
    ~ErrorPresenter() = default;
};
