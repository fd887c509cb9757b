#pragma once

// Picture files made by tests and benchmarks: JPEGs through the project's
// encoder with an Exif block from exiv2 (an orientation, and the embedded
// thumbnail cameras write), damaged variants of them, and a scratch folder
// that removes itself.

#include "platform/foundation/Files.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"

#include <exiv2/exif.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

namespace picturefiles {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

// A bitmap of one colour, with the top-left quarter white so a turned or
// mirrored copy can be told apart.
inline std::shared_ptr<graphics::Bitmap> marked(int width, int height, Rgb colour)
{
    auto b = graphics::Bitmap::make(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool corner = x < width / 2 && y < height / 2;
            std::uint8_t* p = b->pixel(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = corner ? 255 : colour[std::size_t(c)];
            p[3] = 255;
        }
    return b;
}

// An Exif block with the orientation (none when 0) and, if given, an
// embedded JPEG thumbnail.
inline Bytes exifBlock(int orientation, const Bytes& thumbnail = {})
{
    Exiv2::ExifData data;
    data["Exif.Image.Make"] = "Test";
    if (orientation != 0)
        data["Exif.Image.Orientation"] = std::uint16_t(orientation);
    if (!thumbnail.empty())
        Exiv2::ExifThumb(data).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    return Bytes(blob.begin(), blob.end());
}

// A JPEG of the pixels with an EXIF Orientation (none when 0) and, if a
// colour is given, an embedded 160 x 120 thumbnail of that colour.
inline Bytes jpeg(const graphics::Bitmap& pixels, int orientation = 0, std::optional<Rgb> thumbnailColour = {})
{
    Bytes thumbnail;
    if (thumbnailColour)
        thumbnail = *graphics::codec::encodeJpeg(*marked(160, 120, *thumbnailColour), 80);
    Bytes exif;
    if (orientation != 0 || !thumbnail.empty())
        exif = exifBlock(orientation, thumbnail);
    return *graphics::codec::encodeJpeg(pixels, 90, exif);
}

// The file cut to the first `keep` bytes.
inline Bytes truncated(Bytes bytes, std::size_t keep)
{
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// A JPEG whose frame header claims a picture far larger than any decoder
// limit, with the small picture's data behind it.
inline Bytes claimingSize(Bytes jpeg, int width, int height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF)
            break;
        std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            break;
        }
        i += 2 + length;
    }
    return jpeg;
}

inline void write(const std::string& path, const Bytes& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    files::writeAtomically(path, bytes);
}

// Sets a file's modification time, in whole seconds since the epoch.
inline void setModified(const std::string& path, std::int64_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "tonalix-pictures")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace picturefiles
