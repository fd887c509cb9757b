#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"

#include <gtest/gtest.h>

#include <cmath>

namespace graphics::codec {
namespace {

std::shared_ptr<Bitmap> smoothPicture(int width, int height)
{
    auto bitmap = Bitmap::make(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = bitmap->pixel(x, y);
            p[0] = std::uint8_t(x * 255 / width), p[1] = std::uint8_t(y * 255 / height);
            p[2] = std::uint8_t((x + 3 * y) / 16), p[3] = std::uint8_t(255 - (x + y) % 200);
        }
    return bitmap;
}

// The mean absolute colour difference of each row, worst row first.
double worstRowError(const Bitmap& a, const Bitmap& b)
{
    double worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        double error = 0;
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c)
                error += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
        worst = std::max(worst, error / (3.0 * a.width()));
    }
    return worst;
}

// Small pictures are encoded in one pass, large ones in strips on several
// threads joined at restart markers: both come back whole, every row close
// to the original, alpha opaque, the Exif block verbatim.
TEST(JpegEncoder, RoundTripIsCloseAndKeepsTheExifBlockVerbatim)
{
    auto exif = metadata::withOrientation({}, 5);
    ASSERT_TRUE(exif);
    struct Case {
        int width, height;
        ChromaSubsampling chroma;
    } cases[] = {
        {64, 48, ChromaSubsampling::Half},
        {33, 17, ChromaSubsampling::Full},
        {2100, 1043, ChromaSubsampling::Half},  // strips, the last one shorter
        {2100, 1043, ChromaSubsampling::Full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto bitmap = smoothPicture(c.width, c.height);
        auto jpeg = encodeJpeg(*bitmap, kPhotoQuality, *exif, c.chroma);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(graphics::metadata::exifBlock(*jpeg), exif);
        auto decoded = codec::decode(*jpeg);
        ASSERT_TRUE(decoded) << decoded.error().description;
        ASSERT_EQ((*decoded)->width(), c.width);
        ASSERT_EQ((*decoded)->height(), c.height);
        EXPECT_LT(worstRowError(**decoded, *bitmap), 2.5);
        EXPECT_EQ((*decoded)->pixel(c.width - 1, c.height - 1)[3], 255);
    }
}

// An Exif file has no JFIF segment (both want the place after the start of
// the image); without a block the encoder's own JFIF header stays.
TEST(JpegEncoder, ExifReplacesTheJfifHeader)
{
    auto bitmap = smoothPicture(16, 16);
    auto exif = metadata::withOrientation({}, 1);
    auto plain = encodeJpeg(*bitmap, kPhotoQuality);
    auto tagged = encodeJpeg(*bitmap, kPhotoQuality, *exif);
    ASSERT_TRUE(plain && tagged);
    EXPECT_EQ((*plain)[3], 0xE0);
    EXPECT_EQ((*tagged)[3], 0xE1);
    auto hasJfif = [](const Bytes& b) {
        std::string s(b.begin(), b.end());
        return s.find(std::string("JFIF\0", 5)) != std::string::npos;
    };
    EXPECT_TRUE(hasJfif(*plain));
    EXPECT_FALSE(hasJfif(*tagged));
}

TEST(JpegEncoder, QualityShowsInTheSizeAndBadInputIsRefused)
{
    auto bitmap = smoothPicture(64, 48);
    auto high = encodeJpeg(*bitmap, kPhotoQuality);
    auto low = encodeJpeg(*bitmap, 20);
    ASSERT_TRUE(high && low);
    EXPECT_GT(high->size(), low->size());

    Bitmap empty;
    Bytes tooLarge(70000, 0);
    EXPECT_FALSE(encodeJpeg(*bitmap, 0));
    EXPECT_FALSE(encodeJpeg(*bitmap, 101));
    EXPECT_FALSE(encodeJpeg(empty, kPhotoQuality));
    EXPECT_FALSE(encodeJpeg(*bitmap, kPhotoQuality, tooLarge));
    codec::PixelView shortRows{bitmap->data(), 64, 48, 64 * 2, codec::ChannelOrder::RGBA};
    EXPECT_FALSE(encodeJpeg(shortRows, kPhotoQuality));
}

} // namespace
} // namespace graphics::codec
