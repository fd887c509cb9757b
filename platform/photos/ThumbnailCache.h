#pragma once

// Thumbnails kept in memory for the photo picker, keyed by the file's path,
// modification time and size and by the thumbnail's side, so an edited or
// replaced file is read again. The least recently used go first once the
// pixels held pass the byte budget. A file that could not be read is kept
// too (as a null image), so it is not tried again on every opening. Any
// thread: one lock, held for each single lookup or insertion.

#include "platform/graphics/Image.h"
#include "platform/photos/LibraryPicture.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace photos {

// A thumbnail, or the mark of a file that has none: a null image, and
// whether that is for its size or cost rather than for damage.
struct Thumbnail {
    graphics::Image image;
    bool tooLarge = false;
};

class ThumbnailCache {
public:
    explicit ThumbnailCache(std::size_t byteBudget);
    std::size_t byteBudget() const { return m_byteBudget; }

    // The thumbnail made before (a null image: the file was unreadable),
    // or nothing when none is kept.
    std::optional<Thumbnail> find(const LibraryPicture& picture, int side);
    void insert(const LibraryPicture& picture, int side, Thumbnail thumbnail);

    std::size_t count() const;
    std::size_t bytes() const;
    void clear();

private:
    struct Entry {
        std::string key;
        Thumbnail thumbnail;
        std::size_t bytes = 0;
    };
    static std::string keyOf(const LibraryPicture& picture, int side);

    std::size_t m_byteBudget;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::size_t m_bytes = 0;
};

} // namespace photos
