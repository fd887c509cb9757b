#pragma once

// An RAII handle for a registration (an observer, a turn hook): destroying or
// resetting it undoes the registration. Move-only.

#include <functional>
#include <utility>

namespace foundation {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }
    explicit operator bool() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

} // namespace foundation
