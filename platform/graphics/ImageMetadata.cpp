/*
 * Pulls the raw Exif block out of a JPEG or PNG by walking its segments or chunks, and answers
 * questions about such a block through exiv2. The extracted block starts at the TIFF header for
 * both formats, which is the form the other functions take as input. Their parsing goes through
 * one helper that mutes exiv2's log and turns its exceptions into a plain false.
 */
#include "platform/graphics/ImageMetadata.h"

#include <exiv2/exif.hpp>
#include <exiv2/error.hpp>

#include <cstring>
#include <iterator>
#include <mutex>

namespace graphics::metadata {

namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr const char* kOrientationKey = "Exif.Image.Orientation";

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Starts behind the two-byte start marker. A segment's length counts its own two bytes but not the
// marker: length 16 means a 14-byte body and the next marker 18 bytes on.
std::optional<Bytes> jpegExif(std::span<const std::uint8_t> f)
{
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        std::uint8_t marker = f[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // image data or end: no more metadata
            break;
        std::size_t length = std::size_t(f[i + 2]) << 8 | f[i + 3];
        // A length below 2 would make the body size wrap around; one past the end would read
        // outside the file.
        if (length < 2 || i + 2 + length > f.size())
            break;
        const std::uint8_t* body = f.data() + i + 4;
        std::size_t bodySize = length - 2;
        // APP1 also carries XMP, so the header has to match. A header with nothing behind it is
        // passed over.
        if (marker == 0xE1 && bodySize > sizeof kExifHeader && std::memcmp(body, kExifHeader, sizeof kExifHeader) == 0)
            return Bytes(body + sizeof kExifHeader, body + bodySize);
        i += 2 + length;
    }
    return std::nullopt;
}

// Each chunk is 12 bytes (length, type, checksum) plus its data, after the 8-byte signature.
// Checksums aren't compared, and an eXIf chunk of length 0 gives an empty block, not nullopt.
std::optional<Bytes> pngExif(std::span<const std::uint8_t> f)
{
    std::size_t i = 8;
    while (i + 12 <= f.size()) {
        std::uint32_t length = bigEndian32(f.data() + i);
        // The loop condition keeps this subtraction from going below zero, and comparing this way
        // avoids adding an untested length to the position.
        if (length > f.size() - i - 12)
            break;
        const std::uint8_t* type = f.data() + i + 4;
        if (std::memcmp(type, "eXIf", 4) == 0)
            return Bytes(type + 4, type + 4 + length);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            break;
        i += 12 + std::size_t(length);
    }
    return std::nullopt;
}

// exiv2 reports to standard error by default; failures here are values.
void quietExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

bool decodeExif(std::span<const std::uint8_t> exif, Exiv2::ExifData& data, Exiv2::ByteOrder& order)
{
    quietExiv2();
    // exiv2 takes the size as 32 bits, so a larger block would be cut by the cast.
    if (exif.empty() || exif.size() > 0xFFFFFFFFu)
        return false;
    try {
        // The byte order found here is handed back so a re-encoded block can keep it.
        order = Exiv2::ExifParser::decode(data, exif.data(), std::uint32_t(exif.size()));
        return order != Exiv2::invalidByteOrder;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<Bytes> encodeExif(const Exiv2::ExifData& data, Exiv2::ByteOrder order)
{
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        return Bytes(blob.begin(), blob.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a tag adds to an encoded block: its 12-byte entry, and its value
// when that is longer than the entry's four bytes.
std::size_t entryCost(const Exiv2::Exifdatum& datum)
{
    std::size_t size = datum.size();
    // Values outside the entry are padded to an even length: 7 bytes cost 12 + 8 = 20, while 4
    // bytes fit in the entry and cost 12.
    return 12 + (size > 4 ? size + (size & 1) : 0);
}

} // namespace

std::optional<Bytes> exifBlock(std::span<const std::uint8_t> file)
{
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8)
        return jpegExif(file);
    if (file.size() >= 8 && file[0] == 0x89 && std::memcmp(file.data() + 1, "PNG", 3) == 0)
        return pngExif(file);
    return std::nullopt;
}

bool isReadable(std::span<const std::uint8_t> exif)
{
    Exiv2::ExifData data;
    Exiv2::ByteOrder order;
    return decodeExif(exif, data, order) && !data.empty();
}

std::optional<Bytes> fitted(std::span<const std::uint8_t> exif, std::size_t maxBytes)
{
    // Returned without parsing, so a result here doesn't show that exiv2 can read the block.
    if (exif.size() <= maxBytes)
        return Bytes(exif.begin(), exif.end());
    Exiv2::ExifData data;
    Exiv2::ByteOrder order;
    if (!decodeExif(exif, data, order))
        return std::nullopt;
    // Room for the header and the directories' own counts and links.
    constexpr std::size_t kOverhead = 8 + 6 * 6;
    Exiv2::ExifData kept;
    std::size_t size = kOverhead;
    // Added first so that larger tags can't use up its room, and so that the shedding loop, which
    // removes from the end, reaches it last.
    auto orientation = data.findKey(Exiv2::ExifKey(kOrientationKey));
    if (orientation != data.end()) {
        kept.add(*orientation);
        size += entryCost(*orientation);
    }
    for (const auto& datum : data) {
        if (datum.key() == kOrientationKey || datum.groupName() == "Thumbnail")
            continue;
        std::size_t cost = entryCost(datum);
        // Skips this tag but goes on, since a smaller one may still fit. With a limit of 100 and
        // 56 used, a 60-byte value (cost 72) is left out and a following 10-byte one (cost 22) is
        // kept.
        if (size + cost > maxBytes)
            continue;
        kept.add(datum);
        size += cost;
    }
    // The estimate can miss what exiv2 adds itself; shed the last tags until it fits.
    for (;;) {
        auto encoded = encodeExif(kept, order);
        if (!encoded)
            return std::nullopt;
        // With one tag or none left there is nothing more to shed, so a block still too large
        // gives nothing.
        if (encoded->size() <= maxBytes || kept.count() <= 1)
            return encoded->size() <= maxBytes ? encoded : std::nullopt;
        kept.erase(std::prev(kept.end()));
    }
}

std::optional<Bytes> exifThumbnail(std::span<const std::uint8_t> exif)
{
    Exiv2::ExifData data;
    Exiv2::ByteOrder order;
    if (!decodeExif(exif, data, order))
        return std::nullopt;
    try {
        Exiv2::DataBuf buffer = Exiv2::ExifThumbC(data).copy();
        // An Exif block without a thumbnail yields an empty buffer here.
        if (buffer.size_ <= 0)
            return std::nullopt;
        return Bytes(buffer.pData_, buffer.pData_ + buffer.size_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int exifOrientation(std::span<const std::uint8_t> exif)
{
    if (exif.empty())
        return 1;
    Exiv2::ExifData data;
    Exiv2::ByteOrder order;
    if (!decodeExif(exif, data, order))
        return 1;
    auto it = data.findKey(Exiv2::ExifKey(kOrientationKey));
    // A tag can be present with no values, which leaves nothing to convert.
    if (it == data.end() || it->count() == 0)
        return 1;
    long value = it->toLong();
    return value >= 1 && value <= 8 ? int(value) : 1;
}

} // namespace graphics::metadata
