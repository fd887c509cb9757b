#pragma once

// Makes the photo picker's thumbnails on worker threads and hands each to
// the main thread as it is ready, so a grid shows what has arrived and never
// waits for the rest. Finished thumbnails go into the loader's cache.
//
// Requests are served in the order made, except that prioritize() moves
// waiting ones to the front (the cells that just scrolled into view), and
// drop() takes back those no longer wanted. Each request names an owner:
// once the owner has died its waiting requests are dropped unread, one
// being read stops within milliseconds, and finished ones are not
// delivered.
//
// The decodes running side by side share one memory budget (DecodeBudget):
// a picture whose decode would take more than all of it gets the "too
// large" mark, and one that fits waits for its turn. A worker that runs
// out of memory gives the same mark, uncached, and goes on.
//
// request, prioritize and cached are called on the main thread; completions
// run there. The shared loader lives for the whole process.

#include "platform/graphics/Image.h"
#include "platform/photos/LibraryPicture.h"
#include "platform/photos/DecodeBudget.h"
#include "platform/photos/ThumbnailCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace photos {

class ThumbnailLoader {
public:
    // The thumbnail, or a null image when the file cannot be read.
    using Completion = std::function<void(Thumbnail thumbnail)>;
    using Ticket = std::uint64_t;

    static constexpr std::size_t kDefaultCacheBytes = std::size_t(96) << 20;
    static constexpr std::size_t kDefaultDecodeBytes = std::size_t(192) << 20;

    static ThumbnailLoader& shared();

    ThumbnailLoader(unsigned workers, std::size_t cacheBytes, std::size_t decodeBytes = kDefaultDecodeBytes);
    // Waits for the thumbnails being made; waiting requests are dropped.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // The cached thumbnail, if one was made of this version of the file.
    std::optional<Thumbnail> cached(const LibraryPicture& picture, int side) { return m_cache.find(picture, side); }

    Ticket request(std::weak_ptr<void> owner, LibraryPicture picture, int side, Completion completion);
    // Moves the waiting requests among `tickets` to the front, in that order.
    void prioritize(std::span<const Ticket> tickets);
    // Forgets the waiting requests among `tickets`: they never complete.
    void drop(std::span<const Ticket> tickets);

    ThumbnailCache& cache() { return m_cache; }
    DecodeBudget& budget() { return m_budget; }
    // Thumbnails being made now, for tests and benchmarks that wait for
    // the workers to settle.
    unsigned busyWorkerCount() const { return m_busy.load(); }
    unsigned workerCount() const { return unsigned(m_workers.size()); }

private:
    struct Job {
        Ticket ticket = 0;
        std::weak_ptr<void> owner;
        LibraryPicture picture;
        int side = 0;
        Completion completion;
    };
    void work();
    void make(Job& job);
    static void deliver(Job& job, Thumbnail thumbnail);

    ThumbnailCache m_cache;
    DecodeBudget m_budget;
    std::atomic<unsigned> m_busy{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    Ticket m_nextTicket = 1;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace photos
