#pragma once

// The thread that encodes and stores saved photos, one after another, and
// reports each on that same thread ("Photo Library"). Jobs are queued from
// any thread and return at once; the queue owns the pixels and metadata of
// a job until its completion has run. The process's queue is shared by
// every PhotoLibrary and lives until the process ends, so a write goes on
// after the object and thread that asked for it have gone, and never holds
// up the exit once the app has stopped waiting for it.

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/media/PixelBuffer.h"
#include "platform/photos/PhotoFile.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace photos {

// Runs exactly once per write on the queue's thread: the new file's path,
// or why there is none (the error's description is words for the user,
// "the disk is full"; its failure reason the system's, with the file). The
// queue has logged a failure already, once.
using WriteCompletion =
    std::function<void(std::optional<std::string> assetPath, std::optional<foundation::Error> error)>;

// A write that had not ended when a wait gave up.
struct PendingWrite {
    std::string name;      // the photo's intended name, IMG_YYYYMMDD_HHMMSS
    bool started = false;  // being encoded or stored, else still queued
};

class PhotoWriteQueue {
public:
    struct Job {
        std::string album;  // empty: the user's album, looked up at write time
        std::shared_ptr<media::PixelBuffer> pixels;
        plist::Dictionary metadata;
        std::time_t moment = 0;  // names the file
        WriteCompletion completion;
        // The Exif block of the picture this photo was made from: its fields
        // are kept (MetadataWriter.h).
        std::shared_ptr<const std::vector<std::uint8_t>> sourceExif;
    };

    // The process's queue.
    static std::shared_ptr<PhotoWriteQueue> shared();
    // A queue of one's own (tests); destroying it finishes its jobs.
    static std::shared_ptr<PhotoWriteQueue> create();

    PhotoWriteQueue();
    ~PhotoWriteQueue();
    PhotoWriteQueue(const PhotoWriteQueue&) = delete;
    PhotoWriteQueue& operator=(const PhotoWriteQueue&) = delete;

    void enqueue(Job job);

    // Waits until every queued write has ended and reported, or the time is
    // up; returns the writes that had not ended, oldest first. Any thread
    // but the queue's own.
    std::vector<PendingWrite> waitUntilIdle(std::chrono::steady_clock::duration timeout);

    // Runs on the queue's thread between flushing a photo and renaming it
    // into place (tests).
    void setBeforeCommitForTesting(std::function<void(const std::string& temporaryPath)> hook);

private:
    void run();
    void write(Job& job);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::optional<std::time_t> m_current;  // the moment of the write under way
    bool m_stopping = false;
    PhotoFileOptions m_fileOptions;
    std::thread m_thread;
};

} // namespace photos
