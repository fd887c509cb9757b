#pragma once

// The codec's own view of the segments of the JPEGs TurboJPEG and libjpeg
// write, for the encoders that join strips into one file.

#include "platform/graphics/ImageCodec.h"

#include <cstdint>
#include <span>

namespace graphics::codec::jpegsegments {

inline constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
inline constexpr std::uint8_t kApp0 = 0xE0;
inline constexpr std::uint8_t kStartOfFrame = 0xC0;
inline constexpr std::uint8_t kStartOfScan = 0xDA;

// Where a baseline JPEG's headers sit: the JFIF segment (if any), the frame
// header and the start of scan, and where its entropy-coded data begins.
struct JpegLayout {
    std::size_t headersBegin = 2;  // first byte after SOI and the JFIF segment
    std::size_t frameHeader = 0;   // offset of the SOF0 marker
    std::size_t scanHeader = 0;    // offset of the SOS marker
    std::size_t scanData = 0;      // first byte after the SOS segment
};

// False if the layout is not the plain one TurboJPEG writes.
inline bool layoutOf(const Bytes& jpeg, JpegLayout& layout)
{
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        std::uint8_t marker = jpeg[i + 1];
        std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == kApp0 && i == 2)
            layout.headersBegin = i + 2 + length;
        if (marker == kStartOfFrame)
            layout.frameHeader = i;
        if (marker == kStartOfScan) {
            layout.scanHeader = i;
            layout.scanData = i + 2 + length;
            return layout.frameHeader != 0 && layout.scanData < jpeg.size();
        }
        i += 2 + length;
    }
    return false;
}

// The start-of-image marker and, if there is one, the Exif block in APP1.
inline void startWithExif(Bytes& out, std::span<const std::uint8_t> exif)
{
    out.insert(out.end(), {0xFF, 0xD8});
    if (exif.empty())
        return;
    std::size_t length = 2 + sizeof kExifHeader + exif.size();
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
    out.insert(out.end(), std::begin(kExifHeader), std::end(kExifHeader));
    out.insert(out.end(), exif.begin(), exif.end());
}

// Where the headers to keep begin: an Exif file carries no JFIF segment,
// since both claim the place right after the start of the image.
inline std::size_t keptHeadersBegin(const JpegLayout& layout, std::span<const std::uint8_t> exif)
{
    return exif.empty() ? 2 : layout.headersBegin;
}

} // namespace graphics::codec::jpegsegments
