#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/foundation/Files.h"
#include "platform/photos/MetadataWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace graphics {
namespace {

using codec::Bytes;

Bytes testFile(const std::string& name)
{
    auto bytes = files::readAll(std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/" + name);
    EXPECT_TRUE(bytes) << name;
    return bytes.value_or(Bytes{});
}

std::shared_ptr<Bitmap> gradient(int width, int height, bool noise = true)
{
    auto bitmap = Bitmap::make(width, height);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = bitmap->pixel(x, y);
            p[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = noise ? std::uint8_t(random() & 0xFF) : std::uint8_t((x + y) * 2);
            p[3] = std::uint8_t(255 - (x + y) % 200);
        }
    return bitmap;
}

TEST(ImageCodec, DecodesEveryTestPictureWithItsOrientation)
{
    for (const char* shape : {"Landscape", "Portrait"})
        for (int n = 0; n <= 8; ++n) {
            std::string name = std::string(shape) + "_" + std::to_string(n) + ".jpg";
            Bytes file = testFile(name);
            auto decoded = codec::decode(file);
            ASSERT_TRUE(decoded) << name << ": " << decoded.error;
            EXPECT_EQ(decoded.format, codec::FileFormat::JPEG);
            // Stored pixel order: the quarter-turned orientations keep the
            // stored (swapped) sides, nothing is rotated on decode.
            EXPECT_GT(decoded.bitmap->width(), 0);
            auto exif = metadata::exifBlock(file);
            int orientation = exif ? metadata::exifOrientation(*exif) : 1;
            EXPECT_EQ(orientation, n == 0 ? 1 : n) << name;
        }
}

TEST(ImageCodec, PngRoundTripIsExactAndKeepsExif)
{
    auto bitmap = gradient(37, 11);
    auto exif = photos::metadata::withOrientation({}, 6);
    ASSERT_TRUE(exif);
    auto png = codec::encodePng(*bitmap, *exif);
    ASSERT_TRUE(png);
    auto decoded = codec::decode(*png);
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.format, codec::FileFormat::PNG);
    ASSERT_EQ(decoded.bitmap->width(), 37);
    ASSERT_EQ(decoded.bitmap->height(), 11);
    for (int y = 0; y < 11; ++y)
        ASSERT_EQ(0, std::memcmp(decoded.bitmap->row(y), bitmap->row(y), 37 * 4)) << "row " << y;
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
        EXPECT_FALSE(decoded) << c.name;
        EXPECT_FALSE(decoded.error.empty()) << c.name;
    }
}

TEST(ImageMetadata, UnreadableExifReadsUpright)
{
    Bytes junk = {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(metadata::exifOrientation(junk), 1);
    EXPECT_EQ(metadata::exifOrientation({}), 1);
    EXPECT_FALSE(metadata::exifBlock(Bytes{1, 2, 3}));
}

} // namespace
} // namespace graphics
