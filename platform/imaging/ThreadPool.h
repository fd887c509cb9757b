#pragma once

// The persistent worker threads of the hardware renderer: one per core but
// the caller's, started on first use and kept for the life of the process,
// so rendering a frame starts no thread and allocates nothing. One job runs
// at a time; a caller that finds the pool busy runs its job on its own
// thread instead of waiting.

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
    void drain(Function fn, void* context, int count);

    std::vector<std::thread> m_workers;
    std::mutex m_jobMutex;  // one job at a time

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::uint64_t m_generation = 0;
    bool m_stop = false;
    Function m_fn = nullptr;
    void* m_context = nullptr;
    int m_count = 0;
    std::atomic<int> m_next{0};
    std::atomic<int> m_remaining{0};
    int m_activeWorkers = 0;
};

} // namespace imaging
