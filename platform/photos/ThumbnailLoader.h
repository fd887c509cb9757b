#pragma once

// Makes the photo picker's thumbnails on worker threads and hands each to
// the main thread as it is ready, so a grid shows what has arrived and never
// waits for the rest. Finished thumbnails go into the loader's cache.
//
// Requests are served in the order made, except that prioritize() moves
// waiting ones to the front (the cells that just scrolled into view). Each
// request names an owner: once the owner has died its waiting requests are
// dropped unread and finished ones are not delivered.
//
// request, prioritize and cached are called on the main thread; completions
// run there. The shared loader lives for the whole process.

#include "platform/graphics/Image.h"
#include "platform/photos/LibraryPicture.h"
#include "platform/photos/ThumbnailCache.h"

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
    using Completion = std::function<void(graphics::Image thumbnail)>;
    using Ticket = std::uint64_t;

    static constexpr std::size_t kDefaultCacheBytes = std::size_t(96) << 20;

    static ThumbnailLoader& shared();

    ThumbnailLoader(unsigned workers, std::size_t cacheBytes);
    // Waits for the thumbnails being made; waiting requests are dropped.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // The cached thumbnail, if one was made of this version of the file.
    std::optional<graphics::Image> cached(const LibraryPicture& picture, int side) { return m_cache.find(picture, side); }

    Ticket request(std::weak_ptr<void> owner, LibraryPicture picture, int side, Completion completion);
    // Moves the waiting requests among `tickets` to the front, in that order.
    void prioritize(std::span<const Ticket> tickets);

    ThumbnailCache& cache() { return m_cache; }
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

    ThumbnailCache m_cache;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    Ticket m_nextTicket = 1;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace photos
