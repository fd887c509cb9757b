#include "platform/photos/PhotoLibrary.h"

#include <ctime>

namespace photos {

PhotoLibrary::PhotoLibrary() : m_queue(PhotoWriteQueue::shared()) {}

PhotoLibrary::PhotoLibrary(std::string albumDirectory, std::shared_ptr<PhotoWriteQueue> queue)
    : m_albumDirectory(std::move(albumDirectory)), m_queue(std::move(queue))
{
}

void PhotoLibrary::writeImageToSavedPhotosAlbum(std::shared_ptr<media::PixelBuffer> pixels,
                                                plist::Dictionary metadata, WriteCompletion completion,
                                                std::shared_ptr<const std::vector<std::uint8_t>> sourceExif) const
{
    // The name comes from the moment of the request, not of the write,
    // which may wait behind others.
    m_queue->enqueue({m_albumDirectory, std::move(pixels), std::move(metadata), std::time(nullptr),
                      std::move(completion), std::move(sourceExif)});
}

std::vector<PendingWrite> PhotoLibrary::waitForPendingWrites(std::chrono::steady_clock::duration timeout)
{
    return PhotoWriteQueue::shared()->waitUntilIdle(timeout);
}

} // namespace photos
