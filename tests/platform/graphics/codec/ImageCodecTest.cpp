/*
 * Tests decoding, encoding and band-by-band transcoding of JPEG and PNG data, and the Exif
 * orientation stored with it. The helpers build small files in memory from a repeatable pattern;
 * tests then cut them, overwrite bytes in their headers or scan data, or pass them whole to the
 * codec. Refusals are mostly checked by their exact description, so rewording a message in the
 * codec means changing it here too. Threaded decodes are held to the pixels of a plain decode, and
 * transcodes to a whole decode, change and encode. Pictures used for orientation come from the
 * test data directory.
 */
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/foundation/Files.h"
#include "tests/platform/photos/HostilePictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
// jpeglib.h needs the size types declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace graphics {
namespace {

using codec::Bytes;

// A missing file is recorded as a failure but does not stop the caller, which goes on with empty
// bytes.
Bytes testFile(const std::string& name)
{
    auto bytes = files::readAll(std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/" + name);
    EXPECT_TRUE(bytes) << name;
    return bytes.value_or(Bytes{});
}

// Red grows with x and green with y, so a shifted or swapped row or column changes the values.
// Blue is noise unless turned off, and alpha runs from 255 down to 56.
std::shared_ptr<Bitmap> gradient(int width, int height, bool noise = true)
{
    auto bitmap = Bitmap::make(width, height);
    // The fixed seed gives the same noise on each call, so two calls with the same size make equal
    // pictures.
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = bitmap->pixel(x, y);
            // The max keeps a one pixel wide or high picture from dividing by zero.
            p[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = noise ? std::uint8_t(random() & 0xFF) : std::uint8_t((x + y) * 2);
            p[3] = std::uint8_t(255 - (x + y) % 200);
        }
    return bitmap;
}

// A JPEG of the bitmap straight from TurboJPEG (flags: progressive or not).
Bytes jpegOf(const Bitmap& bitmap, int subsampling = TJSAMP_420, int flags = 0)
{
    tjhandle tj = tjInitCompress();
    // Left null with size 0 so that TurboJPEG allocates the output itself, which is why tjFree
    // releases it below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(tj, bitmap.data(), bitmap.width(), int(bitmap.bytesPerRow()), bitmap.height(), TJPF_RGBA,
                             &out, &size, subsampling, 90, flags);
    // Copied before tjFree. A failed compression comes back as empty bytes, not as a test failure
    // at this point.
    Bytes bytes = status == 0 ? Bytes(out, out + size) : Bytes{};
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Where the first scan's entropy-coded data starts.
std::size_t firstScanData(const Bytes& jpeg)
{
    // Skips the two-byte start marker. Each header segment is then FF, a marker byte and a
    // big-endian length that counts its own two bytes, so the next segment is at i + 2 + length. A
    // segment at 2 with length 16 leads to 20.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // DA starts a scan. Its own header is skipped as well, so the result is the first byte of
        // compressed data.
        if (jpeg[i + 1] == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    // No scan header was found. Zero cannot be a real answer, since the search starts at 2.
    return 0;
}

using hostilepictures::scanBomb;

// A baseline JPEG from libjpeg itself, with the sampling and restart
// interval a camera might choose: luma sampled hSamp x vSamp against
// chroma (or one grey component), a restart every restartRows MCU rows or
// every restartMcus MCUs.
Bytes jpegWithRestarts(const Bitmap& bitmap, int components, int hSamp, int vSamp, int restartRows, int restartMcus)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // libjpeg's standard error handler ends the process on a fatal error, so there is no failure
    // path to follow below.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The library allocates the buffer and may replace it as it grows; out and size hold the final
    // values once jpeg_finish_compress has run.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(bitmap.width());
    cinfo.image_height = JDIMENSION(bitmap.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    // Reads in_color_space, so it has to follow that assignment. It also sets the sampling and
    // restart fields, which are overwritten further down.
    jpeg_set_defaults(&cinfo);
    // Must come before the sampling factors, because choosing a colour space resets comp_info.
    if (components == 1)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // Component 0 is luma or the single grey. Chroma keeps its default factor of 1, so 2 x 2 here
    // gives 4:2:0 with MCUs of 16 x 16 pixels, and 1 x 2 gives 4:4:0 with MCUs of 8 x 16.
    cinfo.comp_info[0].h_samp_factor = hSamp;
    cinfo.comp_info[0].v_samp_factor = vSamp;
    // When this is above zero libjpeg works out the interval from it at the start of compression
    // and replaces restart_interval, so callers pass 0 for the one they do not use.
    cinfo.restart_in_rows = restartRows;
    cinfo.restart_interval = JDIMENSION(restartMcus);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, though compression just reads the row.
        JSAMPROW row = const_cast<std::uint8_t*>(bitmap.row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    // The buffer of jpeg_mem_dest comes from malloc and is not released by jpeg_destroy_compress.
    std::free(out);
    return bytes;
}

// The view points into the bitmap's own pixels, so the bitmap must outlive it.
codec::PixelView viewOf(Bitmap& bitmap)
{
    return {bitmap.data(), bitmap.width(), bitmap.height(), bitmap.bytesPerRow(), codec::ChannelOrder::RGBA};
}

// libpng calls this for each piece of output; the pointer given to png_set_write_fn comes back as
// the Bytes to append to.
void appendToBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A 16-bit grey PNG of one value, optionally with a gAMA chunk.
Bytes sixteenBitGreyPng(std::uint16_t value, double gamma)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToBytes, nullptr);
    png_set_IHDR(png, info, 4, 2, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A gamma of 0 means no chunk. It has to be set before png_write_info, which writes it out.
    if (gamma > 0)
        png_set_gAMA(png, info, gamma);
    png_write_info(png, info);
    std::uint8_t row[8];
    for (int x = 0; x < 4; ++x) {
        // PNG stores 16-bit samples high byte first, so two bytes for each of the 4 pixels fill
        // the 8-byte row.
        row[2 * x] = std::uint8_t(value >> 8);
        row[2 * x + 1] = std::uint8_t(value & 0xFF);
    }
    for (int y = 0; y < 2; ++y)
        png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Seconds: a refusal or a limited decode takes a fraction of that (timed
// by bench/file_limits); a decoder without the limits takes minutes.
constexpr double kHangGuard = 30;

// The time is measured after decode returns, so a slow decode is reported, not interrupted.
double secondsToDecode(const Bytes& file, codec::Decoded& result)
{
    auto start = std::chrono::steady_clock::now();
    result = codec::decode(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ImageCodec, DamagedOrHostileJpegsAreRefusedWithTheReason)
{
    Bytes good = jpegOf(*gradient(256, 128));
    std::size_t data = firstScanData(good);
    ASSERT_GT(data, 0u);
    // The frame header's height and width, forged to 32768 x 8192.
    Bytes forged = good;
    // FF C0 opens the baseline frame header: two length bytes and one precision byte follow, then
    // height at +5 and width at +7, both big-endian. 0x2000 is 8192 and 0x8000 is 32768. That is
    // 268435456 pixels, which still passes the size limits, so the expected reason is the missing
    // scan data.
    for (std::size_t i = 2; i + 9 < forged.size(); ++i)
        if (forged[i] == 0xFF && forged[i + 1] == 0xC0) {
            forged[i + 5] = 0x20, forged[i + 6] = 0x00, forged[i + 7] = 0x80, forged[i + 8] = 0x00;
            break;
        }
    Bytes corrupt = good;
    corrupt[data + 40] = 0xFF;  // a restart marker where the file has no restarts
    corrupt[data + 41] = 0xD3;
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    };
    // Cutting 40 bytes takes the two-byte end marker and 38 bytes of scan data; losing the marker
    // alone is accepted, as a later test checks. The bomb asked for with 30000 is reported as
    // 30001 scans. The large progressive one has 268435456 pixels, and 1536 MB is 6 bytes for
    // each.
    const Case cases[] = {
        {"cut inside its header", Bytes(good.begin(), good.begin() + 100), "the file is truncated"},
        {"cut after its scan header", Bytes(good.begin(), good.begin() + std::ptrdiff_t(data) + 200),
         "the file is truncated"},
        {"no end marker, scan cut", Bytes(good.begin(), good.end() - 40), "the file is truncated"},
        {"forged size", forged, "the file is truncated"},
        {"a stray marker in the data", corrupt, "the JPEG data is damaged (Corrupt JPEG data: premature end of data segment)"},
        {"scan bomb", scanBomb(2048, 2048, 30000), "the JPEG has 30001 scans, more than a 2048 \u00d7 2048 picture may have"},
        {"large progressive", scanBomb(16384, 16384, 1),
         "16384 \u00d7 16384 needs 1536 MB to decode, more than the limit of 1024 MB"},
        {"not a picture", {'G', 'I', 'F', '8', '9', 'a'}, "not a JPEG or PNG file"},
    };
    for (const auto& c : cases) {
        // Starts as a failure with an empty description, which matches none of the expected
        // reasons.
        codec::Decoded decoded = codec::error(codec::ErrorCode::Unreadable, "");
        double seconds = secondsToDecode(c.file, decoded);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().description, c.reason) << c.name;
        EXPECT_LT(seconds, kHangGuard) << c.name;
    }
    // Within the limits a many-scan file still decodes, and a normal
    // progressive one is whole.
    codec::Decoded decoded = codec::error(codec::ErrorCode::Unreadable, "");
    EXPECT_LT(secondsToDecode(scanBomb(512, 512, 400), decoded), kHangGuard);
    EXPECT_TRUE(decoded) << decoded.error().description;
    Bytes progressive = jpegOf(*gradient(300, 200), TJSAMP_444, TJFLAG_PROGRESSIVE);
    decoded = codec::decode(progressive);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ((*decoded)->width(), 300);
}

// A large JPEG with restart markers decodes in strips on several threads;
// chroma interpolated across a strip's edge, a restart interval that is
// not whole rows or a strip's last rows would show as pixels unlike those
// of a decode of the whole file in one pass, which the picture's noisy
// blue makes likely. Damage inside a strip still fails with the reason a
// whole decode gives.
TEST(ImageCodec, JpegsWithRestartsDecodeInStripsToTheSamePixels)
{
    // 1043 rows are 65 rows of 16 and 3 more, so the picture ends in a partial MCU row. The
    // narrower one has 1990 columns, 124 x 16 + 6, and 1100 rows, 68 x 16 + 12, so it ends inside
    // an MCU both ways.
    auto picture = gradient(2100, 1043);
    auto narrower = gradient(1990, 1100);
    struct Case {
        const char* name;
        Bytes file;
    };
    // At 4:2:2 an MCU is 16 pixels wide, so 1990 columns make 125 a row; a restart every 7 falls
    // at varying places in the rows, since 125 is not a multiple of 7. The other libjpeg files
    // restart after whole rows, every 1, 3 or 2 of them.
    const Case cases[] = {
        {"our encoder, chroma halved", *codec::encodeJpeg(*picture, codec::kPhotoQuality)},
        {"our encoder, chroma whole", *codec::encodeJpeg(*picture, codec::kPhotoQuality, {},
                                                          codec::ChromaSubsampling::Full)},
        {"4:2:0, a restart each row", jpegWithRestarts(*narrower, 3, 2, 2, 1, 0)},
        {"4:2:2, a restart every 7 MCUs", jpegWithRestarts(*narrower, 3, 2, 1, 0, 7)},
        {"4:4:0, a restart every 3 rows", jpegWithRestarts(*narrower, 3, 1, 2, 3, 0)},
        {"grey, a restart every 2 rows", jpegWithRestarts(*narrower, 1, 1, 1, 2, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec::Decoded whole = codec::decode(c.file);
        ASSERT_TRUE(whole) << whole.error().description;
        Bitmap& expected = **whole;
        auto strips = Bitmap::make(expected.width(), expected.height());
        ASSERT_TRUE(codec::decodeInto(c.file, viewOf(*strips), 8));
        // Compared row by row over width * 4 bytes, which leaves any padding out and names the
        // first row that differs.
        int firstWrongRow = -1;
        for (int y = 0; y < expected.height() && firstWrongRow < 0; ++y)
            if (std::memcmp(expected.row(y), strips->row(y), std::size_t(expected.width()) * 4) != 0)
                firstWrongRow = y;
        EXPECT_EQ(firstWrongRow, -1);
    }

    // Case 2 is the 4:2:0 file with a restart each row, so inserting a case before it changes what
    // is damaged here.
    Bytes damaged = cases[2].file;
    const std::size_t data = firstScanData(damaged);
    // Changes 64 bytes two thirds of the way into the scan data. An FF stays while the byte after
    // it changes, so a stuffed FF 00 turns into FF 5A, which reads as a marker.
    for (std::size_t i = data + (damaged.size() - data) * 2 / 3, n = 0; n < 64; ++i, ++n)
        damaged[i] = damaged[i] == 0xFF ? 0xFF : std::uint8_t(damaged[i] ^ 0x5A);
    codec::Decoded whole = codec::decode(damaged);
    ASSERT_FALSE(whole);
    // Has to match the size of the narrower picture.
    auto strips = Bitmap::make(1990, 1100);
    auto decoded = codec::decodeInto(damaged, viewOf(*strips), 8);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().description, whole.error().description);
}

// Changes each band as a caller would, by where its rows are in the
// picture: every pixel of rows 3, 10, 17, ... inverted.
class StripedBands : public codec::BandWorker {
public:
    codec::PixelView memory(int width, int rows) override
    {
        // The member keeps the pixels alive after the return. A second call replaces them, so a
        // view from an earlier call must no longer be used.
        m_memory = Bitmap::make(width, rows);
        return {m_memory->data(), width, rows, m_memory->bytesPerRow(), codec::ChannelOrder::RGBA};
    }
    void process(const codec::PixelView& band, int firstRow) override
    {
        // r counts within the band and firstRow places the band in the picture. In a band starting
        // at row 16, r = 1 is row 17, and 17 % 7 is 3, so it is inverted. Using r alone would make
        // the stripes depend on how the picture is divided.
        for (int r = 0; r < band.height; ++r)
            if ((firstRow + r) % 7 == 3)
                invertRow(band.data + std::size_t(r) * band.bytesPerRow, band.width);
    }
    // Static so that the test can make the same change to a wholly decoded picture.
    static void invertRow(std::uint8_t* row, int width)
    {
        for (int x = 0; x < width * 4; ++x)
            if (x % 4 != 3)
                row[x] = std::uint8_t(255 - row[x]);
    }

private:
    std::shared_ptr<Bitmap> m_memory;
};

// A transcode band by band, on one thread or in strips, is the whole
// decode, the caller's change and encodeJpeg in one: the same pixels
// (restart markers only add structure), and the same bytes whatever the
// threads. What does not stream is left to the caller.
TEST(ImageCodec, ATranscodeBandByBandIsTheWholeDecodeChangeAndEncode)
{
    auto exif = metadata::withOrientation({}, 6);
    ASSERT_TRUE(exif);
    // Each call makes a new worker, so no two share a band's memory.
    auto bands = [] { return std::make_unique<StripedBands>(); };
    const Bytes withRestarts = *codec::encodeJpeg(*gradient(2100, 1043), codec::kPhotoQuality);
    const Bytes plain = jpegOf(*gradient(300, 203));
    // One input has the restart markers of our encoder, the other has none and is much smaller,
    // with 203 rows that do not divide into whole MCUs.
    for (const Bytes* input : {&withRestarts, &plain}) {
        codec::Decoded decoded = codec::decode(*input);
        ASSERT_TRUE(decoded);
        Bitmap& changed = **decoded;
        // Rows 3, 10, 17 and so on, the same ones StripedBands picks with its remainder of 3.
        for (int y = 3; y < changed.height(); y += 7)
            StripedBands::invertRow(changed.row(y), changed.width());
        // Encoded and decoded again because JPEG is lossy: the transcode's pixels have also been
        // through a second encoding.
        codec::Decoded expected = codec::decode(*codec::encodeJpeg(changed, codec::kPhotoQuality, *exif));
        ASSERT_TRUE(expected);

        auto alone = codec::transcodeJpeg(*input, codec::kPhotoQuality, *exif, codec::ChromaSubsampling::Half, 1, bands);
        auto strips = codec::transcodeJpeg(*input, codec::kPhotoQuality, *exif, codec::ChromaSubsampling::Half, 8, bands);
        ASSERT_TRUE(alone && strips);
        // Equal bytes mean that the pixel check below, made on the strips result, holds for the
        // single thread as well.
        EXPECT_EQ(*alone, *strips);
        EXPECT_EQ(metadata::exifBlock(*strips), exif);
        codec::Decoded result = codec::decode(*strips);
        ASSERT_TRUE(result) << result.error().description;
        // Asserted before the memcmp, which reads the expected picture's byte count from both.
        ASSERT_EQ((*result)->height(), changed.height());
        EXPECT_EQ(std::memcmp((*result)->data(), (*expected)->data(),
                              (*expected)->bytesPerRow() * std::size_t((*expected)->height())),
                  0);
    }

    Bytes damaged = withRestarts;
    for (std::size_t i = damaged.size() / 2, n = 0; n < 64; ++i, ++n)
        damaged[i] = damaged[i] == 0xFF ? 0xFF : std::uint8_t(damaged[i] ^ 0x5A);
    const Bytes progressive = jpegOf(*gradient(300, 200), TJSAMP_420, TJFLAG_PROGRESSIVE);
    // The cast gives both pointers the same type, which the braced list needs, as damaged is not
    // const.
    for (const Bytes* input : {static_cast<const Bytes*>(&damaged), &progressive})
        for (int threads : {1, 8})
            EXPECT_FALSE(codec::transcodeJpeg(*input, codec::kPhotoQuality, {}, codec::ChromaSubsampling::Half, threads,
                                              bands));
}

// A JPEG ends in FF D9. Without it the picture data is still complete, so readInfo flags the loss
// while decode has to give the same pixels as the whole file, baseline or progressive.
TEST(ImageCodec, AJpegMissingOnlyItsEndMarkerDecodesWhole)
{
    for (int flags : {0, TJFLAG_PROGRESSIVE}) {
        Bytes good = jpegOf(*gradient(200, 120), TJSAMP_420, flags);
        codec::Decoded whole = codec::decode(good);
        ASSERT_TRUE(whole) << whole.error().description;
        // Cut after the marker's first byte, or before it.
        for (std::size_t lost : {1, 2}) {
            Bytes cut(good.begin(), good.end() - std::ptrdiff_t(lost));
            EXPECT_TRUE(codec::readInfo(cut).endMarkerMissing);
            codec::Decoded decoded = codec::decode(cut);
            ASSERT_TRUE(decoded) << flags << " " << lost << ": " << decoded.error().description;
            EXPECT_EQ(std::memcmp((*decoded)->data(), (*whole)->data(),
                                  (*whole)->bytesPerRow() * std::size_t((*whole)->height())),
                      0);
        }
    }
}

TEST(ImageCodec, EachSizeLimitIsNamedInItsMessage)
{
    Bytes small = jpegOf(*gradient(64, 64));
    // Returns a copy of the small file with another size in its frame header, height before width.
    // A width of 40000 is stored as 9C 40. The picture data remains that of 64 x 64, so the
    // refusal has to come from the header.
    auto claiming = [&](int width, int height) {
        Bytes b = small;
        for (std::size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                b[i + 5] = std::uint8_t(height >> 8), b[i + 6] = std::uint8_t(height);
                b[i + 7] = std::uint8_t(width >> 8), b[i + 8] = std::uint8_t(width);
                break;
            }
        return b;
    };
    // Each claim breaks one limit: 40000 x 100 is just 4 megapixels but too wide, while 30000 x
    // 30000 has sides below 32768 and too many pixels.
    const std::pair<Bytes, std::string> cases[] = {
        {claiming(40000, 100), "40000 \u00d7 100 is larger than the limit of 32768 pixels a side"},
        {claiming(30000, 30000), "30000 \u00d7 30000 is 900 megapixels, more than the limit of 268"},
    };
    for (const auto& [file, message] : cases) {
        codec::Info info = codec::readInfo(file);
        EXPECT_EQ(info.error, message);
        EXPECT_TRUE(info.tooLarge) << message;
    }
}

// 5000 x 4000 is within the side and megapixel limits of the test above, so what refuses it is the
// limit that depends on the file's length, which the message quotes.
TEST(ImageCodec, AHugePictureFromATinyFileIsRefusedUnread)
{
    // 20 megapixels of one grey in a few kilobytes.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToBytes, nullptr);
    png_set_IHDR(png, info, 5000, 4000, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(5000, 128);
    for (int y = 0; y < 4000; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    auto decoded = codec::decode(out);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().description, "5000 \u00d7 4000 is larger than the limit for a file of " + std::to_string(out.size())
                                 + " bytes");
}

TEST(ImageCodec, SixteenBitPngsAreSrgbUnlessTheySayOtherwise)
{
    // Grey 79 as 16 bits; a linear reading would brighten it to about 150.
    auto plain = codec::decode(sixteenBitGreyPng(79 * 257, 0));
    ASSERT_TRUE(plain) << plain.error().description;
    EXPECT_EQ((*plain)->pixel(1, 1)[0], 79);
    EXPECT_EQ((*plain)->pixel(1, 1)[3], 255);
    auto linear = codec::decode(sixteenBitGreyPng(79 * 257, 1.0));
    ASSERT_TRUE(linear) << linear.error().description;
    // 79 / 255 is about 0.31; the sRGB curve turns that into about 0.59, or 151, and a plain 2.2
    // power gives about 150. The tolerance of 2 takes either.
    EXPECT_NEAR((*linear)->pixel(1, 1)[0], 150, 2);
    Bytes cut = sixteenBitGreyPng(79 * 257, 0);
    // The closing IEND chunk is 12 bytes. The other 8 are the image data chunk's checksum and the
    // last 4 bytes of its compressed stream.
    cut.resize(cut.size() - 20);
    auto truncated = codec::decode(cut);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().description, "the file is truncated");
}

TEST(ImageCodec, DecodesEveryTestPictureWithItsOrientation)
{
    // The number in the file name is the orientation expected from its Exif. Number 0 has to read
    // as 1, upright, whether it has no Exif block or one without a usable orientation.
    for (const char* shape : {"Landscape", "Portrait"})
        for (int n = 0; n <= 8; ++n) {
            std::string name = std::string(shape) + "_" + std::to_string(n) + ".jpg";
            Bytes file = testFile(name);
            auto decoded = codec::decode(file);
            ASSERT_TRUE(decoded) << name << ": " << decoded.error().description;
            EXPECT_EQ(codec::readInfo(file).format, codec::FileFormat::JPEG);
            // Stored pixel order: the quarter-turned orientations keep the
            // stored (swapped) sides, nothing is rotated on decode.
            EXPECT_GT((*decoded)->width(), 0);
            auto exif = metadata::exifBlock(file);
            int orientation = exif ? metadata::exifOrientation(*exif) : 1;
            EXPECT_EQ(orientation, n == 0 ? 1 : n) << name;
        }
}

TEST(ImageCodec, PngRoundTripIsExactAndKeepsExif)
{
    // The odd sizes and the varying alpha would show row padding or premultiplied colour leaking
    // into the file.
    auto bitmap = gradient(37, 11);
    auto exif = graphics::metadata::withOrientation({}, 6);
    ASSERT_TRUE(exif);
    auto png = codec::encodePng(*bitmap, *exif);
    ASSERT_TRUE(png);
    auto decoded = codec::decode(*png);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(codec::readInfo(*png).format, codec::FileFormat::PNG);
    ASSERT_EQ((*decoded)->width(), 37);
    ASSERT_EQ((*decoded)->height(), 11);
    // Just the 37 * 4 bytes of pixels are compared, since a bitmap's row may be longer.
    for (int y = 0; y < 11; ++y)
        ASSERT_EQ(0, std::memcmp((*decoded)->row(y), bitmap->row(y), 37 * 4)) << "row " << y;
    auto back = metadata::exifBlock(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *exif);
    EXPECT_EQ(metadata::exifOrientation(*back), 6);
}

TEST(ImageCodec, RefusesWhatItCannotDecode)
{
    Bytes file = testFile("Portrait_2.jpg");
    Bytes truncatedHeader(file.begin(), file.begin() + 20);
    Bytes png = *codec::encodePng(*gradient(8, 8));
    Bytes brokenPng(png.begin(), png.begin() + png.size() / 2);
    // A PNG header claiming 100000 x 100000 pixels must be refused unread.
    Bytes hugePng = png;
    for (int i = 0; i < 2; ++i) {
        std::uint32_t side = 100000;
        // The 8-byte signature and the length and type of the first chunk put the width at byte 16
        // and the height at 20, each 4 bytes with the high byte first. 100000 becomes 00 01 86 A0.
        for (int b = 0; b < 4; ++b)
            hugePng[16 + i * 4 + b] = std::uint8_t(side >> (24 - 8 * b));
    }
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"jpeg header cut", truncatedHeader},
        {"png cut", brokenPng},
        {"png too large", hugePng},
    };
    for (const auto& c : cases) {
        auto decoded = codec::decode(c.data);
        ASSERT_FALSE(decoded) << c.name;
        // Any description will do here, as long as a refusal is not silent.
        EXPECT_FALSE(decoded.error().description.empty()) << c.name;
    }
}

TEST(ImageMetadata, UnreadableExifReadsUpright)
{
    // A big-endian TIFF header whose directory offset, FFFFFFFF, points far beyond its 8 bytes.
    // Orientation then falls back to 1, as it does for an empty block, while bytes that are no
    // picture give no block at all.
    Bytes junk = {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(metadata::exifOrientation(junk), 1);
    EXPECT_EQ(metadata::exifOrientation({}), 1);
    EXPECT_FALSE(metadata::exifBlock(Bytes{1, 2, 3}));
}

} // namespace
} // namespace graphics
