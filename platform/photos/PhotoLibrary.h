#pragma once

// The saved-photos album: a cheap handle that any thread may make and drop.
// A write returns at once; the photo is encoded as a JPEG (quality 92,
// 4:2:0) with its metadata (MetadataKeys.h) written into the same bytes,
// stored whole or not at all (PhotoFile.h), and reported exactly once on
// the library's own thread, whether it succeeded or not. Several writes may
// be in flight; they go on after the handle is gone.

#include "platform/photos/PhotoWriteQueue.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace photos {

class PhotoLibrary {
public:
    // How long quitting waits for writes in flight.
    static constexpr std::chrono::seconds kQuitTimeout{30};

    // The user's album (Album.h), through the process's write queue.
    PhotoLibrary();
    // Another album folder and queue (tests).
    explicit PhotoLibrary(std::string albumDirectory,
                          std::shared_ptr<PhotoWriteQueue> queue = PhotoWriteQueue::shared());

    // The pixels are stored as given, never turned: the orientation goes
    // into the metadata. The library owns the pixels from here on. A
    // picture made from another file passes that file's Exif block, whose
    // fields the photo keeps.
    void writeImageToSavedPhotosAlbum(std::shared_ptr<media::PixelBuffer> pixels, plist::Dictionary metadata,
                                      WriteCompletion completion,
                                      std::shared_ptr<const std::vector<std::uint8_t>> sourceExif = nullptr) const;

    // Waits for every write of the process's queue, up to the timeout; what
    // had not been written by then (for a report on quitting). Completions
    // run while the caller waits, so they must not wait for its thread.
    static std::vector<PendingWrite> waitForPendingWrites(std::chrono::steady_clock::duration timeout = kQuitTimeout);

private:
    std::string m_albumDirectory;  // empty: the user's album
    std::shared_ptr<PhotoWriteQueue> m_queue;
};

} // namespace photos
