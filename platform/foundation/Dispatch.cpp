/*
 * Runs closures one after another on a dedicated thread, on the main run loop, or side by side on
 * a pool that grows with its waiting jobs. Work enters through async(); sync() queues a wrapper
 * the same way and waits for its promise. The serial and pooled queues guard their task list with
 * a mutex but run tasks with it released, so a task may queue more work. OperationQueue is a thin
 * layer over a serial queue.
 */
#include "platform/foundation/Dispatch.h"

#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace foundation {

namespace thread {

// Linux refuses a thread name of more than 15 bytes plus the terminator, so a longer one is cut:
// "global.background" becomes "global.backgrou".
void setCurrentName(const std::string& name)
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string currentName()
{
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Counts the cores the affinity mask allows the calling thread, so one pinned to 2 of 8 cores gets
// 2. The fallback may report 0 when the count is unknown, hence the floor of 1.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void detach(std::string name, std::function<void()> fn)
{
    std::thread([name = std::move(name), fn = std::move(fn)] {
        setCurrentName(name);
        fn();
    }).detach();
}

void sleepFor(double seconds)
{
    RunLoop::main().clock().sleepFor(seconds);
}

} // namespace thread

// The wrapper may capture locals by reference because this call stays until the task has run. A
// task on a serial queue must not call it on that same queue: the wrapper would wait behind its
// own caller.
void DispatchQueue::sync(Task task)
{
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

namespace {

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)), m_state(std::make_shared<State>())
    {
        // The thread holds the state, not the queue: the last reference to
        // the queue may die inside one of its own tasks.
        m_thread = std::thread([state = m_state, name = this->label()] { loop(*state, name); });
    }

    ~SerialQueue() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->stopping = true;
        }
        m_state->ready.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();  // the thread finishes the queued tasks and ends on its own
        else
            m_thread.join();
    }

    void async(Task task) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->tasks.push_back(std::move(task));
        }
        m_state->ready.notify_one();
    }

    bool isCurrent() const override { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Task> tasks;
        bool stopping = false;
    };

    static void loop(State& state, const std::string& name)
    {
        thread::setCurrentName(name);
        for (;;) {
            Task task;
            {
                std::unique_lock lock(state.mutex);
                // Stopping alone does not end the loop: the return below needs an empty list too,
                // so tasks queued before destruction still run and the destructor's join waits for
                // them.
                state.ready.wait(lock, [&] { return state.stopping || !state.tasks.empty(); });
                if (state.tasks.empty())
                    return;
                task = std::move(state.tasks.front());
                state.tasks.pop_front();
            }
            task();
        }
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("main") {}
    void async(Task task) override { RunLoop::main().post(std::move(task)); }
    // Posting from the main thread and waiting there would wait for ever:
    // the loop that runs the task is the one waiting.
    void sync(Task task) override
    {
        if (isCurrent())
            task();
        else
            DispatchQueue::sync(std::move(task));
    }
    bool isCurrent() const override { return RunLoop::main().isCurrentThread(); }
};

class GlobalQueue final : public DispatchQueue {
public:
    explicit GlobalQueue(std::string label) : DispatchQueue(std::move(label)) {}

    void async(Task task) override
    {
        std::unique_lock lock(m_mutex);
        m_tasks.push_back(std::move(task));
        // An idle worker counts as idle until it wakes and takes its job, so
        // compare with the jobs still waiting: every waiting job needs an
        // idle worker of its own, or one that blocks would hold up the next.
        if (m_tasks.size() > m_idle) {
            // With one worker idle, a first job only notifies it; a second pushed before it wakes
            // makes 2 waiting against 1 idle and starts a thread.
            ++m_workers;
            lock.unlock();
            std::thread([this] { work(); }).detach();
            return;
        }
        lock.unlock();
        m_ready.notify_one();
    }

    bool isCurrent() const override { return false; }

private:
    void work()
    {
        thread::setCurrentName(label());
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_tasks.empty()) {
                ++m_idle;
                // On timeout the predicate is tested once more under the lock, so a job that
                // arrives at the last moment is taken and the worker stays.
                bool got = m_ready.wait_for(lock, std::chrono::seconds(10), [&] { return !m_tasks.empty(); });
                --m_idle;
                if (!got) {
                    --m_workers;
                    return;
                }
            }
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Task> m_tasks;
    int m_workers = 0;
    std::size_t m_idle = 0;
};

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label)
{
    return std::make_shared<SerialQueue>(std::move(label));
}

DispatchQueue& DispatchQueue::main()
{
    static MainQueue* queue = new MainQueue();
    return *queue;
}

// The priority's integer value indexes the array, so the order here must follow the enumerators.
// Each entry is a pool of its own, and the pools differ only in their label.
DispatchQueue& DispatchQueue::global(Priority priority)
{
    // Never destroyed: detached workers may outlive static destruction.
    static GlobalQueue* queues[] = {new GlobalQueue("global.background"), new GlobalQueue("global.low"),
                                    new GlobalQueue("global.default"), new GlobalQueue("global.high")};
    return *queues[int(priority)];
}

OperationQueue::OperationQueue() : OperationQueue("operation queue") {}

OperationQueue::OperationQueue(std::string name) : m_queue(DispatchQueue::serial(std::move(name))) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(std::function<void()> operation)
{
    m_queue->async(std::move(operation));
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    // An empty task on a serial queue runs after everything queued before it; operations added
    // during the wait are not covered.
    m_queue->sync([] {});
}

bool OperationQueue::isCurrent() const
{
    return m_queue->isCurrent();
}

} // namespace foundation
