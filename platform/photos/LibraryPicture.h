#pragma once

// One picture file of the library as found: the path, its modification time
// (nanoseconds since the epoch) and its size. Together they identify a
// version of the file: a thumbnail made of it stays valid while all three
// are unchanged.

#include <compare>
#include <cstdint>
#include <string>

namespace photos {

struct LibraryPicture {
    std::string path;
    std::int64_t modified = 0;
    std::uint64_t size = 0;

    auto operator<=>(const LibraryPicture&) const = default;
};

} // namespace photos
