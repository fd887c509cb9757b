#pragma once

// Reads the pictures the photo picker offers: the photo library's own
// folder first, then the other pictures directly in the user's Pictures
// folder, each newest first; JPEG and PNG files only. Lists on the calling
// thread; the read functions below are pure and safe on any thread.

#include "platform/foundation/Expected.h"
#include "platform/graphics/Image.h"
#include "platform/photos/LibraryPicture.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace photos {

// A picture read from a file, or why it could not be: an error of the
// codec's domain (graphics::codec::ErrorCode; TooLarge and NoMemory for a
// picture refused for its size or its cost, not because it is damaged),
// whose description is a short sentence to show a user, without the file
// name.
using PictureRead = foundation::Expected<graphics::Image>;

class LibraryReader {
public:
    // A file larger than this is refused before it is read.
    static constexpr std::uint64_t kMaxFileSize = std::uint64_t(512) << 20;

    LibraryReader(std::string libraryDirectory, std::string picturesDirectory);

    // The user's folders: the album photos are saved to (album.h) and the
    // Pictures folder that holds it.
    static LibraryReader standard();

    const std::string& libraryDirectory() const { return m_libraryDirectory; }
    const std::string& picturesDirectory() const { return m_picturesDirectory; }

    // The pictures in the order the picker shows them. A missing or
    // unreadable folder gives no pictures, not an error. Sub-folders of the
    // Pictures folder, hidden files and files that are not named .jpg,
    // .jpeg or .png are left out.
    std::vector<LibraryPicture> pictures() const;

private:
    std::string m_libraryDirectory;
    std::string m_picturesDirectory;
};

// The picture orientation that shows a file's stored pixels upright, from
// its EXIF Orientation 1..8; anything else is upright.
graphics::Orientation orientationFromExif(int exifOrientation);

// The whole picture at full size, pixels as stored, with the orientation of
// its EXIF data. Fails for a missing, empty, truncated or damaged file, a
// file that is not a JPEG or PNG, a CMYK JPEG and a picture larger than the
// decoder's limits.
PictureRead readPicture(const std::string& path);

// What a thumbnail may cost: the budget its decode claims from (shared with
// the other decodes running beside it; none: no bound beyond the decoder's
// own limits), and whether the thumbnail is still wanted (asked often
// while the file is read and decoded; once it says no, the read ends with
// an error of code Cancelled).
class DecodeBudget;
inline constexpr const char* kNotEnoughMemory = "there is not enough memory to read the picture";
struct ThumbnailLimits {
    DecodeBudget* budget = nullptr;
    std::function<bool()> cancelled;
};

// A square picture of at most `side` pixels a side for the grid, cut from
// the middle of the picture, with the picture's orientation. It comes from
// the embedded EXIF thumbnail when there is one that passes the decoder's
// checks, else from a reduced-size decode of the file. The file itself and
// the decode's memory count against the budget.
PictureRead readThumbnail(const std::string& path, int side, const ThumbnailLimits& limits = {});

} // namespace photos
