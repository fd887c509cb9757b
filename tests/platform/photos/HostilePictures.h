#pragma once

// Crafted picture files that cost a decoder far more than their size
// suggests, made on the fly so none is stored in the repository: a JPEG
// whose embedded Exif thumbnail claims a huge progressive frame, a flat
// progressive JPEG of a huge size, a many-scan JPEG (a scan bomb) and a
// huge PNG whose size is plausible for its bytes. Used by the tests, the
// picker benchmark's probes and the fuzz seeds (hostile_pictures writes
// them into a folder).

#include "tests/platform/photos/PictureFiles.h"

#include <png.h>

#include <random>
#include <vector>

namespace hostilepictures {

using picturefiles::Bytes;

inline void putBigEndian16(Bytes& b, int v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v & 0xFF));
}

// A grey progressive JPEG of the given size whose first scan sets every DC
// coefficient and whose `scans` further scans each visit every block and
// change nothing: valid, tiny, and a decoder's worst case per byte. With
// no further scans it is a flat picture of any size in a few bytes a block.
inline Bytes scanBomb(int width, int height, int scans)
{
    Bytes b = {0xFF, 0xD8};
    b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // one quantisation table of ones
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08});  // progressive frame, 8 bits, one component
    putBigEndian16(b, height);
    putBigEndian16(b, width);
    b.insert(b.end(), {0x01, 0x01, 0x11, 0x00});
    // DC table: one 1-bit code for "no difference"; AC table: one 1-bit code
    // for the longest run of empty blocks (14 more bits).
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0});
    std::int64_t blocks = std::int64_t((width + 7) / 8) * ((height + 7) / 8);
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    b.insert(b.end(), std::size_t((blocks + 7) / 8), 0x00);
    Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00};
    // Each code: a 0 bit, then 14 one bits (a run of 32767 blocks).
    std::int64_t runs = (blocks + 32766) / 32767;
    std::vector<bool> bits;
    for (std::int64_t r = 0; r < runs; ++r) {
        bits.push_back(false);
        bits.insert(bits.end(), 14, true);
    }
    while (bits.size() % 8)
        bits.push_back(true);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = std::uint8_t(byte << 1 | bits[i + std::size_t(k)]);
        scan.push_back(byte);
        if (byte == 0xFF)
            scan.push_back(0x00);
    }
    for (int i = 0; i < scans; ++i)
        b.insert(b.end(), scan.begin(), scan.end());
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// The JPEG with its frame header (baseline or progressive) claiming
// another size.
inline Bytes withFrameSize(Bytes jpeg, int width, int height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size() && jpeg[i] == 0xFF;) {
        std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            break;
        }
        i += 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return jpeg;
}

// A small photo whose embedded Exif thumbnail is a progressive JPEG whose
// frame claims 32768 x 8192: some 14 KB that once cost the picker over a
// gigabyte each.
inline Bytes forgedThumbnailJpeg(int seed = 0)
{
    auto thumbnail = withFrameSize(scanBomb(160, 120, 4), 32768, 8192);
    auto pixels = picturefiles::marked(320, 240, {std::uint8_t(40 + seed * 20), 90, 160});
    return *graphics::codec::encodeJpeg(*pixels, 90, picturefiles::exifBlock(1, thumbnail));
}

// A PNG of one grey with a band of noise in every row, so the file holds a
// byte for fewer than 32 pixels: big enough to pass the plausibility check
// for its size, and a full decode of it takes 4 bytes a pixel.
inline Bytes hugePng(int width, int height, int noisyBytesPerRow = 600)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t(width), 128);
    std::minstd_rand noise(5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < std::min(width, noisyBytesPerRow); ++x)
            row[std::size_t(x)] = std::uint8_t(noise());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The folder of the picker's hostile round: eight forged thumbnails, eight
// flat progressive 16384-pixel squares, a scan bomb of about a megabyte
// and four huge PNGs (one file under four names). `small` makes each kind
// once, at a size fit for a fuzz seed, with a photo that lost only its end
// marker beside them.
inline void writeHostileFolder(const std::string& folder, bool small = false)
{
    for (int i = 0; i < (small ? 1 : 8); ++i)
        picturefiles::write(folder + "/forged-thumbnail-" + std::to_string(i) + ".jpg", forgedThumbnailJpeg(i));
    if (small) {
        picturefiles::write(folder + "/flat-progressive.jpg", scanBomb(2048, 1024, 0));
        picturefiles::write(folder + "/scan-bomb.jpg", scanBomb(64, 64, 600));
        picturefiles::write(folder + "/huge.png", hugePng(8000, 100, 16));
        Bytes photo = picturefiles::jpeg(*picturefiles::marked(48, 32, {200, 40, 40}), 6);
        picturefiles::write(folder + "/no-end-marker.jpg", picturefiles::truncated(photo, photo.size() - 2));
        return;
    }
    Bytes flat = scanBomb(16384, 16384, 0);
    for (int i = 0; i < 8; ++i)
        picturefiles::write(folder + "/flat-progressive-" + std::to_string(i) + ".jpg", flat);
    picturefiles::write(folder + "/scan-bomb.jpg", scanBomb(2048, 2048, 60000));
    Bytes png = hugePng(16384, 16384);
    for (int i = 0; i < 4; ++i)
        picturefiles::write(folder + "/huge-" + std::to_string(i) + ".png", png);
}

} // namespace hostilepictures
