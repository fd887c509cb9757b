/*
 * Worker threads take jobs from the front of one queue, answer them from the cache or by decoding
 * the file, and post the result to the main run loop. The mutex guards the queue, the ticket
 * counter and the stop flag, and is released before any decoding, so requests can be added,
 * reordered or dropped meanwhile.
 */
#include "platform/photos/ThumbnailLoader.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/photos/LibraryReader.h"

#include <algorithm>

namespace photos {

namespace {

// Half the cores, up to eight: a reduced decode of a 12 MP file without an
// embedded thumbnail takes some 30 ms, and a first screen holds 28 cells.
// The camera is paused while the picker is up; the rest of the desktop keeps
// the other half.
constexpr unsigned kMaxWorkers = 8;

} // namespace

ThumbnailLoader& ThumbnailLoader::shared()
{
    // A core count of 0 (unknown) or 1 still gives one worker, 12 give six, and 32 stop at eight.
    // The loader is never deleted, so process exit does not wait in the destructor for a decode.
    static ThumbnailLoader* loader = new ThumbnailLoader(
        std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMaxWorkers), kDefaultCacheBytes);
    return *loader;
}

ThumbnailLoader::ThumbnailLoader(unsigned workers, std::size_t cacheBytes, std::size_t decodeBytes)
    : m_cache(cacheBytes), m_budget(decodeBytes)
{
    for (unsigned i = 0; i < std::max(workers, 1u); ++i)
        m_workers.emplace_back([this] { work(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so a worker cannot miss it between testing the wait condition and
        // going to sleep.
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

ThumbnailLoader::Ticket ThumbnailLoader::request(std::weak_ptr<void> owner, LibraryPicture picture, int side,
                                                 Completion completion)
{
    Ticket ticket;
    {
        std::lock_guard lock(m_mutex);
        ticket = m_nextTicket++;
        m_jobs.push_back({ticket, std::move(owner), std::move(picture), side, std::move(completion)});
    }
    m_wake.notify_one();
    return ticket;
}

void ThumbnailLoader::prioritize(std::span<const Ticket> tickets)
{
    std::lock_guard lock(m_mutex);
    std::deque<Job> front;
    for (Ticket ticket : tickets) {
        // A ticket already taken by a worker, dropped or listed twice is not found and is skipped.
        // With 1, 2, 3, 4 waiting, the tickets 4, 2 give 4, 2, 1, 3.
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [ticket](const Job& job) { return job.ticket == ticket; });
        if (it == m_jobs.end())
            continue;
        front.push_back(std::move(*it));
        m_jobs.erase(it);
    }
    m_jobs.insert(m_jobs.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
}

void ThumbnailLoader::drop(std::span<const Ticket> tickets)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_jobs, [tickets](const Job& job) {
        return std::find(tickets.begin(), tickets.end(), job.ticket) != tickets.end();
    });
}

void ThumbnailLoader::work()
{
    foundation::thread::setCurrentName("Thumbnails");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.owner.expired())
            continue;
        ++m_busy;
        try {
            make(job);
        } catch (const std::bad_alloc&) {
            // Even the mark may not fit: the cell then stays empty.
            deliver(job, {{}, true});
        }
        --m_busy;
    }
}

void ThumbnailLoader::make(Job& job)
{
    // The same picture may have been finished for another request while this one waited.
    if (auto hit = m_cache.find(job.picture, job.side)) {
        deliver(job, std::move(*hit));
        return;
    }
    // A copy for the cancel check, since deliver() moves the job's own pointer away.
    std::weak_ptr<void> owner = job.owner;
    PictureRead read = readThumbnail(job.picture.path, job.side,
                                     {&m_budget, [owner] { return owner.expired(); }});
    using graphics::codec::ErrorCode;
    // A cancelled read says nothing about the file, so nothing is cached, and its owner is gone,
    // so nothing is delivered.
    if (!read && graphics::codec::is(read.error(), ErrorCode::Cancelled))
        return;
    Thumbnail thumbnail = read ? Thumbnail{std::move(read).value(), false}
                               : Thumbnail{{}, graphics::codec::isTooLarge(read.error())};
    // Memory that ran out now may be there next time.
    if (read || !graphics::codec::is(read.error(), ErrorCode::NoMemory))
        m_cache.insert(job.picture, job.side, thumbnail);
    deliver(job, std::move(thumbnail));
}

void ThumbnailLoader::deliver(Job& job, Thumbnail thumbnail)
{
    // The block captures no loader, so it may run after the loader is destroyed. The owner is
    // tested again there because it can die between the post and the call.
    foundation::RunLoop::main().post(
        [owner = std::move(job.owner), completion = std::move(job.completion), thumbnail = std::move(thumbnail)] {
            if (!owner.expired())
                completion(thumbnail);
        });
}

} // namespace photos
