#include "platform/graphics/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace graphics::codec {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

bool sizeAllowed(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

struct TurboHandle {
    tjhandle handle;
    explicit TurboHandle(tjhandle h) : handle(h) {}
    ~TurboHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;
};

std::string tooLarge(int width, int height)
{
    return "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

Info jpegInfo(std::span<const std::uint8_t> data)
{
    Info info;
    info.format = FileFormat::JPEG;
    TurboHandle tj(tjInitDecompress());
    int subsampling = 0, colorspace = 0;
    if (!tj.handle) {
        info.error = "the JPEG decoder could not start";
    } else if (tjDecompressHeader3(tj.handle, data.data(), static_cast<unsigned long>(data.size()), &info.width,
                                   &info.height, &subsampling, &colorspace)
               != 0) {
        info.error = std::string("not a readable JPEG (") + tjGetErrorStr2(tj.handle) + ")";
    } else if (!sizeAllowed(info.width, info.height)) {
        info.error = tooLarge(info.width, info.height);
    } else if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        info.error = "CMYK JPEG pictures are not supported";
    }
    return info;
}

Info pngInfo(std::span<const std::uint8_t> data)
{
    Info info;
    info.format = FileFormat::PNG;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        info.error = std::string("not a readable PNG (") + image.message + ")";
        return info;
    }
    info.width = int(std::min<png_uint_32>(image.width, 0x7FFFFFFF));
    info.height = int(std::min<png_uint_32>(image.height, 0x7FFFFFFF));
    if (!sizeAllowed(image.width, image.height))
        info.error = tooLarge(info.width, info.height);
    png_image_free(&image);
    return info;
}

std::string decodeJpegInto(std::span<const std::uint8_t> data, const PixelView& into)
{
    TurboHandle tj(tjInitDecompress());
    if (!tj.handle)
        return "the JPEG decoder could not start";
    int format = into.order == ChannelOrder::BGRA ? TJPF_BGRA : TJPF_RGBA;
    int status = tjDecompress2(tj.handle, data.data(), static_cast<unsigned long>(data.size()), into.data, into.width,
                               int(into.bytesPerRow), into.height, format, 0);
    // A warning (such as a file cut short) still leaves a whole picture.
    if (status != 0 && tjGetErrorCode(tj.handle) != TJERR_WARNING)
        return std::string("the JPEG data is damaged (") + tjGetErrorStr2(tj.handle) + ")";
    return {};
}

std::string decodePngInto(std::span<const std::uint8_t> data, const PixelView& into)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return std::string("not a readable PNG (") + image.message + ")";
    image.format = into.order == ChannelOrder::BGRA ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, into.data, png_int_32(into.bytesPerRow), nullptr)) {
        std::string error = std::string("the PNG data is damaged (") + image.message + ")";
        png_image_free(&image);
        return error;
    }
    return {};
}

PixelView viewOf(Bitmap& bitmap)
{
    return {bitmap.data(), bitmap.width(), bitmap.height(), bitmap.bytesPerRow(), ChannelOrder::RGBA};
}

} // namespace

FileFormat sniff(std::span<const std::uint8_t> data)
{
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return FileFormat::JPEG;
    if (data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0)
        return FileFormat::PNG;
    return FileFormat::Unknown;
}

Info readInfo(std::span<const std::uint8_t> data)
{
    switch (sniff(data)) {
    case FileFormat::JPEG:
        return jpegInfo(data);
    case FileFormat::PNG:
        return pngInfo(data);
    case FileFormat::Unknown:
        break;
    }
    Info info;
    info.error = data.empty() ? "the file is empty" : "not a JPEG or PNG file";
    return info;
}

std::string decodeInto(std::span<const std::uint8_t> data, const PixelView& into)
{
    Info info = readInfo(data);
    if (!info)
        return info.error;
    if (info.width != into.width || info.height != into.height || !into.data
        || into.bytesPerRow < std::size_t(into.width) * 4)
        return "the pixel memory does not fit the picture";
    return info.format == FileFormat::JPEG ? decodeJpegInto(data, into) : decodePngInto(data, into);
}

Decoded decode(std::span<const std::uint8_t> data)
{
    Decoded result;
    Info info = readInfo(data);
    result.format = info.format;
    if (!info) {
        result.error = info.error;
        return result;
    }
    auto bitmap = Bitmap::make(info.width, info.height);
    result.error = decodeInto(data, viewOf(*bitmap));
    if (result.error.empty())
        result.bitmap = std::move(bitmap);
    return result;
}

std::optional<Bytes> encodeJpeg(const Bitmap& bitmap, int quality, std::span<const std::uint8_t> exif,
                                ChromaSubsampling chroma)
{
    return encodeJpeg(viewOf(const_cast<Bitmap&>(bitmap)), quality, exif, chroma);
}

namespace {

// The start-of-image marker and, if there is one, the Exif block in APP1.
void startWithExif(Bytes& out, std::span<const std::uint8_t> exif)
{
    out.insert(out.end(), {0xFF, 0xD8});
    if (exif.empty())
        return;
    std::size_t length = 2 + sizeof kExifHeader + exif.size();
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
    out.insert(out.end(), std::begin(kExifHeader), std::end(kExifHeader));
    out.insert(out.end(), exif.begin(), exif.end());
}

// One JPEG of the rows [y0, y1) of the view, straight from TurboJPEG.
bool compressRows(const PixelView& pixels, int y0, int y1, int quality, int subsampling, Bytes& out)
{
    TurboHandle tj(tjInitCompress());
    if (!tj.handle)
        return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int format = pixels.order == ChannelOrder::BGRA ? TJPF_BGRA : TJPF_RGBA;
    bool ok = tjCompress2(tj.handle, pixels.data + std::size_t(y0) * pixels.bytesPerRow, pixels.width,
                          int(pixels.bytesPerRow), y1 - y0, format, &jpeg, &size, subsampling, quality, 0)
        == 0;
    if (ok)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return ok;
}

// Where a baseline JPEG's start-of-scan header ends (its entropy-coded data
// begins) and where its frame header sits; false if the layout is not the
// plain one TurboJPEG writes.
struct JpegLayout {
    std::size_t frameHeader = 0;  // offset of the SOF0 marker
    std::size_t scanHeader = 0;   // offset of the SOS marker
    std::size_t scanData = 0;     // first byte after the SOS segment
};

bool layoutOf(const Bytes& jpeg, JpegLayout& layout)
{
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        std::uint8_t marker = jpeg[i + 1];
        std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xC0)
            layout.frameHeader = i;
        if (marker == 0xDA) {
            layout.scanHeader = i;
            layout.scanData = i + 2 + length;
            return layout.frameHeader != 0 && layout.scanData < jpeg.size();
        }
        i += 2 + length;
    }
    return false;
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
        std::vector<std::thread> threads;
        for (int k = 0; k < count; ++k)
            threads.emplace_back([&, k] {
                int y0 = k * rowsPerStrip * mcuHeight, y1 = std::min(pixels.height, y0 + rowsPerStrip * mcuHeight);
                ok[k] = compressRows(pixels, y0, y1, quality, subsampling, parts[k]);
            });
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
    startWithExif(out, exif);
    // The first strip's headers, with the frame's full height and the
    // restart interval before the scan.
    std::size_t sof = out.size() + (layouts[0].frameHeader - 2);
    out.insert(out.end(), first.begin() + 2, first.begin() + std::ptrdiff_t(layouts[0].scanHeader));
    out[sof + 5] = std::uint8_t(pixels.height >> 8);
    out[sof + 6] = std::uint8_t(pixels.height & 0xFF);
    int interval = mcusPerRow * rowsPerStrip;
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(interval >> 8), std::uint8_t(interval & 0xFF)});
    out.insert(out.end(), first.begin() + std::ptrdiff_t(layouts[0].scanHeader),
               first.begin() + std::ptrdiff_t(layouts[0].scanData));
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

std::optional<Bytes> encodeJpeg(const PixelView& pixels, int quality, std::span<const std::uint8_t> exif,
                                ChromaSubsampling chroma)
{
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0)
        return std::nullopt;
    constexpr std::size_t kMaxSegment = 65535 - 2 - sizeof kExifHeader;
    if (exif.size() > kMaxSegment)
        return std::nullopt;
    quality = std::clamp(quality, 1, 100);
    int subsampling = chroma == ChromaSubsampling::Full ? TJSAMP_444 : TJSAMP_420;
    int mcuHeight = subsampling == TJSAMP_420 ? 16 : 8;
    int strips = std::min<int>(kMaxStrips, int(std::thread::hardware_concurrency()));
    if (std::int64_t(pixels.width) * pixels.height >= kStripMinPixels && strips > 1
        && pixels.height >= 2 * mcuHeight) {
        if (auto joined = encodeStrips(pixels, quality, subsampling, mcuHeight, strips, exif))
            return joined;
    }
    Bytes jpeg;
    if (!compressRows(pixels, 0, pixels.height, quality, subsampling, jpeg))
        return std::nullopt;
    Bytes out;
    out.reserve(jpeg.size() + exif.size() + 10);
    startWithExif(out, exif);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

namespace {

// Fast zlib settings: a photo compresses nearly as well at level 3 as at the
// default, in a fraction of the time.
constexpr int kPngCompressionLevel = 3;

void appendToBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// Runs the libpng writer; false if it reported an error (it longjmps here).
bool writePng(const PixelView& pixels, std::span<const std::uint8_t> exif, Bytes& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, appendToBytes, noFlush);
    png_set_compression_level(png, kPngCompressionLevel);
    png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(exif.size()), const_cast<png_bytep>(exif.data()));
    png_write_info(png, info);
    if (pixels.order == ChannelOrder::BGRA)
        png_set_bgr(png);
    for (int y = 0; y < pixels.height; ++y)
        png_write_row(png, pixels.data + std::size_t(y) * pixels.bytesPerRow);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::optional<Bytes> encodePng(const Bitmap& bitmap, std::span<const std::uint8_t> exif)
{
    return encodePng(viewOf(const_cast<Bitmap&>(bitmap)), exif);
}

std::optional<Bytes> encodePng(const PixelView& pixels, std::span<const std::uint8_t> exif)
{
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || exif.size() > 0x7FFFFFFF)
        return std::nullopt;
    Bytes out;
    out.reserve(pixels.bytesPerRow * std::size_t(pixels.height) / 2);
    if (!writePng(pixels, exif, out))
        return std::nullopt;
    return out;
}

} // namespace graphics::codec
