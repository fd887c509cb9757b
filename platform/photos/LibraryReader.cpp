#include "platform/photos/LibraryReader.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/photos/Album.h"
#include "platform/photos/DecodeBudget.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace photos {

namespace {

// An Exif APP1 segment is at most 64 KiB and sits before the image data, so
// a prefix this long holds it, and the embedded thumbnail inside it.
constexpr std::size_t kExifPrefix = std::size_t(128) << 10;

bool hasPictureExtension(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == "jpg" || ext == "jpeg" || ext == "png";
}

// The picture files directly in a folder, newest first; a name breaks a tie
// (the library's names carry the time, so the later name is the newer).
std::vector<LibraryPicture> picturesIn(const std::string& directory)
{
    std::vector<LibraryPicture> found;
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return found;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        // Hidden files include the library's own half-written temporaries.
        if (name.empty() || name.front() == '.' || !hasPictureExtension(name))
            continue;
        std::string path = paths::join(directory, name);
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::int64_t modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        found.push_back({std::move(path), modified, std::uint64_t(st.st_size)});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const LibraryPicture& a, const LibraryPicture& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
    });
    return found;
}

// At most `limit` bytes from the start of a regular file; an error when it
// cannot be opened or is larger than kMaxFileSize.
foundation::Expected<files::Bytes> readPrefix(const std::string& path, std::size_t limit)
{
    using graphics::codec::ErrorCode;
    // Without blocking: a named pipe or a device under a picture's name
    // must fail here, not hang the picker or the screen.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return graphics::codec::error(ErrorCode::Unreadable, "the file could not be opened");
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return graphics::codec::error(ErrorCode::Unreadable, "not a picture file");
    }
    if (std::uint64_t(st.st_size) > LibraryReader::kMaxFileSize) {
        close(fd);
        return graphics::codec::error(ErrorCode::Unreadable, "the file is too large");
    }
    files::Bytes bytes(std::min<std::size_t>(limit, std::size_t(st.st_size)));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

// The middle square of the bitmap, averaged down to at most `side` pixels.
std::shared_ptr<graphics::Bitmap> middleSquare(const graphics::Bitmap& source, int side)
{
    int square = std::min(source.width(), source.height());
    int out = std::max(1, std::min(side, square));
    int x0 = (source.width() - square) / 2, y0 = (source.height() - square) / 2;
    auto result = graphics::Bitmap::make(out, out);
    for (int oy = 0; oy < out; ++oy) {
        int sy0 = y0 + oy * square / out, sy1 = std::max(sy0 + 1, y0 + (oy + 1) * square / out);
        for (int ox = 0; ox < out; ++ox) {
            int sx0 = x0 + ox * square / out, sx1 = std::max(sx0 + 1, x0 + (ox + 1) * square / out);
            std::array<std::uint32_t, 4> sum{};
            for (int sy = sy0; sy < sy1; ++sy) {
                const std::uint8_t* p = source.pixel(sx0, sy);
                for (int sx = sx0; sx < sx1; ++sx, p += 4)
                    for (int c = 0; c < 4; ++c)
                        sum[std::size_t(c)] += p[c];
            }
            std::uint32_t n = std::uint32_t((sy1 - sy0) * (sx1 - sx0));
            std::uint8_t* q = result->pixel(ox, oy);
            for (int c = 0; c < 4; ++c)
                q[c] = std::uint8_t((sum[std::size_t(c)] + n / 2) / n);
        }
    }
    return result;
}

graphics::Orientation orientationOf(std::span<const std::uint8_t> file)
{
    auto exif = graphics::metadata::exifBlock(file);
    return orientationFromExif(exif ? graphics::metadata::exifOrientation(*exif) : 1);
}

} // namespace

LibraryReader::LibraryReader(std::string libraryDirectory, std::string picturesDirectory)
    : m_libraryDirectory(std::move(libraryDirectory)), m_picturesDirectory(std::move(picturesDirectory))
{
}

LibraryReader LibraryReader::standard()
{
    return LibraryReader(album::directory(), album::picturesDirectory());
}

std::vector<LibraryPicture> LibraryReader::pictures() const
{
    std::vector<LibraryPicture> all = picturesIn(m_libraryDirectory);
    if (m_picturesDirectory != m_libraryDirectory) {
        std::vector<LibraryPicture> others = picturesIn(m_picturesDirectory);
        all.insert(all.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    }
    return all;
}

graphics::Orientation orientationFromExif(int exifOrientation)
{
    using graphics::Orientation;
    switch (exifOrientation) {
    case 1: return Orientation::Up;
    case 3: return Orientation::Down;
    case 8: return Orientation::Left;
    case 6: return Orientation::Right;
    case 2: return Orientation::UpMirrored;
    case 4: return Orientation::DownMirrored;
    case 5: return Orientation::LeftMirrored;
    case 7: return Orientation::RightMirrored;
    default: return Orientation::Up;
    }
}

namespace {

namespace codec = graphics::codec;
using codec::ErrorCode;

// The reduced picture of a file's bytes under a claim on the budget; the
// claim covers the decode for as long as it runs.
foundation::Expected<std::shared_ptr<graphics::Bitmap>> decodeWithin(std::span<const std::uint8_t> data, int side,
                                                                     const ThumbnailLimits& limits,
                                                                     std::optional<DecodeBudget::Claim>& held)
{
    codec::ReducedPlan plan = codec::planReduced(data, side);
    if (!plan)
        return codec::error(plan.info.tooLarge ? ErrorCode::TooLarge : ErrorCode::Unreadable, plan.info.error);
    std::optional<DecodeBudget::Claim> claim;
    if (limits.budget) {
        // Grown at once when the budget has room; otherwise whatever is
        // held goes back first, so no two decodes ever wait on each other.
        if (!held || !held->tryGrow(plan.bytes)) {
            std::size_t heldBytes = held ? held->bytes() : 0;
            held.reset();
            auto outcome = limits.budget->claim(heldBytes + plan.bytes, limits.cancelled);
            if (!outcome.claim) {
                if (outcome.refusal == DecodeBudget::Refusal::Cancelled)
                    return codec::error(ErrorCode::Cancelled, codec::kCancelled);
                return codec::error(ErrorCode::TooLarge,
                                    "decoding it takes " + std::to_string(plan.bytes >> 20) + " MB, more than the "
                                        + std::to_string(limits.budget->capacity() >> 20)
                                        + " MB thumbnails may take");
            }
            claim = std::move(outcome.claim);
        }
    }
    return codec::decodeReduced(data, plan, limits.cancelled);
}

PictureRead readWholePicture(const std::string& path)
{
    auto bytes = readPrefix(path, LibraryReader::kMaxFileSize);
    if (!bytes)
        return bytes.error();
    codec::Decoded decoded = codec::decode(*bytes, codec::MinorDamage::Tolerated);
    if (!decoded)
        return decoded.error();
    // The file's own metadata goes with the picture, when exiv2 reads it.
    std::shared_ptr<const std::vector<std::uint8_t>> fileExif;
    if (auto exif = graphics::metadata::exifBlock(*bytes); exif && graphics::metadata::isReadable(*exif))
        fileExif = std::make_shared<const std::vector<std::uint8_t>>(std::move(*exif));
    const int exifOrientation = fileExif ? graphics::metadata::exifOrientation(*fileExif) : 1;
    return graphics::Image(std::move(*decoded), 1, orientationFromExif(exifOrientation)).withFileExif(fileExif);
}

} // namespace

PictureRead readPicture(const std::string& path)
{
    try {
        return readWholePicture(path);
    } catch (const std::bad_alloc&) {
        return codec::error(ErrorCode::NoMemory, kNotEnoughMemory);
    }
}

PictureRead readThumbnail(const std::string& path, int side, const ThumbnailLimits& limits)
{
    try {
        auto head = readPrefix(path, kExifPrefix);
        if (!head)
            return head.error();
        codec::FileFormat format = codec::sniff(*head);
        if (format == codec::FileFormat::Unknown)
            return codec::error(ErrorCode::Unreadable, head->empty() ? "the file is empty" : "not a JPEG or PNG file");
        auto exif = graphics::metadata::exifBlock(*head);
        graphics::Orientation orientation = orientationFromExif(exif ? graphics::metadata::exifOrientation(*exif) : 1);

        std::optional<DecodeBudget::Claim> held;
        foundation::Expected<std::shared_ptr<graphics::Bitmap>> reduced = codec::error(ErrorCode::Unreadable, "");
        // An embedded thumbnail that fails any check (a forged frame, a scan
        // bomb) is passed over for the picture itself.
        if (exif && format == codec::FileFormat::JPEG)
            if (auto embedded = graphics::metadata::exifThumbnail(*exif))
                reduced = decodeWithin(*embedded, side, limits, held);
        if (!reduced && codec::is(reduced.error(), ErrorCode::Cancelled))
            return reduced.error();
        if (!reduced) {
            std::optional<files::Bytes> whole;
            if (head->size() < kExifPrefix) {
                whole = std::move(*head);
            } else {
                struct stat st;
                std::uint64_t size = stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
                // The file's bytes are held while it decodes: they count too.
                if (limits.budget) {
                    auto outcome = limits.budget->claim(std::size_t(std::min(size, LibraryReader::kMaxFileSize)),
                                                        limits.cancelled);
                    if (!outcome.claim) {
                        if (outcome.refusal == DecodeBudget::Refusal::Cancelled)
                            return codec::error(ErrorCode::Cancelled, codec::kCancelled);
                        return codec::error(ErrorCode::TooLarge, "the file is larger than thumbnails may take");
                    }
                    held = std::move(outcome.claim);
                }
                auto read = readPrefix(path, held ? held->bytes() : LibraryReader::kMaxFileSize);
                if (!read)
                    return read.error();
                whole = std::move(*read);
            }
            reduced = decodeWithin(*whole, side, limits, held);
            // The PNG's own Exif block can sit anywhere before its image data.
            if (format == codec::FileFormat::PNG)
                orientation = orientationOf(*whole);
        }
        if (!reduced)
            return reduced.error();
        return graphics::Image(middleSquare(**reduced, side), 1, orientation);
    } catch (const std::bad_alloc&) {
        return codec::error(ErrorCode::NoMemory, kNotEnoughMemory);
    }
}

} // namespace photos
