/*
 * Pairs a recency list, which holds the thumbnails, with a hash index from key to list node. A hit
 * moves its node to the front and an insertion adds one there, so eviction takes from the back.
 * List, index and byte total change together under one mutex.
 */
#include "platform/photos/ThumbnailCache.h"

namespace photos {

namespace {

// What an entry costs beyond its pixels, so unreadable files and tiny
// thumbnails still count against the budget.
constexpr std::size_t kEntryOverhead = 256;

} // namespace

ThumbnailCache::ThumbnailCache(std::size_t byteBudget) : m_byteBudget(byteBudget) {}

std::string ThumbnailCache::keyOf(const LibraryPicture& picture, int side)
{
    // The separators keep neighbouring numbers apart: without them size 12 at side 3 and size 1 at
    // side 23 would both end in "123".
    return picture.path + '\n' + std::to_string(picture.modified) + '\n' + std::to_string(picture.size) + '\n'
        + std::to_string(side);
}

std::optional<Thumbnail> ThumbnailCache::find(const LibraryPicture& picture, int side)
{
    std::string key = keyOf(picture, side);
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    // Splicing relinks the node without moving it, so the iterator in the index stays valid.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    // Copied while the lock is held, as another thread may evict the entry right after.
    return it->second->thumbnail;
}

void ThumbnailCache::insert(const LibraryPicture& picture, int side, Thumbnail thumbnail)
{
    std::size_t bytes = kEntryOverhead;
    if (const auto& pixels = thumbnail.image.pixels())
        bytes += pixels->bytesPerRow() * std::size_t(pixels->height());
    std::string key = keyOf(picture, side);
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_bytes -= it->second->bytes;
        m_entries.erase(it->second);
        m_index.erase(it);
    }
    m_entries.push_front({key, std::move(thumbnail), bytes});
    m_index.emplace(std::move(key), m_entries.begin());
    m_bytes += bytes;
    // The newest entry stays even when it alone is over the budget.
    while (m_bytes > m_byteBudget && m_entries.size() > 1) {
        Entry& last = m_entries.back();
        m_bytes -= last.bytes;
        // The key lives in the node, so the index entry goes before the node does.
        m_index.erase(last.key);
        m_entries.pop_back();
    }
}

std::size_t ThumbnailCache::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::size_t ThumbnailCache::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void ThumbnailCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_index.clear();
    m_bytes = 0;
}

} // namespace photos
