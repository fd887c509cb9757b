#pragma once

// The photo library as the picker's source of pictures (ui::PictureSource):
// the folders of a LibraryReader, thumbnails from the process's
// ThumbnailLoader and its cache, and the chosen picture read whole
// (readPicture). Made by the picker's presenter and shared with the
// picker; main thread, except readPicture (any thread).

#include "platform/photos/LibraryReader.h"
#include "platform/ui/PictureSource.h"

namespace photos {

class LibrarySource final : public ui::PictureSource {
public:
    // The user's folders (LibraryReader::standard).
    LibrarySource();
    explicit LibrarySource(LibraryReader library);

    std::vector<ui::SourcePicture> pictures() const override;
    std::size_t thumbnailCacheBytes() const override;
    std::optional<ui::SourceThumbnail> cachedThumbnail(const ui::SourcePicture& picture, int side) override;
    Ticket requestThumbnail(std::weak_ptr<void> owner, const ui::SourcePicture& picture, int side,
                            ThumbnailCompletion completion) override;
    void prioritize(std::span<const Ticket> tickets) override;
    void drop(std::span<const Ticket> tickets) override;
    foundation::Expected<graphics::Image> readPicture(const std::string& path) const override;

private:
    LibraryReader m_library;
};

} // namespace photos
