#pragma once

// The persistent worker threads of the hardware renderer: one per core but
// the caller's, started on first use and kept for the life of the process,
// so rendering a frame starts no thread and allocates nothing. One job runs
// at a time; a caller that finds the pool busy runs its job on its own
// thread instead of waiting.
//
// A frame's job is short (well under a millisecond on many cores), so the
// hand-off is built for latency: workers spin a little while after a job
// before they sleep, and a job is over as soon as its last index is done.
// A worker that wakes too late for a job finds nothing to claim and never
// touches it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {

class ThreadPool {
public:
    static ThreadPool& shared();

    // Threads taking part in a job: the workers plus the caller.
    int concurrency() const { return int(m_workers.size()) + 1; }

    // Calls fn(index) for every index in [0, count), spread over the pool
    // and the calling thread; returns when all calls are done.
    template <class F>
    void parallelFor(int count, F&& fn)
    {
        run(count, [](void* context, int index) { (*static_cast<std::remove_reference_t<F>*>(context))(index); },
            &fn);
    }

    ~ThreadPool();

private:
    using Function = void (*)(void* context, int index);

    explicit ThreadPool(int workers);
    void run(int count, Function fn, void* context);
    void workerLoop();
    void publish(std::uint32_t generation);
    // Claims and runs indices of job `job` until none is left.
    void drain(std::uint32_t job, Function fn, void* context, int count);

    std::vector<std::thread> m_workers;
    std::mutex m_jobMutex;  // one job at a time

    // Bumped for every job (and once to stop) under m_sleepMutex; workers
    // spin on it, then sleep on m_wake.
    std::atomic<std::uint32_t> m_generation{0};
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    // The current job, valid while its indices last.
    std::atomic<Function> m_fn{nullptr};
    std::atomic<void*> m_context{nullptr};
    std::atomic<int> m_count{0};
    // The job's generation (high half) and its next unclaimed index (low
    // half): an index is claimed only while the generation still matches.
    std::atomic<std::uint64_t> m_next{0};
    std::atomic<int> m_remaining{0};
};

} // namespace imaging
