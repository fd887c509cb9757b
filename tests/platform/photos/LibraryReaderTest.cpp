/*
 * Tests how pictures are found, read and cached, with each test building its own input. The
 * reading tests write small JPEG and PNG files into a scratch folder, pass their paths to the
 * reader, and judge the result by size, orientation and the colour of a few pixels. Because lossy
 * compression shifts colours, those pixel checks go through one tolerant comparison. The cache
 * test touches no disk: it uses made-up paths, and the order of its lookups and inserts decides
 * which entry is evicted.
 */
#include "platform/photos/LibraryReader.h"

#include "platform/graphics/ImageCodec.h"
#include "platform/photos/ThumbnailCache.h"
#include "tests/platform/photos/PictureFiles.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace photos {
namespace {

using graphics::Orientation;
using picturefiles::Rgb;
using picturefiles::ScratchFolder;

// In every channel where two of these differ, the gap is at least 170, far above the tolerance of
// near(), so one can't pass for another.
constexpr Rgb kRed{220, 30, 30}, kBlue{30, 30, 220}, kGreen{30, 200, 30};

// Whether the pixel is near the colour (JPEG is lossy).
bool near(const std::uint8_t* pixel, Rgb colour)
{
    // Each channel may be off by 24 either way, so 220 accepts 196 to 244. Only the first three
    // bytes of the pixel are compared.
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - int(colour[std::size_t(c)])) > 24)
            return false;
    return true;
}

TEST(LibraryReaderTest, OrientationFollowsTheExifValue)
{
    struct Case {
        int exif;
        Orientation expected;
    };
    // The values 1 to 8 each have an orientation of their own; 0, 9 and -1 lie outside that range
    // and fall back to Up.
    const Case cases[] = {
        {1, Orientation::Up},           {3, Orientation::Down},         {8, Orientation::Left},
        {6, Orientation::Right},        {2, Orientation::UpMirrored},   {4, Orientation::DownMirrored},
        {5, Orientation::LeftMirrored}, {7, Orientation::RightMirrored}, {0, Orientation::Up},
        {9, Orientation::Up},           {-1, Orientation::Up},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orientationFromExif(c.exif), c.expected) << "EXIF " << c.exif;

    // Through real files: the pixels come back as stored, full size, with
    // the mapped orientation; a file without the tag, or with a value out
    // of range, is upright.
    ScratchFolder folder;
    auto pixels = picturefiles::marked(64, 48, kRed);
    for (const Case& c : cases) {
        // The EXIF orientation is an unsigned field, so -1 can't be stored in a file and is
        // checked only by the direct call above.
        if (c.exif < 0)
            continue;
        std::string path = folder / ("o" + std::to_string(c.exif) + ".jpg");
        picturefiles::write(path, picturefiles::jpeg(*pixels, c.exif));
        PictureRead read = readPicture(path);
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_EQ(read->orientation(), c.expected) << "EXIF " << c.exif;
        // A quarter turn applied while reading would give 48 x 64 here, and a half turn would move
        // the white mark away from (4, 4).
        EXPECT_EQ(read->pixelWidth(), 64);
        EXPECT_EQ(read->pixelHeight(), 48);
        EXPECT_TRUE(near(read->pixels()->pixel(4, 4), {255, 255, 255})) << "stored pixels, not turned";
        EXPECT_TRUE(near(read->pixels()->pixel(60, 44), kRed));
    }
}

TEST(LibraryReaderTest, ListsTheLibraryThenThePicturesFolderNewestFirst)
{
    ScratchFolder home;
    // The library folder lies inside the pictures folder, so its photos must not be listed a
    // second time with the latter.
    std::string pictures = home / "Pictures", library = home / "Pictures/Tonalix";
    auto jpeg = picturefiles::jpeg(*picturefiles::marked(8, 8, kRed));
    auto png = *graphics::codec::encodePng(*picturefiles::marked(8, 8, kRed));
    struct File {
        std::string path;
        std::int64_t modified;
    };
    // new.jpeg at 5000 is newer than every library photo yet is expected after them: folder comes
    // first, then time. The entries that must be left out have 9000, so one that slipped in would
    // head its group.
    const File files[] = {
        {library + "/IMG_20240101_100000.jpg", 1000}, {library + "/IMG_20240103_100000.jpg", 3000},
        {library + "/IMG_20240102_100000.jpg", 2000}, {pictures + "/old.PNG", 500},
        {pictures + "/new.jpeg", 5000},               {pictures + "/notes.txt", 9000},
        {pictures + "/.hidden.jpg", 9000},            {library + "/.IMG_x.jpg.tmp-123", 9000},
        {pictures + "/album/inside.jpg", 9000},
    };
    for (const File& f : files) {
        // Only old.PNG gets PNG bytes. notes.txt holds a real JPEG, so it is its name that keeps
        // it off the list.
        picturefiles::write(f.path, f.path.ends_with("PNG") ? png : jpeg);
        // Set after the write, which would itself stamp the file with the current time.
        picturefiles::setModified(f.path, f.modified);
    }

    std::vector<std::string> listed;
    for (const LibraryPicture& p : LibraryReader(library, pictures).pictures())
        listed.push_back(p.path);
    EXPECT_EQ(listed, (std::vector<std::string>{
                          library + "/IMG_20240103_100000.jpg",
                          library + "/IMG_20240102_100000.jpg",
                          library + "/IMG_20240101_100000.jpg",
                          pictures + "/new.jpeg",
                          pictures + "/old.PNG",
                      }));

    EXPECT_TRUE(LibraryReader(home / "none/Tonalix", home / "none").pictures().empty());
}

// Builds a valid 16 x 16 JPEG from four-channel pixels, to be refused for its colour format and
// not for damage. Starting with a null buffer makes TurboJPEG allocate the output, so it is copied
// out before tjFree releases it.
picturefiles::Bytes cmykJpeg()
{
    std::vector<std::uint8_t> cmyk(16 * 16 * 4, 100);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, cmyk.data(), 16, 16 * 4, 16, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0);
    picturefiles::Bytes bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

TEST(LibraryReaderTest, FilesThatCannotBeDecodedFailWithAReason)
{
    ScratchFolder folder;
    auto good = picturefiles::jpeg(*picturefiles::marked(256, 192, kRed), 0, kBlue);
    auto png = *graphics::codec::encodePng(*picturefiles::marked(64, 64, kRed));
    const char* text = "this is a shopping list";
    struct Case {
        const char* name;
        picturefiles::Bytes bytes;
    };
    // The inputs fail for different reasons: data cut short, no picture at all, no bytes, a
    // claimed 40000 x 40000 (6.4 GB at four bytes a pixel), or CMYK. The 30 bytes cut from the PNG
    // take its 12-byte end chunk and part of what precedes it.
    const Case cases[] = {
        {"cut.jpg", picturefiles::truncated(good, good.size() * 2 / 3)},
        {"cut-in-header.jpg", picturefiles::truncated(good, 40)},
        {"text.jpg", picturefiles::Bytes(text, text + std::strlen(text))},
        {"empty.jpg", {}},
        {"huge.jpg", picturefiles::claimingSize(good, 40000, 40000)},
        {"cmyk.jpg", cmykJpeg()},
        {"cut.png", picturefiles::truncated(png, png.size() - 30)},
    };
    for (const Case& c : cases) {
        std::string path = folder / c.name;
        picturefiles::write(path, c.bytes);
        PictureRead read = readPicture(path);
        // Must stop the test on an unexpected success, since error() may only be read from a
        // failed result.
        ASSERT_FALSE(read) << c.name;
        EXPECT_FALSE(read.error().description.empty()) << c.name;
    }
    EXPECT_FALSE(readPicture(folder / "missing.jpg"));
    EXPECT_FALSE(readPicture(folder.path())) << "a folder is not a picture";
    // Neither file has an embedded thumbnail, so the request falls back to decoding the picture
    // and fails as that does.
    EXPECT_FALSE(readThumbnail(folder / "text.jpg", 150));
    EXPECT_FALSE(readThumbnail(folder / "cmyk.jpg", 150));
    // A file cut short still has the thumbnail its camera embedded.
    EXPECT_TRUE(readThumbnail(folder / "cut.jpg", 150));
}

TEST(LibraryReaderTest, ThumbnailsUseTheEmbeddedOneElseAReducedDecode)
{
    ScratchFolder folder;
    // The embedded thumbnail is blue, the picture itself red: the colour
    // tells where the thumbnail came from.
    auto big = picturefiles::marked(1200, 800, kRed);
    picturefiles::write(folder / "embedded.jpg",
                        picturefiles::jpeg(*big, 6, kBlue));
    picturefiles::write(folder / "plain.jpg", picturefiles::jpeg(*picturefiles::marked(1200, 800, kGreen), 3));
    picturefiles::write(folder / "tiny.jpg", picturefiles::jpeg(*picturefiles::marked(40, 20, kGreen)));
    picturefiles::write(folder / "picture.png", *graphics::codec::encodePng(*picturefiles::marked(300, 600, kGreen)));

    struct Case {
        const char* name;
        Rgb colour;
        Orientation orientation;
        int side;
    };
    // The expected side is the smaller of 150 and the shorter side of the source used: 120 for the
    // embedded 160 x 120, 20 for the 40 x 20 picture.
    const Case cases[] = {
        {"embedded.jpg", kBlue, Orientation::Right, 120},  // the 160 x 120 thumbnail's middle
        {"plain.jpg", kGreen, Orientation::Down, 150},
        {"tiny.jpg", kGreen, Orientation::Up, 20},          // never enlarged
        {"picture.png", kGreen, Orientation::Up, 150},
    };
    for (const Case& c : cases) {
        PictureRead read = readThumbnail(folder / c.name, 150);
        ASSERT_TRUE(read) << c.name << ": " << read.error().description;
        EXPECT_EQ(read->pixelWidth(), c.side) << c.name;
        EXPECT_EQ(read->pixelHeight(), c.side) << c.name;
        EXPECT_EQ(read->orientation(), c.orientation) << c.name;
        const auto& pixels = *read->pixels();
        // Samples near the bottom right corner, away from the white mark at the top left.
        EXPECT_TRUE(near(pixels.pixel(c.side - 2, c.side - 2), c.colour)) << c.name;
    }
}

TEST(LibraryReaderTest, TheCacheKnowsAFileByPathTimeAndSizeAndKeepsToItsBudget)
{
    Thumbnail thumbnail{graphics::Image(picturefiles::marked(10, 10, kRed))};
    // 10 x 10 pixels of four bytes plus 256 make 656, so the budget of three entries is 1968
    // bytes.
    const std::size_t oneEntry = 10 * 10 * 4 + 256;
    ThumbnailCache cache(3 * oneEntry);
    LibraryPicture a{"/p/a.jpg", 100, 2000};
    cache.insert(a, 150, thumbnail);
    EXPECT_TRUE(cache.find(a, 150));
    EXPECT_FALSE(cache.find({"/p/a.jpg", 101, 2000}, 150)) << "edited since";
    EXPECT_FALSE(cache.find({"/p/a.jpg", 100, 2001}, 150)) << "replaced";
    EXPECT_FALSE(cache.find(a, 75)) << "another size";

    // An unreadable file is remembered as such.
    LibraryPicture bad{"/p/bad.jpg", 1, 1};
    cache.insert(bad, 150, Thumbnail{});
    // A found entry with a null image means the file was tried and failed; an empty result means
    // it was never tried. The assertion also guards the dereference below.
    ASSERT_TRUE(cache.find(bad, 150));
    EXPECT_TRUE(cache.find(bad, 150)->image.isNull());

    // Over the budget the least recently used goes: `a` was just used.
    cache.find(a, 150);
    // The lookup above made `bad` the oldest entry. With `a`, c and d at 656 bytes each the budget
    // is exactly used up, so `bad` has to go.
    cache.insert({"/p/c.jpg", 1, 1}, 150, thumbnail);
    cache.insert({"/p/d.jpg", 1, 1}, 150, thumbnail);
    EXPECT_TRUE(cache.find(a, 150));
    EXPECT_FALSE(cache.find(bad, 150));
    EXPECT_LE(cache.bytes(), 3 * oneEntry);
}

} // namespace
} // namespace photos
