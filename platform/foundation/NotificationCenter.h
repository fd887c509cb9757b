#pragma once

// Process-wide notifications by name. A post runs every observer of that name
// synchronously on the posting thread before it returns. Add, remove and post
// are safe against each other across threads, and once an observer's
// subscription is gone its handler never runs again.

#include "platform/foundation/Subscription.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

struct Notification {
    std::string name;
    const void* sender = nullptr;
    std::map<std::string, std::any> userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Observes one name from any sender until the subscription is destroyed.
    [[nodiscard]] Subscription addObserver(std::string name, Handler handler);
    void post(std::string name, const void* sender = nullptr, std::map<std::string, std::any> userInfo = {});

private:
    struct Observer;
    std::mutex m_mutex;
    std::multimap<std::string, std::shared_ptr<Observer>> m_observers;
};

} // namespace foundation
