#include "platform/imaging/ThreadPool.h"

#include "platform/foundation/Dispatch.h"

#include <algorithm>

namespace imaging {

ThreadPool& ThreadPool::shared()
{
    static ThreadPool pool(std::max(0, int(std::thread::hardware_concurrency()) - 1));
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
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::drain(Function fn, void* context, int count)
{
    for (int i = m_next.fetch_add(1); i < count; i = m_next.fetch_add(1)) {
        fn(context, i);
        m_remaining.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::workerLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        Function fn;
        void* context;
        int count;
        {
            // The job is taken under the lock and the worker counted as
            // active, so a new job cannot be set up while it still runs this one.
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            ++m_activeWorkers;
            fn = m_fn;
            context = m_context;
            count = m_count;
        }
        drain(fn, context, count);
        {
            std::lock_guard lock(m_mutex);
            --m_activeWorkers;
        }
        m_done.notify_all();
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
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_activeWorkers == 0; });
        m_fn = fn;
        m_context = context;
        m_count = count;
        m_next.store(0);
        m_remaining.store(count);
        ++m_generation;
    }
    m_wake.notify_all();
    drain(fn, context, count);
    // Every index is claimed; wait until the calls in flight finish and every
    // worker that joined this job has left it, so the next job cannot be
    // confused with this one.
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_remaining.load() == 0 && m_activeWorkers == 0; });
}

} // namespace imaging
