/*
 * Checks that a post runs matching handlers on the posting thread before it returns, and that
 * ending a subscription ends delivery. The tests share the default center, so they use separate
 * notification names and end their subscriptions before the locals their handlers refer to are
 * gone. The race test posts from a second thread while the main one keeps subscribing and
 * unsubscribing.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
        // Adds 100 so that a wrongly routed post shows as 101 instead of 1.
        auto other = center.addObserver("OtherNotification", [&](const Notification&) { seen += 100; });
        center.post("TestChangedNotification", &kSender, {{"kTestKey", &kSender}});
        EXPECT_EQ(seen, 1);  // before post returned
        EXPECT_EQ(payload, &kSender);
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
    // The subscriptions ended with the block above, so this post must reach no handler.
    center.post("TestChangedNotification");
    EXPECT_EQ(seen, 1);
}

TEST(NotificationCenter, RemovalRacesWithPostsSafely)
{
    auto& center = NotificationCenter::defaultCenter();
    std::atomic<bool> stop{false};
    std::atomic<long> posts{0};
    std::thread poster([&] {
        while (!stop) {
            center.post("RaceNotification");
            ++posts;
        }
    });
    // What one observer's handler sees; kept alive past the removal, so a
    // late call is counted rather than undefined.
    struct Calls {
        std::atomic<int> running{0}, done{0}, afterRemoval{0};
        std::atomic<bool> removed{false};
    };
    // Gives up after 20 seconds instead of hanging, and returns a last check of the condition.
    auto waitFor = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return condition();
    };
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        auto calls = std::make_shared<Calls>();
        auto subscription = center.addObserver("RaceNotification", [calls](const Notification&) {
            ++calls->running;
            if (calls->removed)
                ++calls->afterRemoval;
            // Stretches the call so that removal is more likely to overlap it.
            std::this_thread::yield();
            --calls->running;
            ++calls->done;
        });
        ASSERT_TRUE(waitFor([&] { return calls->done > 0; })) << "the handler is called while posts race";
        subscription.reset();
        // Once removal returns no call is under way and none comes later,
        // so freeing what the handler captured is safe.
        calls->removed = true;
        EXPECT_EQ(calls->running, 0);
        const long posted = posts;
        // One post may already be under way when the count is read. From 10 this waits for 13, so
        // at least two posts began after the removal.
        ASSERT_TRUE(waitFor([&] { return posts > posted + 2; }));
        EXPECT_EQ(calls->afterRemoval, 0);
    }
    stop = true;
    poster.join();
}

TEST(NotificationCenter, AHandlerMayUnsubscribeItself)
{
    auto& center = NotificationCenter::defaultCenter();
    int calls = 0;
    // Declared before the handler is added so that the handler can reset it by reference.
    foundation::Subscription subscription;
    subscription = center.addObserver("SelfNotification", [&](const Notification&) {
        ++calls;
        // Removal normally waits for running calls, but here it must not wait for the very call it
        // is made from.
        subscription.reset();
    });
    center.post("SelfNotification");
    center.post("SelfNotification");
    EXPECT_EQ(calls, 1);
}
