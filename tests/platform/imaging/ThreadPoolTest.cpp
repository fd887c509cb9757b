// The render pool: every index of every job runs exactly once, jobs that
// follow each other at once are never mixed up (a worker late for one job
// must not run an index of the next), a second caller runs its own job, and
// the process can exit at any moment.

#include "platform/imaging/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace imaging {
namespace {

TEST(ThreadPool, BackToBackJobsRunEachIndexOnceAndOnlyTheirOwn)
{
    auto& pool = ThreadPool::shared();
    std::atomic<int> current{-1}, foreign{0};
    // Sizes that change from job to job, so an index claimed against the
    // wrong job would fall outside its range or run while another is current.
    for (int job = 0; job < 3000; ++job) {
        const int count = 1 + (job * 7) % 61;
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        current.store(job);
        pool.parallelFor(count, [&, job, count](int index) {
            if (current.load() != job || index < 0 || index >= count)
                foreign.fetch_add(1);
            else
                runs[std::size_t(index)].fetch_add(1);
        });
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(runs[std::size_t(i)].load(), 1) << "job " << job << " index " << i;
    }
    current.store(-1);
    EXPECT_EQ(foreign.load(), 0);
}

TEST(ThreadPool, ConcurrentCallersBothComplete)
{
    auto& pool = ThreadPool::shared();
    std::atomic<long> total{0};
    auto caller = [&] {
        for (int job = 0; job < 500; ++job)
            pool.parallelFor(40, [&](int index) { total.fetch_add(index); });
    };
    std::thread other(caller);
    caller();
    other.join();
    EXPECT_EQ(total.load(), 2L * 500 * (39 * 40 / 2));
}

// The pool's workers may not have started yet when the process exits right
// after the pool's first use; the exit must not wait for them forever.
TEST(ThreadPoolDeathTest, ProcessExitsRightAfterTheFirstJob)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> sum{0};
            ThreadPool::shared().parallelFor(2, [&](int index) { sum += index; });
            std::exit(sum.load() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace imaging
