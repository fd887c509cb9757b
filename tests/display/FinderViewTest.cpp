#include "display/FinderView.h"

#include "effects/LiveScale.h"
#include "settings/AppServices.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Fills the buffer (BGRA storage) by asking for each pixel's colour.
template <class ColorAt>
std::shared_ptr<media::PixelBuffer> makeBuffer(int width, int height, ColorAt colorAt)
{
    auto buffer = media::PixelBuffer::create(width, height);
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        // The row address is asked for again on each line, so rows that are longer in memory than
        // width * 4 bytes still work.
        std::uint8_t* row = buffer->row(y);
        for (int x = 0; x < width; ++x) {
            Rgba c = colorAt(x, y);
            // The colour is RGBA and the storage BGRA, so red and blue change places: kRed {255,
            // 0, 0, 255} is stored as 0, 0, 255, 255.
            row[4 * x + 0] = c[2];
            row[4 * x + 1] = c[1];
            row[4 * x + 2] = c[0];
            row[4 * x + 3] = c[3];
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

// The screen of a compositor showing only the view, top row first.
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // (u, v) in 0..1 from the top left of the screen.
    Rgba at(float u, float v) const
    {
        if (rgba.empty())
            return {};  // nothing was composited: no colour matches
        int x = std::min(width - 1, int(u * float(width)));
        int y = std::min(height - 1, int(v * float(height)));
        const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// The view composited alone over black, on a screen of its own size at the
// screen's scale: what the compositor paints for it.
Frame presentedFrame(FinderView& view)
{
    const float scale = ui::Screen::main().scale();
    const ui::Rect bounds = view.bounds();
    auto compositor = ui::Compositor::create(int(std::lround(bounds.width * scale)),
                                             int(std::lround(bounds.height * scale)), scale);
    if (!compositor)
        return {};
    compositor->render({&view});
    auto pixels = compositor->readPixels();
    Frame frame{pixels->width(), pixels->height(), {}};
    frame.rgba.assign(pixels->data(), pixels->data() + std::size_t(frame.width) * std::size_t(frame.height) * 4);
    return frame;
}

void expectColor(const Rgba& actual, const Rgba& expected, const std::string& where)
{
    // Two steps of slack per channel allow for rounding while the texture is sampled and drawn:
    // 253 passes for 255, 252 does not.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(int(actual[i]), int(expected[i]), 2) << where << " channel " << i;
}

// Counts set-ups, so a test can tell that later frames never run it again.
class CountingFinderView : public FinderView {
public:
    static std::unique_ptr<CountingFinderView> make(ui::Rect frame, const DeviceProfile& device)
    {
        std::unique_ptr<CountingFinderView> view(new CountingFinderView(frame, device));
        if (!view->prepare())
            return nullptr;
        return view;
    }
    bool initializeBuffers() override
    {
        ++initializeCount;
        return FinderView::initializeBuffers();
    }
    int initializeCount = 0;

private:
    CountingFinderView(ui::Rect frame, const DeviceProfile& device)
        : FinderView(frame, device)
    {
    }
};

class FinderViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        foundation::setLogSink([this](std::string_view line) { m_log.emplace_back(line); });
    }
    void TearDown() override
    {
        foundation::resetLogSink();
    }

    std::unique_ptr<CountingFinderView> makeView(ui::Rect frame = {0, 0, 427, 320})
    {
        auto view = CountingFinderView::make(frame, m_device);
        if (!view)
            ADD_FAILURE() << "no GL context";
        return view;
    }

    DeviceProfile m_device;
    std::vector<std::string> m_log;
};

auto quadrants = [](int width, int height) {
    // Width and height are captured by value because the inner lambda outlives this call. With
    // four different colours, a flip, a mirroring or a swap of red and blue each puts a wrong
    // colour in some corner.
    return [=](int x, int y) {
        bool left = x < width / 2, top = y < height / 2;
        return top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
    };
};

} // namespace

TEST(FinderViewSamplingRect, AspectFillCentredCrop)
{
    struct Case {
        graphics::Size texture;
        graphics::Rect expected;
    };
    // The view's aspect is 427 / 320 = 1.334. For 640 x 480 the full width is kept and 640 * 320 /
    // 427 = 479.63 of the 480 rows, a share of 0.99922, with half the rest (0.00039) above. For
    // 1280 x 720 the height is kept and 720 * 427 / 320 = 960.75 columns, a share of 0.75059, with
    // 0.12471 on the left.
    const Case cases[] = {
        {{640, 480}, {0, 0.00039f, 1, 0.99922f}},       // a sliver cut top and bottom
        {{1280, 720}, {0.12471f, 0, 0.75059f, 1}},      // the sides cut
        {{427, 320}, {0, 0, 1, 1}},                     // equal aspect: the whole texture
        {{320, 240}, {0, 0.00039f, 1, 0.99922f}},       // slow device: same shape as 640 x 480
    };
    for (const auto& c : cases) {
        graphics::Rect r = FinderView::textureSamplingRectForCroppingTextureWithAspectRatio(c.texture, {427, 320});
        SCOPED_TRACE(testing::Message() << c.texture.width << "x" << c.texture.height);
        // The expected values are rounded to five decimals, hence the tolerance.
        EXPECT_NEAR(r.x, c.expected.x, 1e-5);
        EXPECT_NEAR(r.y, c.expected.y, 1e-5);
        EXPECT_NEAR(r.width, c.expected.width, 1e-5);
        EXPECT_NEAR(r.height, c.expected.height, 1e-5);
    }
    // Equal aspects are compared without a tolerance: no sliver may be lost to rounding.
    EXPECT_EQ(FinderView::textureSamplingRectForCroppingTextureWithAspectRatio({427, 320}, {427, 320}),
              (graphics::Rect{0, 0, 1, 1}));
}

TEST_F(FinderViewTest, DrawsTheBufferUprightUnmirroredAtTheScreenScale)
{
    auto view = makeView();
    ASSERT_TRUE(view);
    auto buffer = makeBuffer(640, 480, quadrants(640, 480));
    view->displayPixelBuffer(*buffer);

    EXPECT_EQ(view->layer().presentCount(), 1u);
    Frame frame = presentedFrame(*view);
    ASSERT_EQ(frame.width, 854);
    expectColor(frame.at(0.25f, 0.25f), kRed, "top left");
    expectColor(frame.at(0.75f, 0.25f), kGreen, "top right");
    expectColor(frame.at(0.25f, 0.75f), kBlue, "bottom left");
    expectColor(frame.at(0.75f, 0.75f), kWhite, "bottom right");
    EXPECT_TRUE(m_log.empty()) << m_log.front();
}

// The frame is painted where the view's transform puts it (turned upright,
// mirrored for the front camera, zoomed) with the view's alpha, and again
// at every composite until the next frame.
TEST_F(FinderViewTest, ThePictureFollowsTheViewsTransformAndAlphaUntilTheNextFrame)
{
    auto view = makeView();
    ASSERT_TRUE(view);
    view->setCenter({213.5f, 160});
    auto buffer = makeBuffer(640, 480, quadrants(640, 480));
    view->displayPixelBuffer(*buffer);

    struct Case {
        const char* name;
        graphics::AffineTransform transform;
        float alpha;
        // What lands at the screen's top left and top right quarter.
        Rgba topLeft, topRight;
    };
    const auto mirror = graphics::AffineTransform::makeScale(-1, 1);
    const Case cases[] = {
        {"as it is", graphics::AffineTransform::identity(), 1, kRed, kGreen},
        {"mirrored", mirror, 1, kGreen, kRed},
        {"half faded", graphics::AffineTransform::identity(), 0.5f, {128, 0, 0, 255}, {0, 128, 0, 255}},
        // Zoomed twice about the centre: the middle of the frame fills the
        // view, so the top left quarter of the screen shows the red quadrant.
        {"zoomed", graphics::AffineTransform::makeScale(2, 2), 1, kRed, kGreen},
        {"half a turn", graphics::AffineTransform::makeRotation(float(M_PI)), 1, kWhite, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setTransform(c.transform);
        view->setAlpha(c.alpha);
        Frame frame = presentedFrame(*view);
        expectColor(frame.at(0.45f, 0.45f), c.topLeft, "top left");
        expectColor(frame.at(0.55f, 0.45f), c.topRight, "top right");
    }
    EXPECT_EQ(view->layer().presentCount(), 1u);
}

TEST_F(FinderViewTest, TheProgramIsMadeOnceAndTextureStorageIsReused)
{
    auto view = makeView();
    ASSERT_TRUE(view);
    auto buffer = makeBuffer(1280, 720, quadrants(1280, 720));
    view->displayPixelBuffer(*buffer);
    const GLuint program = view->passThroughProgram();
    ASSERT_NE(program, 0u);
    for (int i = 0; i < 5; ++i)
        view->displayPixelBuffer(*buffer);

    EXPECT_EQ(view->initializeCount, 1);
    EXPECT_EQ(view->passThroughProgram(), program);
    EXPECT_EQ(view->layer().presentCount(), 6u);
    // The frame shown and the one going up take turns.
    EXPECT_EQ(view->videoTextureCache()->storageAllocations(), 2u);
}

TEST_F(FinderViewTest, AWideFrameLosesItsSides)
{
    auto view = makeView();
    ASSERT_TRUE(view);
    // The outer 12% on each side of a 16:9 frame fall outside a 4:3 view.
    auto buffer = makeBuffer(1280, 720, [](int x, int) { return x < 150 || x >= 1130 ? kRed : kBlue; });
    // The crop removes 0.12471 * 1280 = 159.6 columns on each side. The red bands are 150 wide, so
    // they fall wholly outside, with some nine columns to spare for filtering at the edge.
    view->displayPixelBuffer(*buffer);
    Frame frame = presentedFrame(*view);
    expectColor(frame.at(0.0f, 0.5f), kBlue, "left edge");
    expectColor(frame.at(0.999f, 0.5f), kBlue, "right edge");
}

TEST_F(FinderViewTest, ShowsOnlyThePartOfTheBufferTheFramesLiveScaleFills)
{
    // The view takes the scale the frame was rendered with, not the camera
    // side now: a frame rendered reduced is cropped as reduced.
    struct Case {
        float liveScale;
        Rgba bottomRight;
    };
    m_device.isSlowDevice = true;
    auto made = FinderView::create({0, 0, 427, 320}, m_device);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->resizeLevel(), 0.5f);
    for (auto [liveScale, bottomRight] : {Case{effects::liveScale(0.5f, false), kRed},
                                          Case{effects::liveScale(0.5f, true), kBlue}}) {
        SCOPED_TRACE(liveScale);
        // The capture engine drew the reduced picture into the top-left quarter.
        auto buffer = makeBuffer(640, 480, [](int x, int y) { return x < 320 && y < 240 ? kRed : kBlue; });
        made->displayPixelBuffer(*buffer, liveScale);
        Frame frame = presentedFrame(*made);
        expectColor(frame.at(0.1f, 0.1f), kRed, "top left");
        expectColor(frame.at(0.9f, 0.9f), bottomRight, "bottom right");
    }
}

TEST_F(FinderViewTest, AFailedTextureDropsOnlyThatFrameAndTheLastOneStays)
{
    auto view = makeView();
    ASSERT_TRUE(view);
    auto good = makeBuffer(640, 480, quadrants(640, 480));
    view->displayPixelBuffer(*good);
    ASSERT_EQ(view->layer().presentCount(), 1u);

    // Wider than the driver can hold in one texture.
    const int tooWide = view->videoTextureCache()->capabilities().maxTextureSize + 1;
    auto huge = media::PixelBuffer::create(tooWide, 1);
    view->displayPixelBuffer(*huge);
    EXPECT_EQ(view->layer().presentCount(), 1u);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0], "CVOpenGLESTextureCacheCreateTextureFromImage failed (error: " +
                            std::to_string(media::kTextureCacheErrorSizeTooLarge) + ")");
    expectColor(presentedFrame(*view).at(0.25f, 0.25f), kRed, "the last frame");

    view->displayPixelBuffer(*good);
    EXPECT_EQ(view->layer().presentCount(), 2u);
    EXPECT_EQ(view->initializeCount, 1);
}

TEST_F(FinderViewTest, WithoutATextureCacheNothingIsDrawnAndSetUpIsNotRetried)
{
    auto view = makeView();
    ASSERT_TRUE(view);
    // A view whose context is gone cannot get a cache.
    view->setOglContext(nullptr);
    auto buffer = makeBuffer(640, 480, quadrants(640, 480));
    view->displayPixelBuffer(*buffer);
    const std::vector<std::string> expected = {
        "Error at CVOpenGLESTextureCacheCreate " + std::to_string(media::kTextureCacheErrorNoContext),
        "Problem initializing OpenGL buffers.",
    };
    EXPECT_EQ(m_log, expected);
    EXPECT_EQ(view->videoTextureCache(), nullptr);

    m_log.clear();
    view->displayPixelBuffer(*buffer);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(view->initializeCount, 1);
    EXPECT_EQ(view->layer().presentCount(), 0u);
    expectColor(presentedFrame(*view).at(0.5f, 0.5f), {0, 0, 0, 255}, "nothing");
}

TEST_F(FinderViewTest, AViewWithNoAreaTakesFramesAndMapsNoPoint)
{
    auto view = makeView({0, 0, 0, 0});
    ASSERT_TRUE(view);
    auto buffer = makeBuffer(64, 48, quadrants(64, 48));
    view->displayPixelBuffer(*buffer);
    view->displayPixelBuffer(*buffer);
    EXPECT_TRUE(m_log.empty()) << m_log.front();
    EXPECT_EQ(view->initializeCount, 1);
    EXPECT_EQ(view->layer().presentCount(), 2u);
    EXPECT_FALSE(view->framePoint({0, 0}));
    EXPECT_FALSE(view->frameCoordinates({0, 0}));
}

TEST_F(FinderViewTest, MissingShaderFilesFailTheSetUpAsACompileFailure)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/tonalix-emptybundle-XXXXXX";
    const std::string empty = mkdtemp(pattern);
    // Set before the first frame, because the shaders are loaded during set-up. The path belongs
    // to the whole process, so it is put back for the tests that follow.
    foundation::Bundle::setMainPath(empty);
    auto view = makeView();
    ASSERT_TRUE(view);
    auto buffer = makeBuffer(64, 48, quadrants(64, 48));
    // The compile message goes to standard output and the view's own message to the log sink, so
    // both are collected.
    testing::internal::CaptureStdout();
    view->displayPixelBuffer(*buffer);
    const std::string out = testing::internal::GetCapturedStdout();
    foundation::Bundle::setMainPath(TONALIX_BUNDLE_DIR);
    std::system(("rm -rf " + empty).c_str());

    EXPECT_EQ(view->passThroughProgram(), 0u);
    EXPECT_NE(out.find("Failed to compile shader:"), std::string::npos);
    ASSERT_FALSE(m_log.empty());
    EXPECT_EQ(m_log.back(), "Problem initializing OpenGL buffers.");
}
