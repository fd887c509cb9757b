/*
 * Encodes queued photos as JPEG and stores them one at a time on a single worker thread. A job
 * passes from enqueue through the deque to run, which takes it out and hands it to write for
 * encoding, storing and reporting. One mutex guards the deque, the current moment, the stop flag
 * and the file options; it is released while a photo is written, so callers can go on queuing.
 */
#include "platform/photos/PhotoWriteQueue.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/photos/Album.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"

namespace photos {

namespace {

namespace codec = graphics::codec;
namespace metadata = graphics::metadata;

// Failures to store a photo carry their errno; this one has none.
constexpr long kErrorEncode = -1;
constexpr const char* kThreadName = "Photo Library";

} // namespace

std::shared_ptr<PhotoWriteQueue> PhotoWriteQueue::shared()
{
    // Deliberately never destroyed: a static destructor would join the
    // thread and hold up the exit behind a write the app gave up on.
    static auto* queue = new std::shared_ptr<PhotoWriteQueue>(create());
    return *queue;
}

std::shared_ptr<PhotoWriteQueue> PhotoWriteQueue::create()
{
    return std::make_shared<PhotoWriteQueue>();
}

// m_thread is the last member declared, so the mutex, conditions and deque exist before run()
// touches them.
PhotoWriteQueue::PhotoWriteQueue() : m_thread([this] { run(); }) {}

PhotoWriteQueue::~PhotoWriteQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that the worker cannot miss the wake-up between testing its
        // condition and going to sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    // Returns only after run() has emptied the deque: with three jobs left, three are written
    // first. Must not happen on the queue's own thread, which cannot join itself.
    m_thread.join();
}

void PhotoWriteQueue::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::vector<PendingWrite> PhotoWriteQueue::waitUntilIdle(std::chrono::steady_clock::duration timeout)
{
    std::unique_lock lock(m_mutex);
    // An empty deque is not enough, because run() removes a job before writing it. After a timeout
    // with one photo being written and two queued, the result has three entries, the first marked
    // started.
    m_idle.wait_for(lock, timeout, [this] { return m_jobs.empty() && !m_current; });
    std::vector<PendingWrite> pending;
    if (m_current)
        pending.push_back({photoBaseName(*m_current), true});
    for (const Job& job : m_jobs)
        pending.push_back({photoBaseName(job.moment), false});
    return pending;
}

void PhotoWriteQueue::setBeforeCommitForTesting(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_fileOptions.beforeCommit = std::move(hook);
}

void PhotoWriteQueue::run()
{
    foundation::thread::setCurrentName(kThreadName);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;  // stopping, and every job has been written
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set under the same lock as the pop, so no waiter finds the job in neither place and
        // takes the queue for idle.
        m_current = job.moment;
        // write() takes this mutex itself to copy the file options, so holding it here would
        // deadlock.
        lock.unlock();
        write(job);
        lock.lock();
        m_current.reset();
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void PhotoWriteQueue::write(Job& job)
{
    std::string album = job.album.empty() ? album::directory() : job.album;
    // Starts as an error so that a job without pixels skips the encoding and is still reported as
    // a failure.
    foundation::Expected<codec::Bytes> jpeg = codec::error(codec::ErrorCode::NotEncoded, "there is no picture");
    if (job.pixels) {
        media::PixelBuffer& pixels = *job.pixels;
        // Without its metadata a photo is still worth keeping.
        auto exif = metadata::exifBlock(job.metadata, metadata::PixelSize{pixels.width(), pixels.height()},
                                        job.sourceExif ? std::span<const std::uint8_t>(*job.sourceExif)
                                                       : std::span<const std::uint8_t>{});
        if (!exif)
            foundation::log("photos: the metadata of %s could not be written", photoBaseName(job.moment).c_str());
        // The view points into the buffer's memory, so the lock has to span the whole encode.
        pixels.lockBaseAddress(media::kLockReadOnly);
        codec::PixelView view{pixels.baseAddress(), pixels.width(), pixels.height(), pixels.bytesPerRow(),
                              codec::ChannelOrder::BGRA};
        jpeg = codec::encodeJpeg(view, codec::kPhotoQuality,
                                 exif ? std::span<const std::uint8_t>(*exif) : std::span<const std::uint8_t>{},
                                 codec::ChromaSubsampling::Half);
        pixels.unlockBaseAddress(media::kLockReadOnly);
    }
    // The pixels are the bulk of the job's memory: free them before the
    // file is stored and reported.
    job.pixels.reset();

    // Assumes the encoding failed; the result of storePhoto replaces this when there are JPEG
    // bytes.
    StoredPhoto stored = foundation::Error{kErrorDomain, kErrorEncode, "the picture could not be encoded",
                                           photoBaseName(job.moment) + ": " + (jpeg ? "" : jpeg.error().description)};
    if (jpeg) {
        PhotoFileOptions options;
        {
            // The hook may be replaced from another thread, so it is copied under the lock and the
            // slow store runs without it.
            std::lock_guard lock(m_mutex);
            options = m_fileOptions;
        }
        stored = storePhoto(album, job.moment, *jpeg, options);
    }
    if (!stored)
        foundation::log("photos: photo not saved: %s (%s)", stored.error().description.c_str(),
                        stored.error().failureReason.c_str());
    // Runs without the mutex, so a completion may enqueue another photo. m_current is still set,
    // though, so waiting for idle from here could only time out.
    if (job.completion) {
        if (!stored)
            job.completion(std::nullopt, stored.error());
        else
            job.completion(std::move(stored).value(), std::nullopt);
    }
}

} // namespace photos
