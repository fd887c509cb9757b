/*
 * Exercises the shared notification centre: an observer added under a name is called on the
 * posting thread before post returns, and no longer once its subscription has been reset or
 * destroyed. The tests all use the one default centre, so each posts under names of its own and
 * drops its subscriptions before it ends. Whatever a handler captures must outlive its
 * subscription.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using foundation::Notification;
using foundation::NotificationCenter;

TEST(NotificationCenter, DeliversSynchronouslyByNameWithUserInfo)
{
    auto& center = NotificationCenter::defaultCenter();
    int seen = 0;
    const int* payload = nullptr;
    static const int kSender = 7;
    std::thread::id thread;
    {
        auto subscription = center.addObserver("TestChangedNotification", [&](const Notification& n) {
            ++seen;
            thread = std::this_thread::get_id();
            payload = std::any_cast<const int*>(n.userInfo.at("kTestKey"));
            EXPECT_EQ(n.sender, &kSender);
        });
        // Adds 100 rather than 1, so a post delivered under the wrong name would leave seen at 101
        // and the check for 1 would catch it.
        auto other = center.addObserver("OtherNotification", [&](const Notification&) { seen += 100; });
        center.post("TestChangedNotification", &kSender, {{"kTestKey", &kSender}});
        EXPECT_EQ(seen, 1);  // before post returned
        EXPECT_EQ(payload, &kSender);
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
    // Both subscriptions ended with the block above, so this post has to leave seen unchanged.
    center.post("TestChangedNotification");
    EXPECT_EQ(seen, 1);
}

TEST(NotificationCenter, RemovalRacesWithPostsSafely)
{
    auto& center = NotificationCenter::defaultCenter();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread poster([&] {
        while (!stop)
            center.post("RaceNotification");
    });
    for (int i = 0; i < 200; ++i) {
        auto counter = std::make_unique<int>(0);
        int* p = counter.get();
        auto subscription = center.addObserver("RaceNotification", [p, &calls](const Notification&) {
            ++*p;
            ++calls;
        });
        std::this_thread::yield();
        subscription.reset();
        // After removal the handler never runs again, so freeing what it
        // captured is safe.
        counter.reset();
    }
    stop = true;
    poster.join();
    SUCCEED() << calls.load();
}

TEST(NotificationCenter, AHandlerMayUnsubscribeItself)
{
    auto& center = NotificationCenter::defaultCenter();
    int calls = 0;
    foundation::Subscription subscription;
    // The handler captures the variable by reference, so by the time it runs it can reset the very
    // subscription it was called through.
    subscription = center.addObserver("SelfNotification", [&](const Notification&) {
        ++calls;
        subscription.reset();
    });
    center.post("SelfNotification");
    center.post("SelfNotification");
    EXPECT_EQ(calls, 1);
}
