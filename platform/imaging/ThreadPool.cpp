#include "platform/imaging/ThreadPool.h"

#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace imaging {

namespace {

// How long an idle worker keeps looking for the next job before it sleeps:
// long enough to catch the next band of a frame rendered right after this
// one, short enough to cost little when frames come every 33 ms.
constexpr auto kSpin = std::chrono::microseconds(100);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

ThreadPool& ThreadPool::shared()
{
    static ThreadPool pool(foundation::thread::usableCores() - 1);
    return pool;
}

ThreadPool::ThreadPool(int workers)
{
    m_workers.reserve(workers);
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] {
            foundation::thread::setCurrentName("imaging.render");
            workerLoop();
        });
}

ThreadPool::~ThreadPool()
{
    m_stop.store(true);
    publish(m_generation.load() + 1);
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::publish(std::uint32_t generation)
{
    {
        // Under the lock, so a worker between its check and its sleep
        // cannot miss the change.
        std::lock_guard lock(m_sleepMutex);
        m_generation.store(generation);
    }
    m_wake.notify_all();
}

void ThreadPool::drain(std::uint32_t job, Function fn, void* context, int count)
{
    std::uint64_t next = m_next.load(std::memory_order_acquire);
    for (;;) {
        int index = int(std::uint32_t(next));
        if (std::uint32_t(next >> 32) != job || index >= count)
            return;
        if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        fn(context, index);
        m_remaining.fetch_sub(1, std::memory_order_acq_rel);
        next = m_next.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop()
{
    // From generation 0, not the current one: a worker that starts late
    // must still see a job or the stop published before it ran (a job it
    // is late for just has nothing left to claim).
    std::uint32_t seen = 0;
    for (;;) {
        std::uint32_t generation = m_generation.load(std::memory_order_acquire);
        if (generation == seen && !m_stop.load()) {
            auto until = std::chrono::steady_clock::now() + kSpin;
            for (int i = 0; generation == seen && !m_stop.load(); ++i) {
                relax();
                if (i % 64 == 63 && std::chrono::steady_clock::now() > until) {
                    std::unique_lock lock(m_sleepMutex);
                    m_wake.wait(lock, [&] { return m_generation.load() != seen || m_stop.load(); });
                    until = std::chrono::steady_clock::now() + kSpin;
                }
                generation = m_generation.load(std::memory_order_acquire);
            }
        }
        seen = generation;
        if (m_stop.load())
            return;
        // Read before claiming: a claim succeeds only while this job's
        // indices last, and the caller sets up the next job only after.
        Function fn = m_fn.load();
        void* context = m_context.load();
        int count = m_count.load();
        drain(generation, fn, context, count);
    }
}

void ThreadPool::run(int count, Function fn, void* context)
{
    if (count <= 0)
        return;
    std::unique_lock job(m_jobMutex, std::try_to_lock);
    if (!job.owns_lock() || m_workers.empty() || count == 1) {
        for (int i = 0; i < count; ++i)
            fn(context, i);
        return;
    }
    std::uint32_t generation = m_generation.load() + 1;
    // The claim word first: a worker late for the previous job that reads
    // any part of this job's description also sees the new generation in
    // the claim word, so its claims fail.
    m_next.store(std::uint64_t(generation) << 32);
    m_remaining.store(count);
    m_fn.store(fn);
    m_context.store(context);
    m_count.store(count);
    publish(generation);
    drain(generation, fn, context, count);
    // Every index is claimed; wait for the calls still in flight, which are
    // at most one band each.
    for (int i = 0; m_remaining.load(std::memory_order_acquire) != 0; ++i) {
        relax();
        if (i > 4096)
            std::this_thread::yield();
    }
}

} // namespace imaging
