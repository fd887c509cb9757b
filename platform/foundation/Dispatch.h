#pragma once

// Queues that run work off (or onto) the main thread: named serial queues,
// the global queues by priority, operation queues and plain named threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace foundation {

class DispatchQueue {
public:
    using Task = std::function<void()>;
    enum class Priority { Background, Low, Default, High };

    virtual ~DispatchQueue() = default;

    // A queue that runs its tasks one at a time, in order, on its own thread
    // named after the label. Destroying it finishes the queued tasks.
    static std::shared_ptr<DispatchQueue> serial(std::string label);
    // Posts to the main run loop.
    static DispatchQueue& main();
    // Concurrent: each job gets a worker thread; a job that blocks (sleeps)
    // never holds up the others, since busy workers make the pool grow.
    static DispatchQueue& global(Priority priority);

    virtual void async(Task task) = 0;
    // Serial queues and main: runs the task on the queue and waits for it.
    // On the main thread, main().sync() runs the task at once; never call
    // a serial queue's sync() from that queue itself.
    virtual void sync(Task task);
    // True on the queue's own thread (serial queues and main).
    virtual bool isCurrent() const = 0;

    const std::string& label() const { return m_label; }

protected:
    explicit DispatchQueue(std::string label) : m_label(std::move(label)) {}

private:
    std::string m_label;
};

// Runs operations on one background thread, one at a time, in order.
class OperationQueue {
public:
    OperationQueue();
    explicit OperationQueue(std::string name);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::function<void()> operation);
    // Blocks until every operation added so far has run.
    void waitUntilAllOperationsAreFinished();
    bool isCurrent() const;

private:
    std::shared_ptr<DispatchQueue> m_queue;
};

namespace thread {

// Starts a new named thread that runs fn and ends.
void detach(std::string name, std::function<void()> fn);
// Sleeps for the time on the main run loop's clock (zero or less: at once).
void sleepFor(double seconds);
// Names the calling thread (the first 15 bytes show in tools).
void setCurrentName(const std::string& name);
std::string currentName();
// The cores this process may run on (its CPU affinity, which taskset and
// container limits narrow), at least 1: how many threads keep it busy.
int usableCores();

} // namespace thread

} // namespace foundation
