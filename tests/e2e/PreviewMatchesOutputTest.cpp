// What is saved is what was shown: the test camera's colour chart under a
// strong look, a tone curve and a warm temperature, read patch by patch
// from the composited viewfinder, the review and the saved photo (at full
// size, read back), agrees within a colour difference of 2 (CIEDE2000),
// and with `tonalix render` applied to the same still saved without
// effects. A still reaches its file through one JPEG encode, after the
// effects, while render reads the plain photo's JPEG and runs the look
// over its error, so the two agree as closely as what is shown does (a
// colour difference of 2). A picture opened from a file is read from the
// same bytes by both, and agrees with render within one level.

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "tests/e2e/AppFixture.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace e2e {
namespace {

using Colour = std::array<double, 3>;

// The chart's patches as the test camera draws them, in units of the upright
// picture's width: where the chart lies, its margin and its pitch.
constexpr double kChartX = 0.04, kChartY = 0.70, kChartWidth = 0.44;
constexpr int kChartColumns = 6;
// The three upper rows: the zoom slider lies over the fourth on the screen.
constexpr int kPatches = 18;

// The middle of patch i in an upright picture of the aspect (height / width),
// as a fraction of the width.
graphics::Point patchCentre(int i, double aspect)
{
    const double margin = kChartWidth * 0.035, pitch = (kChartWidth - 2 * margin) / kChartColumns;
    return {float(kChartX + margin + (i % kChartColumns + 0.5) * pitch),
            float(kChartY * aspect + margin + (i / kChartColumns + 0.5) * pitch)};
}
constexpr double kSampleSide = 0.2 * (kChartWidth * (1 - 0.07) / kChartColumns);

// The mean colour of a square of an RGBA bitmap around (x, y), in pixels.
Colour meanAround(const graphics::Bitmap& b, double x, double y, double half)
{
    Colour sum{};
    int n = 0;
    for (int py = int(y - half); py <= int(y + half); ++py)
        for (int px = int(x - half); px <= int(x + half); ++px, ++n)
            for (int c = 0; c < 3; ++c)
                sum[std::size_t(c)] += b.pixel(px, py)[c];
    for (double& v : sum)
        v /= n;
    return sum;
}

// The chart's patches of a picture shown upright in `area` (points of a
// screen at `scale`), or of an upright bitmap when area is its whole size.
std::vector<Colour> patchesIn(const graphics::Bitmap& b, graphics::Rect area, float scale, double aspect)
{
    std::vector<Colour> patches;
    for (int i = 0; i < kPatches; ++i) {
        const graphics::Point c = patchCentre(i, aspect);
        patches.push_back(meanAround(b, (area.x + c.x * area.width) * scale, (area.y + c.y * area.width) * scale,
                                     kSampleSide * area.width * scale / 2));
    }
    return patches;
}

// A photo file's pixels turned upright as its EXIF orientation says (the
// app writes 1, 3, 6 or 8).
std::shared_ptr<graphics::Bitmap> uprightPhoto(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = graphics::codec::decode(bytes);
    if (!decoded)
        return nullptr;
    const auto exif = graphics::metadata::exifBlock(bytes);
    const int orientation = exif ? graphics::metadata::exifOrientation(*exif) : 1;
    const graphics::Bitmap& stored = **decoded;
    const int ws = stored.width(), hs = stored.height();
    const bool quarter = orientation == 6 || orientation == 8;
    auto upright = std::make_shared<graphics::Bitmap>(quarter ? hs : ws, quarter ? ws : hs);
    for (int y = 0; y < upright->height(); ++y)
        for (int x = 0; x < upright->width(); ++x) {
            int sx = x, sy = y;
            if (orientation == 6)
                sx = y, sy = hs - 1 - x;
            else if (orientation == 8)
                sx = ws - 1 - y, sy = x;
            else if (orientation == 3)
                sx = ws - 1 - x, sy = hs - 1 - y;
            std::memcpy(upright->pixel(x, y), stored.pixel(sx, sy), 4);
        }
    return upright;
}

// CIEDE2000 between two sRGB colours (levels 0..255), D65.
std::array<double, 3> lab(const Colour& rgb)
{
    auto linear = [](double v) {
        v /= 255;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double deltaE2000(const Colour& first, const Colour& second)
{
    constexpr double kPi = 3.14159265358979323846;
    auto deg = [&](double radians) { return radians * 180 / kPi; };
    auto rad = [&](double degrees) { return degrees * kPi / 180; };
    const auto [l1, a1, b1] = lab(first);
    const auto [l2, a2, b2] = lab(second);
    const double c1 = std::hypot(a1, b1), c2 = std::hypot(a2, b2), cMean = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cMean, 7) / (std::pow(cMean, 7) + std::pow(25.0, 7))));
    const double a1p = (1 + g) * a1, a2p = (1 + g) * a2;
    const double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0)
            return 0.0;
        double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
    const double dL = l2 - l1, dC = c2p - c1p;
    double dh = 0;
    if (c1p * c2p != 0) {
        dh = h2p - h1p;
        if (dh > 180)
            dh -= 360;
        else if (dh < -180)
            dh += 360;
    }
    const double dH = 2 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2));
    const double lMean = (l1 + l2) / 2, cpMean = (c1p + c2p) / 2;
    double hMean = h1p + h2p;
    if (c1p * c2p != 0) {
        if (std::abs(h1p - h2p) <= 180)
            hMean /= 2;
        else
            hMean = (h1p + h2p < 360) ? (hMean + 360) / 2 : (hMean - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(rad(hMean - 30)) + 0.24 * std::cos(rad(2 * hMean)) +
                     0.32 * std::cos(rad(3 * hMean + 6)) - 0.20 * std::cos(rad(4 * hMean - 63));
    const double dTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(cpMean, 7) / (std::pow(cpMean, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(lMean - 50, 2) / std::sqrt(20 + std::pow(lMean - 50, 2));
    const double sc = 1 + 0.045 * cpMean, sh = 1 + 0.015 * cpMean * t;
    const double rt = -std::sin(rad(2 * dTheta)) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

class PreviewMatchesOutputTest : public AppFixture {
protected:
    // The test's own folder, beside the Pictures folder.
    fs::path workDir() const { return pictures().parent_path(); }

    // The bundle's settings with the help seen and, when `strong`, a look, a
    // tone curve and a warm temperature.
    fs::path settingsFile(bool strong)
    {
        std::ifstream bundle(fs::path(TONALIX_BUNDLE_DIR) / "Settings.plist");
        std::stringstream text;
        text << bundle.rdbuf();
        std::string plist = text.str();
        auto replaceReal = [&](const std::string& key, const std::string& value) {
            const auto at = plist.find("<key>" + key + "</key>");
            ASSERT_NE(at, std::string::npos) << key;
            const auto start = plist.find("<real>", at), end = plist.find("</real>", at);
            plist.replace(start, end - start + 7, "<real>" + value + "</real>");
        };
        const auto dict = plist.find("<dict>");
        plist.insert(dict + 6, "\n\t<key>HelpCamera</key>\n\t<true/>");
        if (strong) {
            replaceReal("Temperature", "4200");
            replaceReal("Y2", "0.33");
            replaceReal("Y4", "0.82");
            replaceReal("Saturation", "1.3");
            const auto at = plist.find("<key>MatrixIndex</key>");
            const auto start = plist.find("<integer>", at), end = plist.find("</integer>", at);
            plist.replace(start, end - start + 10, "<integer>3</integer>");
        }
        const fs::path path = workDir() / (strong ? "strong.plist" : "neutral.plist");
        std::ofstream(path) << plist;
        return path;
    }

    // The launch picture fades from over the whole screen once the camera's
    // first frames are in: the top of the shutter's white ring shows at
    // full brightness only once it has gone.
    static bool launchPictureGone(const graphics::Bitmap& screen)
    {
        int brightest = 0;
        for (int y = int(430 * kScale); y < int(437 * kScale); ++y)
            for (int x = int(150 * kScale); x < int(170 * kScale); ++x) {
                const std::uint8_t* p = screen.pixel(x, y);
                brightest = std::max(brightest, std::min({int(p[0]), int(p[1]), int(p[2])}));
            }
        return brightest >= 250;
    }

    // The patches of a picture shown in `area` once two screens in a row
    // give the same ones: the chart stands still in the moving scene, so
    // any fade or slide over it has ended then.
    enum class Over { Viewfinder, Review };
    // The patches once they have stayed the same for half a second: the
    // chart stands still in the moving scene, so a fade or slide over it
    // has ended then (two screens read in a row may fall within one frame
    // of the app's, hence the time).
    std::optional<std::vector<Colour>> settledPatches(Over over, double aspect, const char* name)
    {
        using Clock = std::chrono::steady_clock;
        std::optional<std::vector<Colour>> last;
        Clock::time_point since = Clock::now();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            auto screen = snapshot();
            if (!screen)
                return std::nullopt;
            const std::optional<graphics::Rect> area =
                over == Over::Viewfinder ? graphics::Rect{0, 0, 320, 427} : reviewArea(*screen, aspect);
            if (!area || (over == Over::Viewfinder && !launchPictureGone(*screen))) {
                last.reset();
                continue;
            }
            auto patches = patchesIn(*screen, *area, kScale, aspect);
            double largest = INFINITY;
            if (last) {
                largest = 0;
                for (std::size_t i = 0; i < patches.size(); ++i)
                    for (std::size_t c = 0; c < 3; ++c)
                        largest = std::max(largest, std::abs(patches[i][c] - (*last)[i][c]));
            }
            if (largest >= 0.5) {
                last = std::move(patches);
                since = Clock::now();
            } else if (Clock::now() - since > std::chrono::milliseconds(500)) {
                writeScreenshot(name);
                return patches;
            }
        }
        return std::nullopt;
    }

    // Save (Return) in the review until the photo is there: a press during
    // the review's slide is dropped, as a touch during a fade would be.
    std::optional<fs::path> saveNewPhoto(std::size_t before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            // Only while the review is up: Return on the live screen is the shutter.
            auto screen = snapshot();
            if (screen && saveButtonY(*screen))
                driver().press("Return");
            if (waitForPhotoCount(before + 1, 3))
                return photos().back();
        }
        return std::nullopt;
    }

    // `tonalix render` of a file with the settings, as PNG; its path.
    std::optional<fs::path> render(const fs::path& settings, const fs::path& input)
    {
        const fs::path output = workDir() / ("rendered-" + input.stem().string() + ".png");
        auto process = ChildProcess::start({{TONALIX_BINARY, "render", "--settings", settings.string(),
                                             input.string(), output.string()},
                                            std::nullopt,
                                            (workDir() / "render.log").string()});
        if (!process || process->waitForExit(120) != 0)
            return std::nullopt;
        return output;
    }

    // The review picture's area on the screen for an upright picture of the
    // aspect: fitted into the 300-point box, inside its white border,
    // wherever the review has put it.
    static std::optional<graphics::Rect> reviewArea(const graphics::Bitmap& screen, double aspect)
    {
        const float w = aspect >= 1 ? float(300 / aspect) : 300, h = aspect >= 1 ? 300 : float(300 * aspect);
        auto white = [&](float x, float y) {
            const std::uint8_t* p = screen.pixel(int(x * kScale), int(y * kScale));
            return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
        };
        // Down the middle to the border's top edge, across to its left edge.
        for (float y = 20; y < 427; y += 0.5f) {
            if (!white(160, y) || !white(160, y + 4))
                continue;
            const float top = y + 5;
            for (float x = 0; x < 160; x += 0.5f)
                if (white(x, top + 20) && white(x + 4, top + 20))
                    return graphics::Rect{x + 5, top, w, h};
            return std::nullopt;
        }
        return std::nullopt;
    }

    static void expectAgree(const std::vector<Colour>& a, const std::vector<Colour>& b, const char* what)
    {
        ASSERT_EQ(a.size(), b.size());
        double largest = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            largest = std::max(largest, deltaE2000(a[i], b[i]));
        std::printf("%s: largest CIEDE2000 %.2f over %zu patches\n", what, largest, a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_LE(deltaE2000(a[i], b[i]), 2.0)
                << what << ", patch " << i << ": " << a[i][0] << " " << a[i][1] << " " << a[i][2] << " against "
                << b[i][0] << " " << b[i][1] << " " << b[i][2];
    }
    static void expectWithinALevel(const std::vector<Colour>& a, const std::vector<Colour>& b, const char* what)
    {
        ASSERT_EQ(a.size(), b.size());
        double largest = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(a[i][c] - b[i][c]));
        std::printf("%s: largest difference %.2f levels\n", what, largest);
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(a[i][c] - b[i][c]), 1.0) << what << ", patch " << i << " channel " << c;
    }

    static constexpr float kScale = 2;
};

TEST_F(PreviewMatchesOutputTest, TheViewfinderTheReviewAndTheSavedPhotoAgreeWithRender)
{
    // The same still without effects: a photo saved with neutral settings.
    const fs::path neutral = settingsFile(false), strong = settingsFile(true);
    ASSERT_TRUE(launch({"--settings", neutral.string()}));
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(takePicture());
    const auto plainPhoto = saveNewPhoto(0);
    ASSERT_TRUE(plainPhoto);
    stopApp();

    ASSERT_TRUE(launch({"--settings", strong.string()}));
    ASSERT_TRUE(waitForLive());
    // The viewfinder shows the upright frame filling its 320 x 427 points.
    const auto shown = settledPatches(Over::Viewfinder, 427.0 / 320, "viewfinder");
    ASSERT_TRUE(shown) << "the viewfinder's chart did not settle";
    // The still has the frame's shape.
    const double aspect = 427.0 / 320;
    ASSERT_TRUE(takePicture());
    const auto reviewed = settledPatches(Over::Review, aspect, "review");
    ASSERT_TRUE(reviewed) << "the review did not settle";
    const auto photoPath = saveNewPhoto(1);
    ASSERT_TRUE(photoPath);

    auto photo = uprightPhoto(*photoPath);
    ASSERT_TRUE(photo);
    ASSERT_NEAR(double(photo->height()) / photo->width(), aspect, 0.01);
    const auto saved = patchesIn(*photo, {0, 0, float(photo->width()), float(photo->height())}, 1, aspect);

    const auto rendered = render(strong, *plainPhoto);
    ASSERT_TRUE(rendered) << "tonalix render failed";
    auto renderedPhoto = uprightPhoto(*rendered);
    ASSERT_TRUE(renderedPhoto);
    const auto byRender = patchesIn(*renderedPhoto, {0, 0, float(renderedPhoto->width()),
                                                     float(renderedPhoto->height())}, 1, aspect);

    expectAgree(*shown, saved, "viewfinder against the saved photo");
    expectAgree(*reviewed, saved, "review against the saved photo");
    expectAgree(saved, byRender, "saved photo against render");
}

TEST_F(PreviewMatchesOutputTest, APictureOpenedFromAFileIsSavedAsReviewedAndAsRenderMakesIt)
{
    const fs::path neutral = settingsFile(false), strong = settingsFile(true);
    ASSERT_TRUE(launch({"--settings", neutral.string()}));
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(takePicture());
    const auto plainPhoto = saveNewPhoto(0);
    ASSERT_TRUE(plainPhoto);
    stopApp();
    const fs::path picture = workDir() / "picture.jpg";
    fs::copy_file(*plainPhoto, picture);

    ASSERT_TRUE(launch({"--settings", strong.string(), picture.string()}));
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return saveButtonY(s).has_value(); }, 30));
    const double aspect = 427.0 / 320;
    const auto reviewed = settledPatches(Over::Review, aspect, "review");
    ASSERT_TRUE(reviewed) << "the review did not settle";
    const auto photoPath = saveNewPhoto(1);
    ASSERT_TRUE(photoPath);

    auto photo = uprightPhoto(*photoPath);
    ASSERT_TRUE(photo);
    ASSERT_NEAR(double(photo->height()) / photo->width(), aspect, 0.01);
    const auto saved = patchesIn(*photo, {0, 0, float(photo->width()), float(photo->height())}, 1, aspect);
    const auto rendered = render(strong, picture);
    ASSERT_TRUE(rendered);
    auto renderedPhoto = uprightPhoto(*rendered);
    ASSERT_TRUE(renderedPhoto);
    const auto byRender = patchesIn(*renderedPhoto, {0, 0, float(renderedPhoto->width()),
                                                     float(renderedPhoto->height())}, 1, aspect);
    expectAgree(*reviewed, saved, "review against the saved photo");
    expectWithinALevel(saved, byRender, "saved photo against render");
}

} // namespace
} // namespace e2e
