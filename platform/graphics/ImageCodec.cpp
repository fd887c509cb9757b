#include "platform/graphics/ImageCodec.h"

#include "platform/foundation/Dispatch.h"
#include "platform/graphics/JpegSegments.h"

// jpeglib.h needs the size types declared first.
#include <cstddef>
#include <cstdio>

#include <csetjmp>
#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace graphics::codec {

namespace {

using namespace jpegsegments;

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

// A baseline JPEG with restart markers at the start of MCU rows decodes in
// horizontal strips on several threads: each strip is a JPEG of its own,
// made of the file's tables and the restart intervals it covers (their
// markers renumbered from 0), which the decoder starts afresh exactly as it
// does at a restart. Chroma is interpolated across MCU rows, so each strip
// also decodes the MCU row below its own, and a strip after the first
// leaves its first pixel row to the strip above: every pixel comes out as
// a decode of the whole file makes it.
constexpr std::int64_t kStripMinPixels = std::int64_t(1) << 21;
constexpr int kMaxStrips = 8;
// Fewer MCU rows than this a strip and the decode of the extra row costs
// more than the threads gain.
constexpr int kMinStripMcuRows = 4;

struct ScanLayout {
    std::size_t scanData = 0;                 // first byte of the entropy-coded data
    std::vector<std::size_t> intervalStarts;  // offset of each restart interval's data
    std::size_t scanEnd = 0;                  // offset of the end-of-image marker
    int mcuWidth = 0, mcuHeight = 0;
    int mcusPerRow = 0, mcuRows = 0;
    int restartInterval = 0;  // MCUs; 0 for none
    std::size_t frameHeader = 0;  // offset of the SOF marker
};

// The layout when the file is one interleaved Huffman scan (with or
// without restart intervals) ending at its end-of-image marker; nothing
// otherwise.
std::optional<ScanLayout> restartLayout(std::span<const std::uint8_t> f)
{
    ScanLayout s;
    auto length = [&](std::size_t i) { return std::size_t(f[i + 2]) << 8 | f[i + 3]; };
    std::size_t i = 2;
    int frameComponents = 0, hMax = 1, vMax = 1;
    for (;;) {
        if (i + 4 > f.size() || f[i] != 0xFF)
            return std::nullopt;
        std::uint8_t marker = f[i + 1];
        std::size_t segment = length(i);
        if (segment < 2 || i + 2 + segment > f.size())
            return std::nullopt;
        const std::uint8_t* body = f.data() + i + 4;
        if (marker == 0xC0 || marker == 0xC1) {
            if (segment < 8)
                return std::nullopt;
            frameComponents = body[5];
            if ((frameComponents != 1 && frameComponents != 3) || segment < 8 + 3 * std::size_t(frameComponents))
                return std::nullopt;
            for (int c = 0; c < frameComponents; ++c) {
                hMax = std::max(hMax, body[6 + 3 * c + 1] >> 4);
                vMax = std::max(vMax, body[6 + 3 * c + 1] & 15);
            }
            int width = body[3] << 8 | body[4], height = body[1] << 8 | body[2];
            if (frameComponents == 1)
                hMax = vMax = 1;  // a single-component scan's MCU is one block
            s.mcuWidth = 8 * hMax;
            s.mcuHeight = 8 * vMax;
            s.mcusPerRow = (width + s.mcuWidth - 1) / s.mcuWidth;
            s.mcuRows = (height + s.mcuHeight - 1) / s.mcuHeight;
            s.frameHeader = i;
        } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return std::nullopt;  // progressive, lossless or arithmetic
        } else if (marker == 0xDD && segment >= 4) {
            s.restartInterval = body[0] << 8 | body[1];
        } else if (marker == 0xDA) {
            if (!s.frameHeader || segment < 3 || body[0] != frameComponents)
                return std::nullopt;
            s.scanData = i + 2 + segment;
            break;
        }
        i += 2 + segment;
    }
    // The restart markers, in order, up to the end of the image.
    const std::int64_t mcus = std::int64_t(s.mcusPerRow) * s.mcuRows;
    const std::int64_t intervals = s.restartInterval ? (mcus + s.restartInterval - 1) / s.restartInterval : 1;
    s.intervalStarts.reserve(std::size_t(intervals));
    s.intervalStarts.push_back(s.scanData);
    const std::uint8_t* data = f.data();
    std::size_t n = f.size();
    for (std::size_t j = s.scanData;;) {
        const void* hit = std::memchr(data + j, 0xFF, n - j);
        if (!hit)
            return std::nullopt;
        j = std::size_t(static_cast<const std::uint8_t*>(hit) - data);
        if (j + 1 >= n)
            return std::nullopt;
        std::uint8_t next = data[j + 1];
        if (next == 0x00 || next == 0xFF) {
            j += 1;
            continue;
        }
        if (next >= 0xD0 && next <= 0xD7) {
            if (next - 0xD0 != int((s.intervalStarts.size() - 1) % 8) || std::int64_t(s.intervalStarts.size()) >= intervals)
                return std::nullopt;
            s.intervalStarts.push_back(j + 2);
            j += 2;
            continue;
        }
        if (next != 0xD9 || std::int64_t(s.intervalStarts.size()) != intervals)
            return std::nullopt;
        s.scanEnd = j;
        break;
    }
    return s;
}

struct StripSession {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};

    static void fail(j_common_ptr cinfo) { std::longjmp(static_cast<StripSession*>(cinfo->client_data)->jump, 1); }
    // Any warning fails the strip: the whole decode then says what it is.
    static void warn(j_common_ptr cinfo, int level)
    {
        if (level < 0)
            fail(cinfo);
    }
};

// Decodes the strip's JPEG and keeps its pixel rows [keepFrom, keepTo)
// (in the strip's own rows) at the view's row `firstRow`; the rows it
// decodes beyond those go to `scratch`. The last strip reads to the end of
// the image, so trailing damage fails as it does in a whole decode.
bool decodeStrip(const Bytes& jpeg, const PixelView& into, int firstRow, int keepFrom, int keepTo, bool toEnd,
                 std::vector<std::uint8_t>& scratch)
{
    auto session = std::make_unique<StripSession>();
    jpeg_decompress_struct& cinfo = session->cinfo;
    cinfo.err = jpeg_std_error(&session->errors);
    session->errors.error_exit = StripSession::fail;
    session->errors.emit_message = StripSession::warn;
    cinfo.client_data = session.get();
    if (setjmp(session->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = into.order == ChannelOrder::BGRA ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != into.width || cinfo.output_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const int rows = toEnd ? int(cinfo.output_height) : keepTo;
    while (int(cinfo.output_scanline) < rows) {
        int y = int(cinfo.output_scanline);
        JSAMPROW row = y >= keepFrom && y < keepTo ? into.data + std::size_t(firstRow + y - keepFrom) * into.bytesPerRow
                                                   : scratch.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (toEnd)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Where strips of the file start, in MCU rows from the top: rows that
// begin a restart interval, near even shares of the picture, one strip a
// thread up to kMaxStrips; only 0 when the file does not split.
std::vector<int> stripStarts(const ScanLayout& s, int width, int height, int threads)
{
    std::vector<int> starts{0};
    int wanted = std::min(kMaxStrips, threads > 0 ? threads : foundation::thread::usableCores());
    if (wanted < 2 || s.restartInterval == 0 || std::int64_t(width) * height < kStripMinPixels)
        return starts;
    // The MCU rows a restart interval starts, in order.
    std::vector<int> startRows;
    for (std::size_t j = 0; j < s.intervalStarts.size(); ++j) {
        std::int64_t mcu = std::int64_t(j) * s.restartInterval;
        if (mcu % s.mcusPerRow == 0)
            startRows.push_back(int(mcu / s.mcusPerRow));
    }
    for (int k = 1; k < wanted; ++k) {
        int target = int(std::int64_t(s.mcuRows) * k / wanted);
        auto at = std::lower_bound(startRows.begin(), startRows.end(), target);
        if (at == startRows.end())
            break;
        if (*at - starts.back() >= kMinStripMcuRows && s.mcuRows - *at >= kMinStripMcuRows)
            starts.push_back(*at);
    }
    return starts;
}

// The JPEG of the file's MCU rows [firstMcuRow, endMcuRow): its headers
// with that height, then the restart intervals those rows lie in, their
// markers numbered from 0.
Bytes stripJpeg(std::span<const std::uint8_t> file, const ScanLayout& s, int firstMcuRow, int endMcuRow, int height)
{
    const int rows = std::min(height, endMcuRow * s.mcuHeight) - firstMcuRow * s.mcuHeight;
    const std::size_t firstInterval = std::size_t(std::int64_t(firstMcuRow) * s.mcusPerRow / s.restartInterval);
    const std::size_t endInterval = std::min(
        s.intervalStarts.size(),
        std::size_t((std::int64_t(endMcuRow) * s.mcusPerRow + s.restartInterval - 1) / s.restartInterval));
    const std::size_t dataEnd = endInterval < s.intervalStarts.size() ? s.intervalStarts[endInterval] - 2 : s.scanEnd;
    Bytes jpeg;
    jpeg.reserve(s.scanData + (dataEnd - s.intervalStarts[firstInterval]) + 2);
    // The file's offsets stay: its start-of-image marker is copied too.
    jpeg.insert(jpeg.end(), file.begin(), file.begin() + std::ptrdiff_t(s.scanData));
    jpeg[s.frameHeader + 5] = std::uint8_t(rows >> 8);
    jpeg[s.frameHeader + 6] = std::uint8_t(rows & 0xFF);
    for (std::size_t j = firstInterval; j < endInterval; ++j) {
        std::size_t begin = s.intervalStarts[j];
        std::size_t end = j + 1 < s.intervalStarts.size() ? s.intervalStarts[j + 1] - 2 : s.scanEnd;
        if (j > firstInterval)
            jpeg.insert(jpeg.end(), {0xFF, std::uint8_t(0xD0 + (j - firstInterval - 1) % 8)});
        jpeg.insert(jpeg.end(), file.begin() + std::ptrdiff_t(begin), file.begin() + std::ptrdiff_t(end));
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// False when the file does not split into strips or a strip fails; the
// caller then decodes it whole, which also names any damage.
bool decodeJpegStrips(std::span<const std::uint8_t> file, const PixelView& into, int threads)
{
    auto layout = restartLayout(file);
    if (!layout)
        return false;
    const ScanLayout& s = *layout;
    const std::vector<int> starts = stripStarts(s, into.width, into.height, threads);
    if (starts.size() < 2)
        return false;
    const int height = into.height;
    std::vector<char> ok(starts.size(), 0);
    auto strip = [&](std::size_t k) {
        const bool last = k + 1 == starts.size();
        const int firstMcuRow = starts[k];
        // Decoded: to the end, or through the first MCU row of the next strip.
        const int endMcuRow = last ? s.mcuRows : starts[k + 1] + 1;
        const int firstRow = firstMcuRow * s.mcuHeight + (k > 0 ? 1 : 0);
        const int endRow = last ? height : starts[k + 1] * s.mcuHeight + 1;
        Bytes jpeg = stripJpeg(file, s, firstMcuRow, endMcuRow, height);
        std::vector<std::uint8_t> scratch(std::size_t(into.width) * 4);
        const int keepFrom = firstRow - firstMcuRow * s.mcuHeight;
        ok[k] = decodeStrip(jpeg, into, firstRow, keepFrom, keepFrom + (endRow - firstRow), last, scratch);
    };
    // The first strip on the calling thread, which would only wait.
    std::vector<std::thread> workers;
    for (std::size_t k = 1; k < starts.size(); ++k)
        workers.emplace_back(strip, k);
    strip(0);
    for (auto& worker : workers)
        worker.join();
    return std::all_of(ok.begin(), ok.end(), [](char good) { return good != 0; });
}

std::string decodeJpegInto(std::span<const std::uint8_t> file, const PixelView& into, bool endMarkerMissing,
                           MinorDamage minor, int threads)
{
    if (!endMarkerMissing && minor == MinorDamage::Refused && decodeJpegStrips(file, into, threads))
        return {};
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

// A transcode's rows pass through bands of this many rows: a few hundred
// kilobytes of a photo's width, which stay in the caches from the decoder
// through the caller's change to the encoder.
constexpr int kBandRows = 32;

// The encoder's output, into bytes that grow as it writes.
struct BytesDestination {
    jpeg_destination_mgr manager{};  // first, so the encoder's pointer is ours
    Bytes bytes;

    static BytesDestination& of(j_compress_ptr cinfo) { return *reinterpret_cast<BytesDestination*>(cinfo->dest); }
    static void start(j_compress_ptr cinfo)
    {
        BytesDestination& d = of(cinfo);
        d.manager.next_output_byte = d.bytes.data();
        d.manager.free_in_buffer = d.bytes.size();
    }
    // The whole buffer is written: twice the room.
    static boolean grow(j_compress_ptr cinfo)
    {
        BytesDestination& d = of(cinfo);
        std::size_t used = d.bytes.size();
        d.bytes.resize(used * 2);
        d.manager.next_output_byte = d.bytes.data() + used;
        d.manager.free_in_buffer = d.bytes.size() - used;
        return TRUE;
    }
    static void finish(j_compress_ptr cinfo)
    {
        BytesDestination& d = of(cinfo);
        d.bytes.resize(d.bytes.size() - d.manager.free_in_buffer);
    }
};

// A decoder and an encoder that jump back to one place on an error or a
// warning of either.
struct TranscodeSession {
    jpeg_decompress_struct decoder{};
    jpeg_compress_struct encoder{};
    jpeg_error_mgr decoderErrors{}, encoderErrors{};
    std::jmp_buf jump{};
    BytesDestination out;

    TranscodeSession()
    {
        decoder.err = jpeg_std_error(&decoderErrors);
        encoder.err = jpeg_std_error(&encoderErrors);
        for (jpeg_error_mgr* errors : {&decoderErrors, &encoderErrors}) {
            errors->error_exit = fail;
            errors->emit_message = warn;
        }
        decoder.client_data = encoder.client_data = this;
    }
    // Either may never have been created: destroying one with no memory
    // manager does nothing.
    ~TranscodeSession()
    {
        jpeg_destroy_decompress(&decoder);
        jpeg_destroy_compress(&encoder);
    }
    static void fail(j_common_ptr cinfo) { std::longjmp(static_cast<TranscodeSession*>(cinfo->client_data)->jump, 1); }
    static void warn(j_common_ptr cinfo, int level)
    {
        if (level < 0)
            fail(cinfo);
    }
};

// One part of a transcode: the JPEG it decodes (a strip of the file, or
// the file), where that strip starts in the picture, and the picture rows
// [outFirst, outEnd) it encodes into a JPEG of its own.
struct TranscodePart {
    std::span<const std::uint8_t> jpeg;
    Bytes strip;       // the strip's own JPEG, when it is one
    int decodedFirst;  // the picture row of the strip's first row
    int outFirst, outEnd;
    bool toEnd;  // decodes to the end of the file, which is checked whole
};

// Decodes the part, hands its rows to the worker band by band and encodes
// them as libjpeg does for encodeJpeg's settings, with a restart marker
// every MCU row; the part's own JPEG on success.
std::optional<Bytes> transcodePart(const TranscodePart& part, int width, int quality, ChromaSubsampling chroma,
                                   std::optional<std::span<const std::uint8_t>> exif, BandWorker& worker)
{
    PixelView band = worker.memory(width, kBandRows);
    if (!band.data || band.width != width || band.height < kBandRows)
        return std::nullopt;
    std::vector<std::uint8_t> scratch(std::size_t(width) * 4);
    auto session = std::make_unique<TranscodeSession>();
    jpeg_decompress_struct& d = session->decoder;
    jpeg_compress_struct& c = session->encoder;
    if (setjmp(session->jump))
        return std::nullopt;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, part.jpeg.data(), static_cast<unsigned long>(part.jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = band.order == ChannelOrder::BGRA ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    if (int(d.output_width) != width || d.output_components != 4)
        return std::nullopt;

    jpeg_create_compress(&c);
    // Room for the input's size and more: seldom grown.
    session->out.bytes.resize(part.jpeg.size() + part.jpeg.size() / 4 + (std::size_t(1) << 16));
    session->out.manager.init_destination = BytesDestination::start;
    session->out.manager.empty_output_buffer = BytesDestination::grow;
    session->out.manager.term_destination = BytesDestination::finish;
    c.dest = &session->out.manager;
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(part.outEnd - part.outFirst);
    c.input_components = 4;
    c.in_color_space = band.order == ChannelOrder::BGRA ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    // As TurboJPEG sets them up for encodeJpeg.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&c, JCS_YCbCr);
    const int luma = chroma == ChromaSubsampling::Half ? 2 : 1;
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = luma;
    for (int k = 1; k < 3; ++k)
        c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
    c.restart_in_rows = 1;
    // The whole file at once: its Exif block in place of the JFIF header,
    // as encodeJpeg writes it.
    if (exif && !exif->empty())
        c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    if (exif && !exif->empty()) {
        Bytes segment(std::begin(kExifHeader), std::end(kExifHeader));
        segment.insert(segment.end(), exif->begin(), exif->end());
        jpeg_write_marker(&c, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
    }

    int filled = 0;  // rows in the band
    auto flush = [&] {
        if (filled == 0)
            return;
        PixelView rows = band;
        rows.height = filled;
        const int first = part.decodedFirst + int(d.output_scanline) - filled;
        worker.process(rows, first);
        for (int r = 0; r < filled; ++r) {
            JSAMPROW row = band.data + std::size_t(r) * band.bytesPerRow;
            jpeg_write_scanlines(&c, &row, 1);
        }
        filled = 0;
    };
    const int lastRow = part.toEnd ? int(d.output_height) : part.outEnd - part.decodedFirst;
    while (int(d.output_scanline) < lastRow) {
        const int y = part.decodedFirst + int(d.output_scanline);
        const bool kept = y >= part.outFirst && y < part.outEnd;
        JSAMPROW row = kept ? band.data + std::size_t(filled) * band.bytesPerRow : scratch.data();
        jpeg_read_scanlines(&d, &row, 1);
        if (kept && ++filled == kBandRows)
            flush();
    }
    flush();
    if (part.toEnd)
        jpeg_finish_decompress(&d);
    jpeg_finish_compress(&c);
    return std::move(session->out.bytes);
}

// Appends entropy-coded data with its restart markers renumbered from
// `next` on; returns the number the next marker takes.
int appendRenumbered(Bytes& out, std::span<const std::uint8_t> data, int next)
{
    const std::uint8_t* p = data.data();
    const std::uint8_t* end = p + data.size();
    while (p < end) {
        const void* hit = std::memchr(p, 0xFF, std::size_t(end - p));
        const std::uint8_t* mark = hit ? static_cast<const std::uint8_t*>(hit) : end;
        if (mark + 1 >= end) {
            out.insert(out.end(), p, end);
            break;
        }
        out.insert(out.end(), p, mark + 1);
        std::uint8_t code = mark[1];
        if (code == 0xFF) {  // a fill byte; the marker, if any, follows
            p = mark + 1;
            continue;
        }
        if (code >= 0xD0 && code <= 0xD7) {
            code = std::uint8_t(0xD0 + next);
            next = (next + 1) % 8;
        }
        out.push_back(code);
        p = mark + 2;
    }
    return next;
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
                        MinorDamage minor, int threads = 1)
{
    if (info.width != into.width || info.height != into.height || !into.data
        || into.bytesPerRow < std::size_t(into.width) * 4)
        return "the pixel memory does not fit the picture";
    return info.format == FileFormat::JPEG ? decodeJpegInto(data, into, info.endMarkerMissing, minor, threads)
                                           : decodePngInto(data, into);
}

foundation::Error refusal(const Info& info)
{
    return error(info.tooLarge ? ErrorCode::TooLarge : ErrorCode::Unreadable, info.error);
}

} // namespace

foundation::Expected<void> decodeInto(std::span<const std::uint8_t> data, const PixelView& into, int threads)
{
    Info info = readInfo(data);
    if (!info)
        return refusal(info);
    if (std::string failure = decodeKnown(data, info, into, MinorDamage::Refused, threads); !failure.empty())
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

std::optional<Bytes> transcodeJpeg(std::span<const std::uint8_t> data, int quality, std::span<const std::uint8_t> exif,
                                   ChromaSubsampling chroma, int threads, const BandWorkers& workers)
{
    Info info = readInfo(data);
    if (!info || info.format != FileFormat::JPEG || info.endMarkerMissing || quality < 1 || quality > 100
        || exif.size() > kMaxExifBytes)
        return std::nullopt;
    auto layout = restartLayout(data);
    if (!layout)
        return std::nullopt;
    const ScanLayout& s = *layout;
    const int width = info.width, height = info.height;
    const int outMcu = chroma == ChromaSubsampling::Half ? 16 : 8;
    std::vector<TranscodePart> parts;
    std::vector<int> starts = stripStarts(s, width, height, threads);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const bool last = k + 1 == starts.size();
        TranscodePart part;
        part.decodedFirst = starts[k] * s.mcuHeight;
        // A strip's first row lacks the chroma above it; the rows from the
        // next output MCU row on are its own.
        auto outStart = [&](std::size_t j) {
            return j == 0 ? 0 : std::min(height, (starts[j] * s.mcuHeight + 1 + outMcu - 1) / outMcu * outMcu);
        };
        part.outFirst = outStart(k);
        part.outEnd = last ? height : outStart(k + 1);
        part.toEnd = last;
        if (starts.size() == 1) {
            part.jpeg = data;
        } else {
            // Through the MCU row holding the next part's first row, whose
            // chroma the rows above it need.
            const int endMcuRow = last ? s.mcuRows : std::min(s.mcuRows, part.outEnd / s.mcuHeight + 1);
            part.strip = stripJpeg(data, s, starts[k], endMcuRow, height);
            part.jpeg = part.strip;
        }
        if (part.outEnd <= part.outFirst)
            return std::nullopt;
        parts.push_back(std::move(part));
    }

    std::vector<std::optional<Bytes>> encoded(parts.size());
    auto run = [&](std::size_t k) {
        auto worker = workers();
        if (worker)
            encoded[k] = transcodePart(parts[k], width, quality, chroma,
                                       parts.size() == 1 ? std::optional(exif) : std::nullopt, *worker);
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < parts.size(); ++k)
        helpers.emplace_back(run, k);
    run(0);
    for (auto& helper : helpers)
        helper.join();

    if (parts.size() == 1)
        return std::move(encoded[0]);
    // The parts joined into one scan: the first part's headers with the
    // picture's height, then every part's data, restarts numbered on.
    std::size_t total = 64 + exif.size();
    std::vector<JpegLayout> layouts(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (!encoded[k] || !layoutOf(*encoded[k], layouts[k]))
            return std::nullopt;
        total += encoded[k]->size();
    }
    const Bytes& first = *encoded[0];
    const JpegLayout& head = layouts[0];
    Bytes out;
    out.reserve(total);
    startWithExif(out, exif);
    const std::size_t begin = keptHeadersBegin(head, exif);
    const std::size_t sof = out.size() + (head.frameHeader - begin);
    out.insert(out.end(), first.begin() + std::ptrdiff_t(begin), first.begin() + std::ptrdiff_t(head.scanData));
    out[sof + 5] = std::uint8_t(height >> 8);
    out[sof + 6] = std::uint8_t(height & 0xFF);
    int next = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Bytes& part = *encoded[k];
        if (k > 0) {
            out.insert(out.end(), {0xFF, std::uint8_t(0xD0 + next)});
            next = (next + 1) % 8;
        }
        next = appendRenumbered(out, std::span(part).subspan(layouts[k].scanData, part.size() - 2 - layouts[k].scanData),
                                next);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

} // namespace graphics::codec
