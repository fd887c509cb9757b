#include "platform/graphics/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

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

std::string dimensions(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " \u00d7 " + std::to_string(height);
}

// Names the limit a size breaks: the side or the pixel count.
std::string tooLarge(std::int64_t width, std::int64_t height)
{
    if (width > kMaxSide || height > kMaxSide)
        return dimensions(width, height) + " is larger than the limit of " + std::to_string(kMaxSide)
            + " pixels a side";
    return dimensions(width, height) + " is " + std::to_string(width * height / 1000000)
        + " megapixels, more than the limit of " + std::to_string(kMaxPixels / 1000000);
}

constexpr const char* kTruncated = "the file is truncated";

// A photograph takes well over a byte for every 32 pixels however it is
// compressed; a small file announcing a huge picture is flat synthetic
// content that would cost seconds and a gigabyte to decode, render and
// encode. Pictures up to kAlwaysAllowedPixels pass whatever their size.
constexpr std::int64_t kPixelsPerFileByte = 32;
constexpr std::int64_t kAlwaysAllowedPixels = std::int64_t(1) << 24;

std::string implausibleSize(std::int64_t width, std::int64_t height, std::size_t fileBytes)
{
    std::int64_t pixels = width * height;
    if (pixels <= kAlwaysAllowedPixels || pixels <= std::int64_t(fileBytes) * kPixelsPerFileByte)
        return {};
    return dimensions(width, height) + " is larger than the limit for a file of " + std::to_string(fileBytes)
        + " bytes";
}

// What the markers of a JPEG file say before any pixel is decoded: its
// frame, how many scans it has and how much entropy-coded data they carry.
// Hostile files are refused here on these figures, at the cost of one pass
// over the bytes, instead of inside the decoder after it took the memory.
struct JpegStructure {
    std::string error;
    int width = 0, height = 0;
    bool progressive = false;
    bool arithmetic = false;
    int scans = 0;
    std::int64_t blocks = 0;           // 8 x 8 blocks over all components
    std::size_t entropyBytes = 0;      // bytes of scan data
    bool endMarkerMissing = false;     // the file ends in the last scan's data
};

bool isFrameMarker(std::uint8_t m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

JpegStructure jpegStructure(std::span<const std::uint8_t> f)
{
    JpegStructure s;
    bool frame = false;
    std::size_t i = 2;
    auto length = [&](std::size_t at) { return std::size_t(f[at + 2]) << 8 | f[at + 3]; };
    for (;;) {
        // Fill bytes may precede a marker.
        while (i + 1 < f.size() && f[i] == 0xFF && f[i + 1] == 0xFF)
            ++i;
        if (i + 2 > f.size()) {
            s.error = kTruncated;
            return s;
        }
        if (f[i] != 0xFF) {
            s.error = "the JPEG data is damaged (no marker where one must be)";
            return s;
        }
        std::uint8_t marker = f[i + 1];
        if (marker == 0xD9)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xD8 || marker == 0x00) {
            s.error = "the JPEG data is damaged (a misplaced marker)";
            return s;
        }
        if (i + 4 > f.size() || length(i) < 2 || i + 2 + length(i) > f.size()) {
            s.error = kTruncated;
            return s;
        }
        std::size_t segment = length(i);
        const std::uint8_t* body = f.data() + i + 4;
        if (isFrameMarker(marker)) {
            if (frame || segment < 8 || segment < 8 + 3 * std::size_t(body[5])) {
                s.error = "the JPEG data is damaged (a bad frame header)";
                return s;
            }
            frame = true;
            s.height = body[1] << 8 | body[2];
            s.width = body[3] << 8 | body[4];
            s.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            s.arithmetic = marker >= 0xC9;
            int components = body[5], hMax = 1, vMax = 1;
            for (int c = 0; c < components; ++c) {
                hMax = std::max(hMax, body[6 + 3 * c + 1] >> 4);
                vMax = std::max(vMax, body[6 + 3 * c + 1] & 15);
            }
            for (int c = 0; c < components; ++c) {
                int h = std::max(1, body[6 + 3 * c + 1] >> 4), v = std::max(1, body[6 + 3 * c + 1] & 15);
                std::int64_t w = (std::int64_t(s.width) * h + hMax * 8 - 1) / (hMax * 8);
                std::int64_t hh = (std::int64_t(s.height) * v + vMax * 8 - 1) / (vMax * 8);
                s.blocks += w * hh;
            }
        }
        i += 2 + segment;
        if (marker != 0xDA)
            continue;
        if (!frame) {
            s.error = "the JPEG data is damaged (a scan before the frame header)";
            return s;
        }
        ++s.scans;
        // The entropy-coded data runs to the next marker that is not a
        // stuffed zero or a restart.
        std::size_t start = i;
        while (i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0 && !(f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7)))
            ++i;
        if (i + 1 >= f.size()) {
            // The file ends inside scan data: a transfer that lost only the
            // end marker, or a scan cut short. The decoder tells them apart
            // (it runs out of data in the second case).
            s.entropyBytes += f.size() - start;
            s.endMarkerMissing = true;
            break;
        }
        s.entropyBytes += i - start;
    }
    if (!frame || s.scans == 0)
        s.error = kTruncated;
    return s;
}

// Huffman coding spends at least one bit on every block (its DC
// difference), so a file with less scan data than that is cut short or
// forged, whatever its header claims.
bool tooLittleData(const JpegStructure& s)
{
    return !s.arithmetic && std::int64_t(s.entropyBytes) * 8 < s.blocks;
}

// Every scan costs the decoder a pass over all blocks (about 9 ns a block
// here), so a file of tiny repeated scans can keep it busy for minutes.
// Camera and editor files have at most a few dozen scans; TurboJPEG's own
// limit (TJFLAG_LIMITSCANS) is 500, and the scans times the blocks are held
// to what decodes in well under a second.
constexpr int kMaxScans = 500;
constexpr std::int64_t kMaxScanBlocks = std::int64_t(1) << 26;
// A progressive or multi-scan JPEG keeps every coefficient of the picture
// (two bytes each) while it decodes, on top of the pixels.
constexpr std::int64_t kMaxDecodeBytes = std::int64_t(1) << 30;

Info jpegInfo(std::span<const std::uint8_t> data)
{
    Info info;
    info.format = FileFormat::JPEG;
    JpegStructure s = jpegStructure(data);
    info.width = s.width;
    info.height = s.height;
    if (!s.error.empty()) {
        info.error = s.error;
        return info;
    }
    if (!sizeAllowed(s.width, s.height)) {
        bool sized = s.width != 0 && s.height != 0;
        info.error = sized ? tooLarge(s.width, s.height) : "the JPEG data is damaged (the picture has no size)";
        info.tooLarge = sized;
        return info;
    }
    info.endMarkerMissing = s.endMarkerMissing;
    info.coefficientBytes = s.progressive || s.scans > 1 ? s.blocks * 128 : 0;
    info.scanBlocks = s.scans * s.blocks;
    std::int64_t pixelBytes = std::int64_t(s.width) * s.height * 4;
    if (pixelBytes + info.coefficientBytes > kMaxDecodeBytes) {
        info.error = dimensions(s.width, s.height) + " needs " + std::to_string((pixelBytes + info.coefficientBytes) >> 20)
            + " MB to decode, more than the limit of " + std::to_string(kMaxDecodeBytes >> 20) + " MB";
        info.tooLarge = true;
        return info;
    }
    if (s.scans > kMaxScans || s.scans * s.blocks > kMaxScanBlocks) {
        info.tooLarge = true;
        info.error = "the JPEG has " + std::to_string(s.scans) + " scans, more than a " + std::to_string(s.width)
            + " \u00d7 " + std::to_string(s.height) + " picture may have";
        return info;
    }
    if (tooLittleData(s)) {
        info.error = kTruncated;
        return info;
    }
    if (info.error = implausibleSize(s.width, s.height, data.size()); !info.error.empty()) {
        info.tooLarge = true;
        return info;
    }
    TurboHandle tj(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!tj.handle) {
        info.error = "the JPEG decoder could not start";
    } else if (tjDecompressHeader3(tj.handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height,
                                   &subsampling, &colorspace)
               != 0) {
        info.error = std::string("not a readable JPEG (") + tjGetErrorStr2(tj.handle) + ")";
    } else if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        info.error = "CMYK JPEG pictures are not supported";
    }
    return info;
}

// PNG chunks that say how the samples map to light.
bool declaresColourEncoding(std::span<const std::uint8_t> data)
{
    std::size_t i = sizeof kPngSignature;
    while (i + 8 <= data.size()) {
        std::uint32_t length = std::uint32_t(data[i]) << 24 | std::uint32_t(data[i + 1]) << 16
            | std::uint32_t(data[i + 2]) << 8 | data[i + 3];
        const std::uint8_t* type = data.data() + i + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
            return false;
        if (std::memcmp(type, "gAMA", 4) == 0 || std::memcmp(type, "sRGB", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0)
            return true;
        if (length > data.size() - i - 8)
            return false;
        i += 12 + std::size_t(length);
    }
    return false;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// libpng's simple reader takes 16-bit samples without a colour chunk as
// linear light, so a mid grey comes out far too bright; such files are
// nearly always sRGB, as every 8-bit file without a chunk is taken to be.
// The copy gets an sRGB chunk right after its header.
std::vector<std::uint8_t> withSrgbChunk(std::span<const std::uint8_t> data)
{
    constexpr std::size_t kHeaderEnd = 8 + 25;  // signature, IHDR
    std::vector<std::uint8_t> out(data.begin(), data.begin() + kHeaderEnd);
    std::uint8_t chunk[13] = {0, 0, 0, 1, 's', 'R', 'G', 'B', 0 /* perceptual */};
    std::uint32_t crc = crc32(chunk + 4, 5);
    for (int k = 0; k < 4; ++k)
        chunk[9 + k] = std::uint8_t(crc >> (24 - 8 * k));
    out.insert(out.end(), std::begin(chunk), std::end(chunk));
    out.insert(out.end(), data.begin() + kHeaderEnd, data.end());
    return out;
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
        info.error = tooLarge(image.width, image.height);
    else
        info.error = implausibleSize(image.width, image.height, data.size());
    info.tooLarge = !info.error.empty();
    png_image_free(&image);
    return info;
}

// libjpeg reports a file cut short as a warning and fills the missing rows
// with grey.
bool isTruncationWarning(const char* message)
{
    std::string text(message ? message : "");
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text.find("premature end") != std::string::npos;
}

// A picture chosen to be edited and saved must be whole, so a cut file
// fails; other warnings (stray bytes between markers) still give a whole
// picture.
std::string decodeJpegTolerant(std::span<const std::uint8_t> data, const PixelView& into, int format)
{
    TurboHandle tj(tjInitDecompress());
    if (!tj.handle)
        return "the JPEG decoder could not start";
    int status = tjDecompress2(tj.handle, data.data(), static_cast<unsigned long>(data.size()), into.data, into.width,
                               int(into.bytesPerRow), into.height, format, 0);
    if (status == 0)
        return {};
    const char* message = tjGetErrorStr2(tj.handle);
    if (tjGetErrorCode(tj.handle) == TJERR_WARNING && !isTruncationWarning(message))
        return {};
    if (isTruncationWarning(message))
        return "the file is cut short";
    return std::string("the JPEG data is damaged (") + message + ")";
}

std::string decodeJpegInto(std::span<const std::uint8_t> file, const PixelView& into, bool endMarkerMissing,
                           MinorDamage minor)
{
    Bytes completed;
    std::span<const std::uint8_t> data = endMarkerMissing ? withEndMarker(file, completed) : file;
    int format = into.order == ChannelOrder::BGRA ? TJPF_BGRA : TJPF_RGBA;
    if (minor == MinorDamage::Tolerated)
        return decodeJpegTolerant(data, into, format);
    TurboHandle tj(tjInitDecompress());
    if (!tj.handle)
        return "the JPEG decoder could not start";
    // A warning means a damaged or cut stream, which would otherwise come out
    // as a grey picture reported as a success.
    int status = tjDecompress2(tj.handle, data.data(), static_cast<unsigned long>(data.size()), into.data, into.width,
                               int(into.bytesPerRow), into.height, format, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    if (status == 0)
        return {};
    std::string message = tjGetErrorStr2(tj.handle);
    // With the end marker put back, running into it early means the scan
    // itself was cut.
    if (message.find("Premature end") != std::string::npos || endMarkerMissing)
        return kTruncated;
    return "the JPEG data is damaged (" + message + ")";
}

std::string decodePngInto(std::span<const std::uint8_t> data, const PixelView& into)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return std::string("not a readable PNG (") + image.message + ")";
    std::vector<std::uint8_t> patched;
    if ((image.format & PNG_FORMAT_FLAG_LINEAR) && !declaresColourEncoding(data)) {
        png_image_free(&image);
        patched = withSrgbChunk(data);
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, patched.data(), patched.size()))
            return std::string("not a readable PNG (") + image.message + ")";
    }
    image.format = into.order == ChannelOrder::BGRA ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, into.data, png_int_32(into.bytesPerRow), nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        if (message.find("Not enough image data") != std::string::npos || message.find("unexpected end") != std::string::npos
            || message.find("Read Error") != std::string::npos || message.find("beyond end of data") != std::string::npos)
            return kTruncated;
        return "the PNG data is damaged (" + message + ")";
    }
    return {};
}

PixelView viewOf(Bitmap& bitmap)
{
    return {bitmap.data(), bitmap.width(), bitmap.height(), bitmap.bytesPerRow(), ChannelOrder::RGBA};
}

} // namespace

foundation::Error error(ErrorCode code, std::string description)
{
    return {kErrorDomain, long(code), std::move(description), ""};
}

bool is(const foundation::Error& error, ErrorCode code)
{
    return error.domain == kErrorDomain && error.code == long(code);
}

FileFormat sniff(std::span<const std::uint8_t> data)
{
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return FileFormat::JPEG;
    if (data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0)
        return FileFormat::PNG;
    return FileFormat::Unknown;
}

std::span<const std::uint8_t> withEndMarker(std::span<const std::uint8_t> jpeg, Bytes& storage)
{
    storage.assign(jpeg.begin(), jpeg.end());
    // A file cut between the two bytes of the marker keeps its first.
    if (!storage.empty() && storage.back() == 0xFF)
        storage.pop_back();
    storage.insert(storage.end(), {0xFF, 0xD9});
    return storage;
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

namespace {

std::string decodeKnown(std::span<const std::uint8_t> data, const Info& info, const PixelView& into,
                        MinorDamage minor)
{
    if (info.width != into.width || info.height != into.height || !into.data
        || into.bytesPerRow < std::size_t(into.width) * 4)
        return "the pixel memory does not fit the picture";
    return info.format == FileFormat::JPEG ? decodeJpegInto(data, into, info.endMarkerMissing, minor)
                                           : decodePngInto(data, into);
}

foundation::Error refusal(const Info& info)
{
    return error(info.tooLarge ? ErrorCode::TooLarge : ErrorCode::Unreadable, info.error);
}

} // namespace

foundation::Expected<void> decodeInto(std::span<const std::uint8_t> data, const PixelView& into)
{
    Info info = readInfo(data);
    if (!info)
        return refusal(info);
    if (std::string failure = decodeKnown(data, info, into, MinorDamage::Refused); !failure.empty())
        return error(ErrorCode::Unreadable, std::move(failure));
    return {};
}

Decoded decode(std::span<const std::uint8_t> data, MinorDamage minor)
{
    Info info = readInfo(data);
    if (!info)
        return refusal(info);
    auto bitmap = Bitmap::make(info.width, info.height);
    if (std::string failure = decodeKnown(data, info, viewOf(*bitmap), minor); !failure.empty())
        return error(ErrorCode::Unreadable, std::move(failure));
    return bitmap;
}

namespace {

// Fast zlib settings: on photos, run-length matching after the "up" filter
// compresses about as well as level 3 with every filter tried, in under a
// third of the time (0.45 s against 1.5 s for 12 megapixels).
constexpr int kPngCompressionLevel = 1;
constexpr int kPngStrategy = Z_RLE;
constexpr int kPngFilters = PNG_FILTER_UP;

bool isOpaque(const PixelView& pixels)
{
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* row = pixels.data + std::size_t(y) * pixels.bytesPerRow;
        for (int x = 0; x < pixels.width; ++x)
            if (row[4 * x + 3] != 0xFF)
                return false;
    }
    return true;
}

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
    png_set_compression_strategy(png, kPngStrategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilters);
    // An opaque picture needs no alpha channel: a quarter less to compress and store.
    bool opaque = isOpaque(pixels);
    png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(exif.size()), const_cast<png_bytep>(exif.data()));
    png_write_info(png, info);
    if (opaque)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    if (pixels.order == ChannelOrder::BGRA)
        png_set_bgr(png);
    for (int y = 0; y < pixels.height; ++y)
        png_write_row(png, pixels.data + std::size_t(y) * pixels.bytesPerRow);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

foundation::Expected<Bytes> encodePng(const Bitmap& bitmap, std::span<const std::uint8_t> exif)
{
    return encodePng(viewOf(const_cast<Bitmap&>(bitmap)), exif);
}

foundation::Expected<Bytes> encodePng(const PixelView& pixels, std::span<const std::uint8_t> exif)
{
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || exif.size() > 0x7FFFFFFF)
        return error(ErrorCode::NotEncoded, "there is no picture to encode");
    Bytes out;
    out.reserve(pixels.bytesPerRow * std::size_t(pixels.height) / 2);
    if (!writePng(pixels, exif, out))
        return error(ErrorCode::NotEncoded, "the PNG encoder failed");
    return out;
}

} // namespace graphics::codec
