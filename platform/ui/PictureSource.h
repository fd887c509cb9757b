#pragma once

// Where the photo picker (ImagePicker.h) gets its pictures: the listing,
// the thumbnails and the chosen picture itself. The toolkit knows only this
// interface; the photo library implements it (photos::LibrarySource). The
// picker calls it on the main thread, except readPicture, which it calls
// on a worker thread; the presenter hands the picker its source, which the
// picker shares with the read under way.

#include "platform/foundation/Expected.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ui {

// One picture as the source listed it. Its modification time (nanoseconds
// since the epoch) and size tell this version of the file from an edited
// one.
struct SourcePicture {
    std::string path;
    std::int64_t modified = 0;
    std::uint64_t size = 0;

    bool operator==(const SourcePicture&) const = default;
};

// A thumbnail, or the mark of a picture that has none: a null image, and
// whether that is for its size or cost rather than for damage.
struct SourceThumbnail {
    graphics::Image image;
    bool tooLarge = false;
};

class PictureSource {
public:
    using Ticket = std::uint64_t;
    using ThumbnailCompletion = std::function<void(SourceThumbnail thumbnail)>;

    virtual ~PictureSource() = default;

    // The pictures in the order the grid shows them; none when there are
    // none to show. May throw std::bad_alloc for a listing larger than the
    // memory there is.
    virtual std::vector<SourcePicture> pictures() const = 0;

    // The bytes of thumbnails the source keeps at hand: the picker asks for
    // as many around the view as half of that holds.
    virtual std::size_t thumbnailCacheBytes() const = 0;
    // The thumbnail of `side` pixels made before of this version of the
    // picture, if one is kept.
    virtual std::optional<SourceThumbnail> cachedThumbnail(const SourcePicture& picture, int side) = 0;
    // Asks for a thumbnail, made off the main thread; the completion runs on
    // the main thread, unless the owner has died or the ticket was dropped
    // first. Once the owner dies the thumbnails in the making stop.
    virtual Ticket requestThumbnail(std::weak_ptr<void> owner, const SourcePicture& picture, int side,
                                    ThumbnailCompletion completion) = 0;
    // Moves the waiting requests among `tickets` to the front, in that order.
    virtual void prioritize(std::span<const Ticket> tickets) = 0;
    // Forgets the waiting requests among `tickets`: they never complete.
    virtual void drop(std::span<const Ticket> tickets) = 0;

    // The whole picture at full size with its own orientation, or why it
    // cannot be read (the error's description: a short sentence for the
    // user, without the file name). Blocking; any thread.
    virtual foundation::Expected<graphics::Image> readPicture(const std::string& path) const = 0;
};

} // namespace ui
