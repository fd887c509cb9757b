/*
 * Keeps observers in a multimap by name and calls them on the posting thread. The map owns each
 * observer and the subscription holds only a weak pointer. A post copies the matching pointers
 * first, so handlers run without the center's mutex and may add or remove observers.
 */
#include "platform/foundation/NotificationCenter.h"

namespace foundation {

struct NotificationCenter::Observer {
    Handler handler;
    // Held while the handler runs, so removal waits for a running delivery
    // on another thread; recursive so a handler may remove itself.
    std::recursive_mutex running;
    bool alive = true;
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never deleted, so subscriptions that end during program exit still find it.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

Subscription NotificationCenter::addObserver(std::string name, Handler handler)
{
    auto observer = std::make_shared<Observer>();
    observer->handler = std::move(handler);
    std::multimap<std::string, std::shared_ptr<Observer>>::iterator it;
    {
        std::lock_guard lock(m_mutex);
        it = m_observers.emplace(std::move(name), observer);
    }
    std::weak_ptr<Observer> weak = observer;
    return Subscription([this, weak] {
        auto observer = weak.lock();
        if (!observer)
            return;
        {
            // Waits for a delivery in progress; clearing the flag then stops any post that has
            // already copied this observer.
            std::lock_guard running(observer->running);
            observer->alive = false;
        }
        std::lock_guard lock(m_mutex);
        for (auto i = m_observers.begin(); i != m_observers.end(); ++i) {
            // Compared by pointer, since several observers can share one name.
            if (i->second == observer) {
                m_observers.erase(i);
                break;
            }
        }
    });
}

void NotificationCenter::post(std::string name, const void* sender, std::map<std::string, std::any> userInfo)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_mutex);
        auto [begin, end] = m_observers.equal_range(name);
        for (auto it = begin; it != end; ++it)
            targets.push_back(it->second);
    }
    if (targets.empty())
        return;
    Notification notification{std::move(name), sender, std::move(userInfo)};
    for (auto& observer : targets) {
        std::lock_guard running(observer->running);
        // The subscription may have ended after the copy was taken.
        if (observer->alive)
            observer->handler(notification);
    }
}

} // namespace foundation
