// The app's images in the build tree's bundle: every name the app loads is
// there at 1x and 2x with the size of the frame that shows it, every source
// is a named image, and the look buttons show what their look does.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The built bundle is what gets checked; kSources is used for the list of names and the drawings
// behind them.
const fs::path kBundle = TONALIX_BUNDLE_DIR;
const fs::path kSources = fs::path(TONALIX_SOURCE_DIR) / "resources" / "images";

struct NamedImage {
    std::string name;
    int width = 0, height = 0;  // points
};

// Reads one image per line as name, width and height, with # starting a comment. Blank lines,
// comment lines and lines without both numbers are skipped silently. A file that cannot be opened
// gives an empty list, so a caller has to check that it got something.
std::vector<NamedImage> readImageList()
{
    std::vector<NamedImage> images;
    std::ifstream in(kSources / "images.list");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        NamedImage image;
        if (fields >> image.name >> image.width >> image.height)
            images.push_back(image);
    }
    return images;
}

struct PixelSize {
    int width = 0, height = 0;
    // Lets the test compare both dimensions in one expectation.
    bool operator==(const PixelSize&) const = default;
};

// The size from the PNG header, without decoding.
std::optional<PixelSize> pngSize(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Just long enough to reach the end of the height field; a shorter file counts as no PNG.
    std::array<unsigned char, 24> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size()))
        return std::nullopt;
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(std::begin(signature), std::end(signature), header.begin()))
        return std::nullopt;
    // PNG stores numbers with the high byte first, so the bytes 0, 0, 2, 128 give 640.
    auto be32 = [&](int at) {
        return int(header[at]) << 24 | int(header[at + 1]) << 16 | int(header[at + 2]) << 8 | int(header[at + 3]);
    };
    // Width and height come right after the 8-byte signature and the 8 bytes of length and type of
    // the first chunk.
    return PixelSize{be32(16), be32(20)};
}

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

class Png {
public:
    // On failure cairo returns a surface in an error state and not null, so construction always
    // succeeds. Callers have to check isValid() before reading pixels.
    explicit Png(const fs::path& path)
        : m_surface(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy) {}

    bool isValid() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(m_surface.get()); }
    int height() const { return cairo_image_surface_get_height(m_surface.get()); }

    // Straight-alpha components of one pixel.
    Rgba at(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
        std::uint32_t argb =
            reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * cairo_image_surface_get_stride(m_surface.get()))[x];
        int a = argb >> 24;
        // Cairo leaves the top byte undefined in formats without alpha, so such pixels count as
        // opaque.
        if (cairo_image_surface_get_format(m_surface.get()) != CAIRO_FORMAT_ARGB32)
            a = 255;
        // Cairo stores colours multiplied by alpha. This divides it out again with rounding: a
        // stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Zero alpha carries no colour
        // and would divide by zero, so it gives 0.
        auto unpremultiply = [a](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
        return {unpremultiply(argb >> 16 & 0xff), unpremultiply(argb >> 8 & 0xff), unpremultiply(argb & 0xff), a};
    }

private:
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> m_surface;
};

TEST(ImagesTest, EveryNamedImageIsInTheBundleAtBothScalesWithItsFrameSize)
{
    const auto images = readImageList();
    // Without this, an empty list would let the loop below pass without checking anything.
    ASSERT_GT(images.size(), 50u) << "images.list could not be read";
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        for (int scale : {1, 2}) {
            fs::path file = kBundle / (image.name + (scale == 1 ? ".png" : "@2x.png"));
            auto size = pngSize(file);
            ASSERT_TRUE(size) << file << " is missing or no PNG";
            // The list gives points, so an entry of 40 by 30 has to be 40 by 30 pixels in the
            // plain file and 80 by 60 in the @2x one.
            EXPECT_EQ(*size, (PixelSize{image.width * scale, image.height * scale})) << file;
        }
    }
}

TEST(ImagesTest, EverySourcePictureIsANamedImage)
{
    // The reverse of the previous test: a drawing left out of the list would otherwise go
    // unnoticed, because that test starts from the list.
    std::set<std::string> named;
    for (const auto& image : readImageList())
        named.insert(image.name);
    int sources = 0;
    for (const auto& entry : fs::directory_iterator(kSources)) {
        if (entry.path().extension() != ".svg")
            continue;
        ++sources;
        EXPECT_TRUE(named.count(entry.path().stem().string())) << entry.path() << " is not in images.list";
    }
    // Guards against a folder without drawings, where the loop would have nothing to check.
    EXPECT_GT(sources, 0);
}

TEST(ImagesTest, ImagesOverTheViewfinderLetItShowThrough)
{
    Png transparent(kBundle / "Transparent@2x.png");
    ASSERT_TRUE(transparent.isValid());
    for (int y = 0; y < transparent.height(); ++y)
        for (int x = 0; x < transparent.width(); ++x)
            ASSERT_EQ(transparent.at(x, y).a, 0) << x << ", " << y;

    // The grid is lines only: between them the viewfinder is untouched.
    Png grid(kBundle / "Grid@2x.png");
    ASSERT_TRUE(grid.isValid());
    for (auto [x, y] : {std::pair{20, 20}, {320, 427}, {600, 800}})
        EXPECT_EQ(grid.at(x, y).a, 0) << x << ", " << y;
}

// Look buttons: the same sample picture through each look. Points well
// inside the round thumbnail, away from its ring.
class LookButtonsTest : public testing::Test {
protected:
    // Pixel positions in the @2x files, the only scale look() loads.
    static constexpr std::array<std::pair<int, int>, 6> kSamples{{{51, 51}, {30, 40}, {70, 30}, {40, 70}, {65, 75}, {51, 20}}};

    static Png look(int index, bool off = false)
    {
        return Png(kBundle / ("Matrix" + std::to_string(index) + (off ? "Off" : "") + "@2x.png"));
    }
};

TEST_F(LookButtonsTest, NegativeAndGreyLooksAreThoseOfTheSamplePicture)
{
    Png plain = look(0), negative = look(7), grey = look(4);
    ASSERT_TRUE(plain.isValid() && negative.isValid() && grey.isValid());
    for (auto [x, y] : kSamples) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        Rgba p = plain.at(x, y), n = negative.at(x, y), g = grey.at(x, y);
        // The negative mirrors each channel, so 200 becomes 55; the tolerance of 2 absorbs
        // rounding in the stored pictures.
        EXPECT_NEAR(n.r, 255 - p.r, 2);
        EXPECT_NEAR(n.g, 255 - p.g, 2);
        EXPECT_NEAR(n.b, 255 - p.b, 2);
        EXPECT_EQ(g.r, g.g);
        EXPECT_EQ(g.g, g.b);
        // The three channels are already known to be equal, so checking red is enough. The weights
        // add up to 1, which keeps white at 255; a colour of 200, 100, 50 gives 126.8, so 125 to
        // 128 pass.
        EXPECT_NEAR(g.r, 0.309 * p.r + 0.609 * p.g + 0.082 * p.b, 2);
    }
}

TEST_F(LookButtonsTest, EveryLookLooksDifferentAndItsOffFormIsDimmer)
{
    std::vector<Png> looks;
    for (int index = 0; index < 8; ++index) {
        looks.emplace_back(look(index));
        ASSERT_TRUE(looks.back().isValid()) << index;
    }
    // Adds up the channel differences over the six sample points, 18 in all. A total of 30 is less
    // than 2 per channel on average, so the limit only catches looks that are nearly identical.
    auto distance = [&](int a, int b) {
        int total = 0;
        for (auto [x, y] : kSamples) {
            Rgba p = looks[a].at(x, y), q = looks[b].at(x, y);
            total += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
        return total;
    };
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b)
            EXPECT_GT(distance(a, b), 30) << "looks " << a << " and " << b << " look alike";

    for (int index = 0; index < 8; ++index) {
        Png off = look(index, true);
        ASSERT_TRUE(off.isValid()) << index;
        // Only the centre point is compared. The colours have alpha divided out, so a button that
        // is merely more transparent does not count as dimmer.
        Rgba on = looks[index].at(51, 51), dim = off.at(51, 51);
        EXPECT_LT(dim.r + dim.g + dim.b, on.r + on.g + on.b) << index;
    }
}

} // namespace
