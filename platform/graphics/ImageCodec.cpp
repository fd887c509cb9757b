#include "platform/graphics/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace graphics::codec {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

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
