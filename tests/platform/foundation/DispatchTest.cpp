/*
 * Exercises serial, global and main queues, the operation queue and detached threads, checking
 * order, thread identity and that blocked work does not hold up other work. Jobs report through
 * promises, atomics or captured locals, which the tests read after waiting for them. Where a job
 * might be starved, the wait is bounded at five seconds so that it shows as a failure and not as a
 * hang. Main queue work sent from another thread needs the test to turn the main run loop.
 */
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using foundation::DispatchQueue;

TEST(Dispatch, SerialQueueRunsInOrderOnItsNamedThread)
{
    auto queue = DispatchQueue::serial("Video Capture Queue");
    EXPECT_EQ(queue->label(), "Video Capture Queue");
    std::vector<int> order;
    std::string name;
    for (int i = 0; i < 100; ++i)
        queue->async([&, i] { order.push_back(i); });
    // Queued behind the hundred jobs, so once it returns they have all run and order can be read
    // without a lock.
    queue->sync([&] {
        name = foundation::thread::currentName();
        EXPECT_TRUE(queue->isCurrent());
    });
    EXPECT_FALSE(queue->isCurrent());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(name, "Video Capture Q");  // the kernel keeps 15 bytes
}

TEST(Dispatch, ABlockedGlobalJobDoesNotStarveOthers)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> second;
    auto& global = DispatchQueue::global(DispatchQueue::Priority::High);
    // The job holds its own copy of the shared future, since it may still be waking up when the
    // test returns.
    global.async([released] { released.wait(); });
    global.async([&] { second.set_value(); });
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Comes after the check, so the first job occupies its worker for the whole wait.
    release.set_value();
}

TEST(Dispatch, JobsHandedToIdleWorkersNeverWaitBehindABlockedOne)
{
    // Workers that have just gone idle are the case that matters: each new
    // job must find a worker of its own, not one already promised to the
    // job before it.
    auto& global = DispatchQueue::global(DispatchQueue::Priority::High);
    for (int round = 0; round < 20; ++round) {
        std::promise<void> warm;
        global.async([&] { warm.set_value(); });
        warm.get_future().wait();
        // The promise is set while the job is still running; the pause lets its worker go idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::promise<void> release;
        auto released = release.get_future().share();
        std::promise<void> second;
        global.async([released] { released.wait(); });
        global.async([&] { second.set_value(); });
        auto status = second.get_future().wait_for(std::chrono::seconds(5));
        // Set before the assertion, which leaves the function when it fails.
        release.set_value();
        ASSERT_EQ(status, std::future_status::ready) << "round " << round;
    }
}

TEST(Dispatch, MainSyncRunsInlineOnTheMainThreadAndWaitsElsewhere)
{
    auto& loop = foundation::RunLoop::main();
    auto& main = DispatchQueue::main();
    bool ran = false;
    // Waiting here for the loop to pick the job up would deadlock, as this thread is the one that
    // turns it.
    main.sync([&] { ran = true; });
    EXPECT_TRUE(ran);

    std::atomic<bool> onMain{false}, returned{false};
    std::thread other([&] {
        main.sync([&] { onMain = foundation::isMainThread(); });
        returned = true;
    });
    // The other thread's sync() needs the loop to turn, so joining first would deadlock. The count
    // of turns bounds the wait.
    for (int i = 0; i < 5000 && !returned; ++i)
        loop.runOnce(0.001);
    other.join();
    EXPECT_TRUE(onMain);
}

TEST(Dispatch, OperationQueueRunsOffTheMainThreadOneAtATime)
{
    (void)foundation::RunLoop::main();
    foundation::OperationQueue queue;
    std::atomic<int> running{0}, maxRunning{0}, count{0};
    std::atomic<bool> onMain{false};
    for (int i = 0; i < 50; ++i) {
        queue.addOperation([&] {
            // Counts the operations inside at this moment, this one included, so an overlap would
            // give 2.
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            if (foundation::isMainThread())
                onMain = true;
            ++count;
            --running;
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(count, 50);
    EXPECT_EQ(maxRunning, 1);
    EXPECT_FALSE(onMain);
}

TEST(Dispatch, DetachedThreadCarriesItsName)
{
    std::promise<std::string> name;
    foundation::thread::detach("photo save", [&] { name.set_value(foundation::thread::currentName()); });
    EXPECT_EQ(name.get_future().get(), "photo save");
}

TEST(Dispatch, ASerialQueueMayBeReleasedByItsOwnTask)
{
    std::promise<void> ranAfter;
    auto queue = DispatchQueue::serial("self release");
    auto* raw = queue.get();
    std::shared_ptr<DispatchQueue> holder = std::move(queue);
    std::promise<void> bothQueued;
    auto queued = bothQueued.get_future();
    // The first task waits until the second is queued. The queue is thus released with work
    // pending, and raw is not used after that point.
    raw->async([&holder, &queued] {
        queued.wait();
        holder.reset();
    });
    raw->async([&ranAfter] { ranAfter.set_value(); });
    bothQueued.set_value();
    EXPECT_EQ(ranAfter.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
