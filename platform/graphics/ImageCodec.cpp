#include "platform/graphics/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace graphics::codec {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// Chroma at full resolution from this quality on: fine detail in colour
// survives where the file is meant to be kept.
constexpr int kFullChromaQuality = 90;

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

Decoded decodeJpeg(std::span<const std::uint8_t> data)
{
    Decoded result;
    result.format = FileFormat::JPEG;
    TurboHandle tj(tjInitDecompress());
    if (!tj.handle) {
        result.error = "the JPEG decoder could not start";
        return result;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height,
                            &subsampling, &colorspace)
        != 0) {
        result.error = std::string("not a readable JPEG (") + tjGetErrorStr2(tj.handle) + ")";
        return result;
    }
    if (!sizeAllowed(width, height)) {
        result.error = "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return result;
    }
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        result.error = "CMYK JPEG pictures are not supported";
        return result;
    }
    auto bitmap = Bitmap::make(width, height);
    int status = tjDecompress2(tj.handle, data.data(), static_cast<unsigned long>(data.size()), bitmap->data(), width,
                               int(bitmap->bytesPerRow()), height, TJPF_RGBA, 0);
    // A warning (such as a file cut short) still leaves a whole picture.
    if (status != 0 && tjGetErrorCode(tj.handle) != TJERR_WARNING) {
        result.error = std::string("the JPEG data is damaged (") + tjGetErrorStr2(tj.handle) + ")";
        return result;
    }
    result.bitmap = std::move(bitmap);
    return result;
}

Decoded decodePng(std::span<const std::uint8_t> data)
{
    Decoded result;
    result.format = FileFormat::PNG;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        result.error = std::string("not a readable PNG (") + image.message + ")";
        return result;
    }
    if (!sizeAllowed(image.width, image.height)) {
        result.error = "the picture is too large (" + std::to_string(image.width) + " x "
            + std::to_string(image.height) + ")";
        png_image_free(&image);
        return result;
    }
    image.format = PNG_FORMAT_RGBA;
    auto bitmap = Bitmap::make(int(image.width), int(image.height));
    if (!png_image_finish_read(&image, nullptr, bitmap->data(), png_int_32(bitmap->bytesPerRow()), nullptr)) {
        result.error = std::string("the PNG data is damaged (") + image.message + ")";
        png_image_free(&image);
        return result;
    }
    result.bitmap = std::move(bitmap);
    return result;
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

Decoded decode(std::span<const std::uint8_t> data)
{
    switch (sniff(data)) {
    case FileFormat::JPEG:
        return decodeJpeg(data);
    case FileFormat::PNG:
        return decodePng(data);
    case FileFormat::Unknown:
        break;
    }
    Decoded result;
    result.error = data.empty() ? "the file is empty" : "not a JPEG or PNG file";
    return result;
}

std::optional<Bytes> encodeJpeg(const Bitmap& bitmap, int quality, std::span<const std::uint8_t> exif)
{
    if (bitmap.isEmpty())
        return std::nullopt;
    constexpr std::size_t kMaxSegment = 65535 - 2 - sizeof kExifHeader;
    if (exif.size() > kMaxSegment)
        return std::nullopt;
    quality = std::clamp(quality, 1, 100);
    TurboHandle tj(tjInitCompress());
    if (!tj.handle)
        return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int subsampling = quality >= kFullChromaQuality ? TJSAMP_444 : TJSAMP_420;
    if (tjCompress2(tj.handle, bitmap.data(), bitmap.width(), int(bitmap.bytesPerRow()), bitmap.height(), TJPF_RGBA,
                    &jpeg, &size, subsampling, quality, 0)
        != 0) {
        tjFree(jpeg);
        return std::nullopt;
    }
    Bytes out;
    out.reserve(size + (exif.empty() ? 0 : exif.size() + 10));
    out.insert(out.end(), jpeg, jpeg + 2);  // start of image
    if (!exif.empty()) {
        std::size_t length = 2 + sizeof kExifHeader + exif.size();
        out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
        out.insert(out.end(), std::begin(kExifHeader), std::end(kExifHeader));
        out.insert(out.end(), exif.begin(), exif.end());
    }
    out.insert(out.end(), jpeg + 2, jpeg + size);
    tjFree(jpeg);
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
bool writePng(const Bitmap& bitmap, std::span<const std::uint8_t> exif, Bytes& out)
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
    png_set_IHDR(png, info, png_uint_32(bitmap.width()), png_uint_32(bitmap.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(exif.size()), const_cast<png_bytep>(exif.data()));
    png_write_info(png, info);
    for (int y = 0; y < bitmap.height(); ++y)
        png_write_row(png, bitmap.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::optional<Bytes> encodePng(const Bitmap& bitmap, std::span<const std::uint8_t> exif)
{
    if (bitmap.isEmpty() || exif.size() > 0x7FFFFFFF)
        return std::nullopt;
    Bytes out;
    out.reserve(bitmap.bytesPerRow() * std::size_t(bitmap.height()) / 2);
    if (!writePng(bitmap, exif, out))
        return std::nullopt;
    return out;
}

} // namespace graphics::codec
