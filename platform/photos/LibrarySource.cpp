/*
 * Adapts the photo library to the picker's picture-source interface. Listing goes to the
 * LibraryReader held here, a whole picture to the free function readPicture, and every thumbnail
 * call to the process-wide ThumbnailLoader, so several sources share its cache. The two helpers
 * convert between the picker's structs and the library's on the way in and out.
 */
#include "platform/photos/LibrarySource.h"

#include "platform/photos/ThumbnailLoader.h"

namespace photos {

namespace {

LibraryPicture libraryPicture(const ui::SourcePicture& picture)
{
    return {picture.path, picture.modified, picture.size};
}

ui::SourceThumbnail sourceThumbnail(Thumbnail thumbnail)
{
    return {std::move(thumbnail.image), thumbnail.tooLarge};
}

} // namespace

LibrarySource::LibrarySource() : m_library(LibraryReader::standard()) {}

LibrarySource::LibrarySource(LibraryReader library) : m_library(std::move(library)) {}

std::vector<ui::SourcePicture> LibrarySource::pictures() const
{
    std::vector<LibraryPicture> found = m_library.pictures();
    std::vector<ui::SourcePicture> listed;
    listed.reserve(found.size());
    for (LibraryPicture& picture : found)
        listed.push_back({std::move(picture.path), picture.modified, picture.size});
    return listed;
}

std::size_t LibrarySource::thumbnailCacheBytes() const { return ThumbnailLoader::shared().cache().byteBudget(); }

std::optional<ui::SourceThumbnail> LibrarySource::cachedThumbnail(const ui::SourcePicture& picture, int side)
{
    // A miss returns nullopt and requests nothing; loading takes a separate requestThumbnail.
    if (auto cached = ThumbnailLoader::shared().cached(libraryPicture(picture), side))
        return sourceThumbnail(std::move(*cached));
    return std::nullopt;
}

LibrarySource::Ticket LibrarySource::requestThumbnail(std::weak_ptr<void> owner, const ui::SourcePicture& picture,
                                                      int side, ThumbnailCompletion completion)
{
    // The wrapper converts the loader's Thumbnail before the caller's completion sees it. The
    // owner is handed on as a weak pointer, so this layer does not keep it alive.
    return ThumbnailLoader::shared().request(
        std::move(owner), libraryPicture(picture), side,
        [completion = std::move(completion)](Thumbnail thumbnail) { completion(sourceThumbnail(std::move(thumbnail))); });
}

void LibrarySource::prioritize(std::span<const Ticket> tickets) { ThumbnailLoader::shared().prioritize(tickets); }

void LibrarySource::drop(std::span<const Ticket> tickets) { ThumbnailLoader::shared().drop(tickets); }

foundation::Expected<graphics::Image> LibrarySource::readPicture(const std::string& path) const
{
    // The qualification matters: the plain name would find this member and recurse.
    return photos::readPicture(path);
}

} // namespace photos
