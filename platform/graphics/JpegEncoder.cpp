#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/JpegSegments.h"

#include "platform/foundation/Dispatch.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace graphics::codec {

namespace {

using namespace jpegsegments;

struct TurboDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboDeleter>;

struct TurboBuffer {
    void operator()(unsigned char* data) const { tjFree(data); }
};

// One JPEG of the rows [y0, y1) of the view, straight from TurboJPEG.
bool compressRows(const PixelView& pixels, int y0, int y1, int quality, int subsampling, Bytes& out)
{
    TurboHandle tj(tjInitCompress());
    if (!tj)
        return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int format = pixels.order == ChannelOrder::BGRA ? TJPF_BGRA : TJPF_RGBA;
    int status = tjCompress2(tj.get(), pixels.data + std::size_t(y0) * pixels.bytesPerRow, pixels.width,
                             int(pixels.bytesPerRow), y1 - y0, format, &jpeg, &size, subsampling, quality, 0);
    std::unique_ptr<unsigned char, TurboBuffer> owned(jpeg);
    if (status != 0 || !jpeg || size == 0)
        return false;
    out.assign(jpeg, jpeg + size);
    return true;
}

// Big pictures are encoded as horizontal strips on several threads and
// joined into one baseline JPEG with restart markers between the strips:
// each strip starts its DC prediction afresh, exactly as a restart interval
// does, and chroma is subsampled within MCUs only, so the joined file
// decodes to the same pixels as one encoded in a single pass.
constexpr std::int64_t kStripMinPixels = std::int64_t(1) << 21;
constexpr int kMaxStrips = 8;

std::optional<Bytes> encodeStrips(const PixelView& pixels, int quality, int subsampling, int mcuHeight,
                                  int strips, std::span<const std::uint8_t> exif)
{
    int mcuWidth = subsampling == TJSAMP_420 ? 16 : 8;
    int mcusPerRow = (pixels.width + mcuWidth - 1) / mcuWidth;
    int mcuRows = (pixels.height + mcuHeight - 1) / mcuHeight;
    int rowsPerStrip = std::max(1, (mcuRows + strips - 1) / strips);
    rowsPerStrip = std::min(rowsPerStrip, 65535 / mcusPerRow);  // the restart interval is 16 bits
    if (rowsPerStrip < 1)
        return std::nullopt;
    int count = (mcuRows + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<Bytes> parts(static_cast<std::size_t>(count));
    std::vector<char> ok(static_cast<std::size_t>(count), 0);
    {
        auto strip = [&](int k) {
            int y0 = k * rowsPerStrip * mcuHeight, y1 = std::min(pixels.height, y0 + rowsPerStrip * mcuHeight);
            ok[k] = compressRows(pixels, y0, y1, quality, subsampling, parts[k]);
        };
        // The first strip on the calling thread, which would only wait.
        std::vector<std::thread> threads;
        for (int k = 1; k < count; ++k)
            threads.emplace_back(strip, k);
        strip(0);
        for (auto& t : threads)
            t.join();
    }
    std::vector<JpegLayout> layouts(parts.size());
    std::size_t total = 64 + exif.size();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (!ok[k] || !layoutOf(parts[k], layouts[k]))
            return std::nullopt;
        total += parts[k].size();
    }

    Bytes out;
    out.reserve(total);
    const Bytes& first = parts[0];
    const JpegLayout& head = layouts[0];
    startWithExif(out, exif);
    // The first strip's headers, with the frame's full height and the
    // restart interval before the scan.
    std::size_t begin = keptHeadersBegin(head, exif);
    std::size_t sof = out.size() + (head.frameHeader - begin);
    out.insert(out.end(), first.begin() + std::ptrdiff_t(begin), first.begin() + std::ptrdiff_t(head.scanHeader));
    out[sof + 5] = std::uint8_t(pixels.height >> 8);
    out[sof + 6] = std::uint8_t(pixels.height & 0xFF);
    int interval = mcusPerRow * rowsPerStrip;
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(interval >> 8), std::uint8_t(interval & 0xFF)});
    out.insert(out.end(), first.begin() + std::ptrdiff_t(head.scanHeader),
               first.begin() + std::ptrdiff_t(head.scanData));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Bytes& part = parts[k];
        // The strip's entropy-coded data, without its end-of-image marker.
        out.insert(out.end(), part.begin() + std::ptrdiff_t(layouts[k].scanData), part.end() - 2);
        if (k + 1 < parts.size())
            out.insert(out.end(), {0xFF, std::uint8_t(0xD0 + k % 8)});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

} // namespace

foundation::Expected<Bytes> encodeJpeg(const PixelView& pixels, int quality, std::span<const std::uint8_t> exif,
                                       ChromaSubsampling chroma, int threads)
{
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || pixels.bytesPerRow < std::size_t(pixels.width) * 4)
        return error(ErrorCode::NotEncoded, "there is no picture to encode");
    if (quality < 1 || quality > 100)
        return error(ErrorCode::NotEncoded, "the JPEG quality " + std::to_string(quality) + " is not 1 to 100");
    constexpr std::size_t kMaxSegment = 65535 - 2 - sizeof kExifHeader;
    if (exif.size() > kMaxSegment)
        return error(ErrorCode::NotEncoded, "the metadata is larger than a JPEG holds");
    int subsampling = chroma == ChromaSubsampling::Full ? TJSAMP_444 : TJSAMP_420;
    int mcuHeight = subsampling == TJSAMP_420 ? 16 : 8;
    int strips = std::min(kMaxStrips, threads > 0 ? threads : foundation::thread::usableCores());
    if (std::int64_t(pixels.width) * pixels.height >= kStripMinPixels && strips > 1
        && pixels.height >= 2 * mcuHeight) {
        if (auto joined = encodeStrips(pixels, quality, subsampling, mcuHeight, strips, exif))
            return std::move(*joined);
    }
    Bytes jpeg;
    JpegLayout layout;
    if (!compressRows(pixels, 0, pixels.height, quality, subsampling, jpeg) || !layoutOf(jpeg, layout))
        return error(ErrorCode::NotEncoded, "the JPEG encoder failed");
    Bytes out;
    out.reserve(jpeg.size() + exif.size() + 10);
    startWithExif(out, exif);
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(keptHeadersBegin(layout, exif)), jpeg.end());
    return out;
}

foundation::Expected<Bytes> encodeJpeg(const Bitmap& bitmap, int quality, std::span<const std::uint8_t> exif,
                                       ChromaSubsampling chroma)
{
    // The encoder only reads through the view.
    PixelView view{const_cast<std::uint8_t*>(bitmap.data()), bitmap.width(), bitmap.height(), bitmap.bytesPerRow(),
                   ChannelOrder::RGBA};
    return encodeJpeg(view, quality, exif, chroma);
}

} // namespace graphics::codec
