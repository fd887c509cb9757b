#pragma once

// A modal message with one button. show() returns at once and puts the
// alert above everything in the key window; the button closes it. The
// object may be dropped after show(): the window keeps the alert's views.

#include "platform/ui/View.h"

#include <functional>
#include <string>

namespace ui {

class Alert {
public:
    Alert(std::string title, std::string message, std::string cancelButtonTitle = "OK");

    // Called on the main thread after the button closed the alert.
    void onDismiss(std::function<void()> handler) { m_onDismiss = std::move(handler); }
    // Without a key window the alert is logged instead.
    void show();

    const std::string& title() const { return m_title; }
    const std::string& message() const { return m_message; }

    // The tag of the alert's root view in the window's overlay, and of its
    // button.
    static constexpr unsigned kAlertViewTag = 0xA1E27;
    static constexpr unsigned kButtonTag = 0xA1E28;

private:
    std::string m_title;
    std::string m_message;
    std::string m_cancelTitle;
    std::function<void()> m_onDismiss;
};

} // namespace ui
