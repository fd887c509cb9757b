#include "tests/platform/ui/UiTestSupport.h"

#include "platform/foundation/Files.h"
#include "platform/gl/Context.h"
#include "platform/gl/Device.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/GLView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Transition.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ui {
namespace {

using graphics::Point;

struct Rgb {
    int r, g, b;
};

// Colour channels of two screens more than one level apart (the caches
// keep 8-bit colours, so a redraw from scratch may round the other way).
int differingChannels(const graphics::Bitmap& shown, const graphics::Bitmap& expected)
{
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            for (int c = 0; c < 3; ++c)
                differing += std::abs(int(shown.pixel(x, y)[c]) - int(expected.pixel(x, y)[c])) > 1;
    return differing;
}

class CompositorTest : public testing::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        if (!gl::Device::shared())
            GTEST_SKIP() << "no OpenGL ES device on this machine";
        // Black makes every channel read 0 wherever a test has drawn nothing, which the checks for
        // empty areas and the pixel counts rely on.
        root->setBackgroundColor(Color::black());
    }
    // The composited pixel under a screen point.
    Rgb at(Point p)
    {
        // One snapshot serves all checks until recomposite drops it, so a row of checks looks at
        // the same picture.
        if (!frame)
            frame = window->snapshot();
        // At scale 2, for example, the point {125, 125} reads the pixel at 250, 250.
        float s = Screen::main().scale();
        const std::uint8_t* px = frame->pixel(int(p.x * s), int(p.y * s));
        return {px[0], px[1], px[2]};
    }
    // The tolerance covers rounding when colours are blended: half of 255 is 127.5, which may come
    // out on either side.
    void expectColor(Point p, Rgb expected, int tolerance = 3)
    {
        Rgb c = at(p);
        EXPECT_NEAR(c.r, expected.r, tolerance) << "at " << p.x << ", " << p.y;
        EXPECT_NEAR(c.g, expected.g, tolerance) << "at " << p.x << ", " << p.y;
        EXPECT_NEAR(c.b, expected.b, tolerance) << "at " << p.x << ", " << p.y;
    }
    // Only forgets the old picture. The new one is taken by the next colour check, so further
    // changes made before that check are included.
    void recomposite() { frame.reset(); }

    std::shared_ptr<graphics::Bitmap> frame;
};

TEST_F(CompositorTest, HalfTransparentRedOverBlue)
{
    root->setBackgroundColor(Color{0, 0, 1, 1});
    View* red = add(std::make_unique<View>(Rect{100, 100, 50, 50}));
    red->setBackgroundColor(Color{1, 0, 0, 1});
    red->setAlpha(0.5f);
    ASSERT_TRUE(window->snapshot());
    EXPECT_EQ(frame ? frame->width() : window->snapshot()->width(), Screen::main().pixelWidth());
    expectColor({125, 125}, {128, 0, 128});
    expectColor({90, 90}, {0, 0, 255});
    // Alpha multiplies down the tree: the green child draws at half
    // strength over the half-red square.
    View* child = add(std::make_unique<View>(Rect{10, 10, 20, 20}), red);
    child->setBackgroundColor(Color{0, 1, 0, 1});
    recomposite();
    // The child has no alpha of its own but inherits 0.5. Half of green over the {128, 0, 128}
    // already there gives {64, 128, 64}; at full strength it would be pure green.
    expectColor({120, 120}, {64, 128, 64});
}

TEST_F(CompositorTest, ATransformedViewLandsWhereItsTransformSays)
{
    View* bar = add(std::make_unique<View>(Rect{0, 0, 40, 20}));
    bar->setBackgroundColor(Color{1, 0, 0, 1});
    View* corner = add(std::make_unique<View>(Rect{0, 0, 6, 6}), bar);
    corner->setBackgroundColor(Color{0, 1, 0, 1});
    // The centre stays put under the transform, so the bar can be placed first and then scaled and
    // turned around this point.
    bar->setCenter({160, 240});
    // Doubled, then turned a quarter clockwise on screen (y points down):
    // 40 wide and 80 high around the centre, its top-left corner now top right.
    bar->setTransform(AffineTransform::makeScale(2, 2).rotated(float(M_PI / 2)));
    // The turned bar covers x from 140 to 180 and y from 200 to 280. Its 6-point corner becomes 12
    // points and covers x 168 to 180 and y 200 to 212, which holds {176, 204}. The three black
    // points lie just past the right, top and left edges, and would be red if the turn or the
    // scale were left out or applied about another point.
    expectColor({160, 210}, {255, 0, 0});
    expectColor({145, 275}, {255, 0, 0});
    expectColor({176, 204}, {0, 255, 0});
    expectColor({190, 240}, {0, 0, 0});
    expectColor({160, 195}, {0, 0, 0});
    expectColor({135, 240}, {0, 0, 0});
}

TEST_F(CompositorTest, AClippingViewCutsItsSubviews)
{
    View* clip = add(std::make_unique<View>(Rect{50, 50, 100, 100}));
    clip->setClipsToBounds(true);
    View* big = add(std::make_unique<View>(Rect{50, 50, 200, 200}), clip);
    big->setBackgroundColor(Color{1, 0, 0, 1});
    // On screen the clipping view covers 50 to 150 and its child 100 to 300 in both directions.
    // The first point is inside both, the second is in the child alone, and the third is past the
    // right edge only.
    expectColor({120, 120}, {255, 0, 0});
    expectColor({170, 170}, {0, 0, 0});
    expectColor({160, 120}, {0, 0, 0});
    clip->setClipsToBounds(false);
    recomposite();
    expectColor({170, 170}, {255, 0, 0});
}

TEST_F(CompositorTest, TextDrawsInsideItsFrame)
{
    const Rect frameRect{60, 200, 200, 20};
    Label* label = add(std::make_unique<Label>(frameRect));
    label->setText("SAVING");
    label->setTextColor(Color::whiteColor());
    label->setBackgroundColor(Color::clear());
    label->setFont(graphics::Font::named("GillSans-Bold", 12));
    label->setTextAlignment(TextAlignment::Center);
    auto shot = window->snapshot();
    ASSERT_TRUE(shot);
    float s = Screen::main().scale();
    int lit = 0, outside = 0;
    float minX = 1e9f, maxX = -1;
    for (int y = 0; y < shot->height(); ++y) {
        for (int x = 0; x < shot->width(); ++x) {
            // White text on black makes the red channel alone a measure of coverage. Faint edge
            // pixels below a quarter of full strength are not counted as text.
            if (shot->pixel(x, y)[0] < 64)
                continue;
            ++lit;
            // Takes the middle of the pixel and converts it back to points, so that it can be
            // compared with the frame.
            Point p{(float(x) + 0.5f) / s, (float(y) + 0.5f) / s};
            if (!frameRect.contains(p))
                ++outside;
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
        }
    }
    // Guards the checks that follow: with nothing drawn, no pixel would lie outside the frame and
    // the test would prove nothing.
    EXPECT_GT(lit, 100);
    EXPECT_EQ(outside, 0);
    // Centred: as much room on the left as on the right.
    EXPECT_NEAR(minX - frameRect.x, frameRect.maxX() - maxX, 2.5);
}

// An outline pass, then the fill, through the text hook: the colour and
// shadow changes made while drawing are restored and ask for no redraw.
class OutlinedLabel final : public Label {
public:
    using Label::Label;
    int draws = 0;
    void drawTextInRect(Rect rect) override
    {
        ++draws;
        graphics::DrawingContext* c = graphics::currentContext();
        // Has to be read before the colour is changed for the outline, as it is both the fill
        // colour of the second pass and the value to put back.
        Color fill = textColor();
        // A stroke lies half on each side of the glyph's edge, so about half of this width remains
        // visible around the letters once the fill has covered the inner half. Drawing the fill
        // first would let the stroke eat into it.
        c->setLineWidth(4);
        c->setTextDrawingMode(graphics::TextDrawingMode::Stroke);
        setTextColor(Color{0, 0, 1, 1});
        Label::drawTextInRect(rect);
        c->setTextDrawingMode(graphics::TextDrawingMode::Fill);
        setTextColor(fill);
        Label::drawTextInRect(rect);
    }
};

TEST_F(CompositorTest, ALabelsTextHookDrawsOutlinesWithoutAskingAgain)
{
    auto* label = add(std::make_unique<OutlinedLabel>(Rect{110, 200, 100, 28}));
    label->setText("AUTOFOCUS");
    label->setTextColor(Color{1, 0, 0, 1});
    label->setFont(graphics::Font::named("GillSans-Bold", 10));
    label->setTextAlignment(TextAlignment::Center);
    auto shot = window->snapshot();
    ASSERT_TRUE(shot);
    // The hook sets the text colour twice while it draws. If that asked for a redraw, the label
    // would be marked as needing display again and would be drawn over and over.
    EXPECT_EQ(label->draws, 1);
    EXPECT_FALSE(label->needsDisplay());
    EXPECT_EQ(label->textColor(), (Color{1, 0, 0, 1}));
    int red = 0, blue = 0;
    // These rows and columns are the label's frame of 100 by 28 points at {110, 200}, doubled for
    // a screen scale of 2.
    for (int y = 400; y < 456; ++y)
        for (int x = 220; x < 420; ++x) {
            const std::uint8_t* p = shot->pixel(x, y);
            // Each comparison adds 0 or 1, so the totals count pixels that are clearly one colour.
            // Blended edge pixels count for neither.
            red += p[0] > 200 && p[2] < 60;
            blue += p[2] > 200 && p[0] < 60;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(blue, 50) << "the outline shows around the fill";
    // Nothing has changed since the first snapshot, so this one has to reuse the text already
    // drawn.
    window->snapshot();
    EXPECT_EQ(label->draws, 1);
}

TEST_F(CompositorTest, ImagesShowTurnedByTheirOrientation)
{
    // Two stored pixels: red on the left, green on the right.
    auto pixels = graphics::Bitmap::make(2, 1);
    std::uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
    std::copy_n(red, 4, pixels->pixel(0, 0));
    std::copy_n(green, 4, pixels->pixel(1, 0));
    struct Case {
        graphics::Orientation orientation;
        Rgb top, bottom;
    };
    // Each mirrored orientation shows the two colours the other way up from the plain one on the
    // same side.
    const Case cases[] = {
        {graphics::Orientation::Right, {255, 0, 0}, {0, 255, 0}}, // turned clockwise: left goes up
        {graphics::Orientation::Left, {0, 255, 0}, {255, 0, 0}},
        {graphics::Orientation::RightMirrored, {0, 255, 0}, {255, 0, 0}},
        {graphics::Orientation::LeftMirrored, {255, 0, 0}, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.orientation));
        graphics::Image image(pixels, 1, c.orientation);
        // A quarter turn swaps width and height, so the stored 2 by 1 image reports itself as 1 by
        // 2.
        EXPECT_EQ(image.size(), (Size{1, 2}));
        auto* view = add(std::make_unique<ImageView>(image));
        view->setFrame({0, 0, 100, 200});
        recomposite();
        // Two pixels stretched over 200 points blend into each other around the middle, so the
        // samples are taken near the ends and with a wide tolerance.
        expectColor({50, 20}, c.top, 40);
        expectColor({50, 180}, c.bottom, 40);
        view->removeFromSuperview();
    }
}

TEST_F(CompositorTest, AnImageTooLargeForGLShowsScaledToFit)
{
    // Sets the limit for the length of this test and clears it in the destructor, so it is reset
    // however the test is left and later tests do not inherit it.
    struct Limit {
        Limit() { Compositor::setTextureSizeLimitForTesting(64); }
        ~Limit() { Compositor::setTextureSizeLimitForTesting(0); }
    } limit;
    // A new window makes its compositor with the limit.
    window = std::make_unique<Window>(Screen::main().bounds());
    // The new window gets the same controller, so views added to root appear in it.
    window->setRootViewController(controller.get());
    auto pixels = graphics::Bitmap::make(300, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) {
            std::uint8_t* p = pixels->pixel(x, y);
            // Index 0 is red and index 2 is blue: the left 150 columns become red and the right
            // 150 blue, which shows whether the whole width survives the scaling.
            p[x < 150 ? 0 : 2] = 255;
            p[3] = 255;
        }
    auto* view = add(std::make_unique<ImageView>(graphics::Image(pixels, 1)));
    view->setFrame({0, 0, 300, 100});
    // The image is 300 wide against a limit of 64, so it cannot be uploaded as it is. Both samples
    // are far from the colour change at 150, where scaling blends the halves.
    expectColor({40, 50}, {255, 0, 0}, 10);
    expectColor({260, 50}, {0, 0, 255}, 10);
}

// A mostly transparent image is drawn only where it has content; what it
// shows must not depend on that. The same dots drawn upright (split into
// tiles) and as a half-turned copy turned back (one quad) give the same
// screen, including the filtered fringe of a dot on the first texel of a
// tile, which falls into the empty tile beside it.
TEST_F(CompositorTest, ASparseImageShowsTheSameAsOneQuad)
{
    root->setBackgroundColor(Color{0.2f, 0.4f, 0.6f, 1});
    constexpr int kSize = 128;
    auto upright = graphics::Bitmap::make(kSize, kSize);
    auto halfTurned = graphics::Bitmap::make(kSize, kSize);
    const int dots[][2] = {{32, 40}, {100, 5}, {64, 64}, {5, 120}};
    for (const auto& dot : dots) {
        // The second bitmap holds each dot at the place opposite the centre: {32, 40} goes to {95,
        // 87} in a square of 128. Shown with the Down orientation, the dot returns to where the
        // first bitmap has it.
        std::uint8_t* p = upright->pixel(dot[0], dot[1]);
        std::uint8_t* q = halfTurned->pixel(kSize - 1 - dot[0], kSize - 1 - dot[1]);
        for (std::uint8_t* px : {p, q}) {
            px[0] = 255;
            px[1] = 200;
            px[3] = 255;
        }
    }
    auto composite = [&](graphics::Image image) {
        auto* view = add(std::make_unique<ImageView>(image));
        // Magnified by 1.5 at scale 2, so texels do not sit on pixels.
        view->setFrame({10, 10, 96, 96});
        // Taken before the view is removed, so each picture shows one image alone over the same
        // background.
        auto shot = window->snapshot();
        view->removeFromSuperview();
        return shot;
    };
    auto split = composite(graphics::Image(upright, 1));
    auto whole = composite(graphics::Image(halfTurned, 1, graphics::Orientation::Down));
    ASSERT_TRUE(split && whole);
    int lit = 0, worst = 0;
    for (int y = 0; y < split->height(); ++y)
        for (int x = 0; x < split->width(); ++x)
            for (int c = 0; c < 3; ++c) {
                // Keeps the largest difference in any channel of any pixel, so a single wrong
                // pixel on the fringe of a dot is enough to fail.
                worst = std::max(worst, std::abs(int(split->pixel(x, y)[c]) - int(whole->pixel(x, y)[c])));
                // Counts a pixel once, on the red channel only. The background's red is 0.2 of
                // 255, or 51, so a value above 60 can only come from a dot.
                lit += c == 0 && split->pixel(x, y)[0] > 60;
            }
    // One step of difference is allowed for rounding between the two ways of drawing.
    EXPECT_LE(worst, 1);
    EXPECT_GE(lit, 4 * 4) << "each dot shows";
}

TEST_F(CompositorTest, TransitionsShowInterpolatedFrames)
{
    View* v = add(std::make_unique<View>(Rect{0, 0, 100, 100}));
    v->setBackgroundColor(Color::whiteColor());
    // The change to alpha 0 made inside the block is spread over one second, so the check right
    // after it still sees full white.
    transition(*root, 1.0, [&] { v->setAlpha(0); });
    expectColor({50, 50}, {255, 255, 255});
    advance(0.5);
    recomposite();
    expectColor({50, 50}, {128, 128, 128});
    // Together with the first half second this makes 1.1, past the end, so the final value must be
    // shown and not one close to it.
    advance(0.6);
    recomposite();
    expectColor({50, 50}, {0, 0, 0});
}

TEST_F(CompositorTest, CompositesOnlyWhenSomethingChanged)
{
    window->makeKeyAndVisible();
    View* v = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    runLoop();
    // Taken after the loop has settled, so it already includes the first composite. Later checks
    // compare against it and do not assume a fixed number.
    std::uint64_t count = window->compositeCount();
    EXPECT_GE(count, 1u);
    runLoop();
    foundation::RunLoop::main().runOnce(0);
    EXPECT_EQ(window->compositeCount(), count);
    v->setAlpha(0.5f);
    // Within the same display frame the next composite waits.
    for (int i = 0; i < 50 && window->compositeCount() == count; ++i)
        foundation::RunLoop::main().runOnce(0.005);
    // The wait above ends after at most 50 turns, so a composite that never comes fails here and
    // does not hang the test.
    EXPECT_EQ(window->compositeCount(), count + 1);
}

TEST_F(CompositorTest, AScreenshotIsAPngOfTheScreen)
{
    root->setBackgroundColor(Color{0, 1, 0, 1});
    // The process id keeps test runs going on at the same time from writing to the same file.
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tonalix-shot-" +
        std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(window->writeScreenshot(path));
    auto png = graphics::loadPng(path);
    // Removed before the result is asserted, so a picture that fails to load leaves no file
    // behind.
    std::remove(path.c_str());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width(), Screen::main().pixelWidth());
    EXPECT_EQ(png->height(), Screen::main().pixelHeight());
    EXPECT_EQ(png->pixel(10, 10)[1], 255);
}

// What application GL code does: its own framebuffer and renderbuffer,
// storage from the view's layer, a draw, a present.
class GLViewTest : public CompositorTest {
protected:
    void SetUp() override
    {
        CompositorTest::SetUp();
        // A skip in the base fixture returns only from that function, so it has to be tested for
        // here. Otherwise this setup would go on to make a context without a device.
        if (IsSkipped())
            return;
        glView = add(std::make_unique<GLView>(Rect{0, 0, 100, 50}));
        glView->setCenter({60, 40});
        // Must be set before storage is requested, because the size is taken from the layer then:
        // 100 by 50 points at scale 2 give 200 by 100 pixels.
        glView->setContentScaleFactor(2);
        glView->layer().setOpaque(true);
        context = gl::Context::create(gl::Api::Gles2);
        ASSERT_TRUE(context);
        ASSERT_TRUE(gl::Context::setCurrent(context.get()));
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        // Gives storage to whichever renderbuffer is bound in the current context, so making the
        // context current and binding the buffer both come first.
        ASSERT_TRUE(context->renderbufferStorage(GL_RENDERBUFFER, glView->layer()));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    void TearDown() override
    {
        // Still 0 if the test was skipped or setup stopped early, in which case there is nothing
        // to delete.
        if (framebuffer) {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &renderbuffer);
        }
        CompositorTest::TearDown();
    }
    // Red below, green in the upper half (GL rows count from the bottom).
    void drawFrame(float alphaOfTheClear)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, 200, 100);
        glClearColor(1, 0, 0, alphaOfTheClear);
        glClear(GL_COLOR_BUFFER_BIT);
        // glClear ignores the viewport but obeys the scissor box, so limiting the box to rows 50
        // to 99 recolours the upper half without a shader. It is switched off again so that the
        // next full clear reaches every row.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 50, 200, 50);
        glClearColor(0, 1, 0, alphaOfTheClear);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // The present works on the bound renderbuffer, so it is bound again in case the calling
        // code has left another one there.
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER));
    }

    // The view tree owns the view; this pointer only refers to it and stays null when the test is
    // skipped.
    GLView* glView = nullptr;
    std::unique_ptr<gl::Context> context;
    GLuint framebuffer = 0, renderbuffer = 0;
};

TEST_F(GLViewTest, StorageIsTheBoundsTimesTheContentScale)
{
    GLint w = 0, h = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
}

TEST_F(GLViewTest, APresentedFrameShowsUprightWithTheViewsAlpha)
{
    root->setBackgroundColor(Color{0, 0, 1, 1});
    expectColor({60, 40}, {0, 0, 255}); // nothing presented yet
    drawFrame(0); // an opaque layer ignores the frame's alpha
    recomposite();
    // The view covers y from 15 to 65 with the colours meeting at 40. Green was drawn in the high
    // GL rows, so finding it at 22 shows that the frame was flipped to suit a y axis that points
    // down.
    expectColor({60, 22}, {0, 255, 0});
    expectColor({60, 58}, {255, 0, 0});
    glView->setAlpha(0.5f);
    recomposite();
    // An opaque layer drops the alpha stored in the frame but not the view's own: half red over
    // the blue root gives {128, 0, 128}.
    expectColor({60, 58}, {128, 0, 128});
    // The view keeps its last frame until the next present.
    glView->setAlpha(1);
    recomposite();
    expectColor({60, 22}, {0, 255, 0});
}

// The views above a GL layer stand still while it presents frame after
// frame: each new frame shows under them, and a change to one of them shows
// at once, the same as a screen drawn from scratch.
TEST_F(GLViewTest, EachNewFrameShowsUnderTheViewsAboveItAndAChangeToThemShowsAtOnce)
{
    View* overlay = add(std::make_unique<View>(Rect{40, 20, 40, 40}));
    overlay->setBackgroundColor(Color{1, 1, 1, 0.5f});
    View* mark = add(std::make_unique<View>(Rect{0, 70, 10, 10}));
    mark->setBackgroundColor(Color{1, 0, 1, 1});
    auto frameOf = [&](float r, float g, float b) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, 200, 100);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER));
        // The screen as the window shows it frame after frame.
        for (int pass = 0; pass < 3; ++pass)
            window->display();
        recomposite();
    };
    struct Step {
        const char* name;
        float r, g, b;
        std::function<void()> change;
        Rgb underOverlay, beside;
    };
    const Step steps[] = {
        {"first frame", 0, 1, 0, nullptr, {128, 255, 128}, {0, 255, 0}},
        {"a new frame", 0, 0, 1, nullptr, {128, 128, 255}, {0, 0, 255}},
        {"the overlay darkens", 0, 0, 1, [&] { overlay->setBackgroundColor(Color{0, 0, 0, 0.5f}); }, {0, 0, 128},
         {0, 0, 255}},
        {"a frame after the change", 1, 0, 0, nullptr, {128, 0, 0}, {255, 0, 0}},
        {"the overlay goes", 1, 0, 0, [&] { overlay->setHidden(true); }, {255, 0, 0}, {255, 0, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change)
            step.change();
        frameOf(step.r, step.g, step.b);
        expectColor({60, 40}, step.underOverlay);
        expectColor({30, 40}, step.beside);
        expectColor({5, 75}, {255, 0, 255});
    }
}

// While only the GL layer has new frames, a pass redraws only its box: the
// screen must stay what a pass from scratch draws, around the layer (a
// view below it reaching past its edges, a mark elsewhere) as over it (an
// overlay across its edge, thin lines over it).
TEST_F(GLViewTest, PassesThatRedrawOnlyTheLayersBoxLeaveTheScreenAFullPassDraws)
{
    View* below = add(std::make_unique<View>(Rect{0, 0, 200, 120}));
    below->setBackgroundColor(Color{0.2f, 0.4f, 0.6f, 1});
    root->bringSubviewToFront(glView);
    View* across = add(std::make_unique<View>(Rect{90, 30, 60, 20}));
    across->setBackgroundColor(Color{1, 1, 1, 0.5f});
    for (float x : {30.0f, 31.5f, 75.25f}) {
        View* line = add(std::make_unique<View>(Rect{x, 0, 0.5f, 200}));
        line->setBackgroundColor(Color{1, 1, 0, 0.75f});
    }
    View* mark = add(std::make_unique<View>(Rect{150, 150, 10, 10}));
    mark->setBackgroundColor(Color{1, 0, 1, 1});
    auto fromScratch = [&] {
        auto compositor = Compositor::create(Screen::main().pixelWidth(), Screen::main().pixelHeight(),
                                             Screen::main().scale());
        compositor->render(window->layers());
        return compositor->readPixels();
    };
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, 200, 100);
        glClearColor(float(frame % 2), float(frame % 3) / 2, 1 - float(frame % 2), 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER));
        window->display();
        auto shown = window->snapshot();
        auto expected = fromScratch();
        ASSERT_TRUE(shown && expected);
        EXPECT_EQ(differingChannels(*shown, *expected), 0);
    }
}

// Whatever moves, fades, comes or goes beside a GL layer that presents
// frame after frame, each pass leaves the screen a full redraw of the same
// tree draws: a pass that redraws only the layer's box must never run while
// anything else is changing or has just changed. The expected screen is a
// fresh compositor's second pass over the same tree at the same moment, so
// that it too draws from a cache whenever the window's may (within a level:
// the cache holds 8-bit colours).
TEST_F(GLViewTest, WhateverMovesFadesComesOrGoesEachPassIsAFullRedraw)
{
    View* below = add(std::make_unique<View>(Rect{0, 0, 220, 130}));
    below->setBackgroundColor(Color{0.2f, 0.4f, 0.6f, 1});
    root->bringSubviewToFront(glView);
    // Over the layer's edge, and a mark well away from it.
    View* overlay = add(std::make_unique<View>(Rect{90, 30, 60, 20}));
    overlay->setBackgroundColor(Color{1, 1, 1, 0.5f});
    View* mark = add(std::make_unique<View>(Rect{250, 300, 20, 20}));
    mark->setBackgroundColor(Color{1, 0, 1, 1});
    // A cover over everything, clear until it fades in.
    View* cover = add(std::make_unique<View>(Rect{0, 0, 320, 480}));
    cover->setBackgroundColor(Color{0, 0, 0, 1});
    cover->setAlpha(0);
    // A card that slides in from below the screen across the layer, with a
    // button that fades in beside it, as a review does.
    View* card = add(std::make_unique<View>(Rect{0, 0, 120, 90}));
    card->setBackgroundColor(Color::whiteColor());
    card->setCenter({160, 560});
    View* picture = add(std::make_unique<View>(Rect{5, 5, 110, 80}), card);
    picture->setBackgroundColor(Color{0.9f, 0.5f, 0.1f, 1});
    View* button = add(std::make_unique<View>(Rect{200, 400, 60, 40}));
    button->setBackgroundColor(Color{1, 0.6f, 0, 1});
    button->setAlpha(0);
    auto label = std::make_unique<Label>(Rect{10, 200, 200, 30});
    label->setText("ready");
    label->setTextColor(Color::whiteColor());
    Label* text = add(std::move(label));
    View* added = nullptr;

    auto fullRedraw = [&] {
        auto compositor = Compositor::create(Screen::main().pixelWidth(), Screen::main().pixelHeight(),
                                             Screen::main().scale());
        compositor->render(window->layers());
        compositor->render(window->layers());
        return compositor->readPixels();
    };
    int frame = 0;
    // Frames a thirtieth of a second apart; every other one is shown before
    // the loop's timers had their turn, as when a frame and a transition's
    // end fall in one turn.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i, ++frame) {
            SCOPED_TRACE(::testing::Message() << "frame " << i);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, 200, 100);
            glClearColor(float(frame % 2), float(frame % 3) / 2, 1 - float(frame % 2), 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
            ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER));
            if (frame % 2)
                clock->advance(1.0 / 30);
            else
                advance(1.0 / 30);
            window->display();
            auto shown = window->snapshot();
            auto expected = fullRedraw();
            ASSERT_TRUE(shown && expected);
            ASSERT_EQ(differingChannels(*shown, *expected), 0);
        }
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the layer alone", nullptr},
        {"the cover fades in", [&] { transition(*root, 0.15, [&] { cover->setAlpha(0.6f); }); }},
        {"the card slides in and its button fades in", [&] {
             transition(*root, 0.3, [&] {
                 card->setCenter({160, 60});
                 button->setAlpha(1);
             });
         }},
        {"a transition's completion moves the card on", [&] {
             transition(*root, 0.1, [&] { mark->setAlpha(0.5f); }, [&] { card->setCenter({100, 300}); });
         }},
        {"the label's text changes", [&] { text->setText("a longer text now"); }},
        {"a view below the layer changes outside its box", [&] {
             below->setBackgroundColor(Color{0.6f, 0.4f, 0.2f, 1});
         }},
        {"a view comes", [&] {
             added = add(std::make_unique<View>(Rect{20, 150, 30, 30}));
             added->setBackgroundColor(Color{0, 1, 1, 1});
         }},
        {"a view goes", [&] { added->removeFromSuperview(); }},
        {"the layer moves", [&] { transition(*root, 0.2, [&] { glView->setCenter({150, 80}); }); }},
        {"a background colour animates", [&] {
             transition(*root, 0.2, [&] { mark->setBackgroundColor(Color{0, 1, 0, 1}); });
         }},
        {"the card is hidden", [&] { card->setHidden(true); }},
        {"the cover fades out", [&] {
             transition(*root, 0.15, [&] {
                 cover->setAlpha(0);
                 button->setAlpha(0);
             });
         }},
        {"the layer hides and shows again", [&] {
             glView->setHidden(true);
             frames(2);
             glView->setHidden(false);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change)
            step.change();
        // Through the change and well past its end.
        frames(14);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(GLViewTest, CompositingLeavesTheStateApplicationCodeReliesOn)
{
    drawFrame(1);
    // The application's own objects are bound before compositing, so the last two queries can tell
    // whether display puts these bindings back and does not leave its own or 0.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    window->display();
    GLint value = -1;
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    // 4 is the GL default. Texture uploads made by the application afterwards would read their
    // rows wrongly if another value were left behind.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 4);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(GLuint(value), framebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &value);
    EXPECT_EQ(GLuint(value), renderbuffer);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}


// Turned a quarter and one texel per pixel, as the viewfinder is shown, the
// frame lands pixel for pixel; magnified, it is filtered, not blocky.
TEST_F(GLViewTest, AQuarterTurnedFrameLandsPixelForPixelAndAMagnifiedOneIsFiltered)
{
    // Stripes one texel wide: any filtering across texels would show.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glEnable(GL_SCISSOR_TEST);
    for (int x = 0; x < 200; ++x) {
        glScissor(x, 0, 1, 100);
        // Odd columns are red and even ones blue, so neighbours share no channel and any blending
        // of two texels leaves both channels above 0.
        const float on = x % 2 ? 1.0f : 0.0f;
        glClearColor(on, 0, 1 - on, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER));

    struct Case {
        const char* name;
        AffineTransform transform;
        bool exact;
    };
    const Case cases[] = {
        {"quarter turn", AffineTransform::makeRotation(float(M_PI / 2)), true},
        {"magnified", AffineTransform::makeScale(1.25f, 1.25f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glView->setTransform(c.transform);
        // The pixel centre is 200, 200, and the turned view measures 100 by 200 pixels. Its edges
        // therefore fall on whole pixels, which an exact match of texels to pixels needs.
        glView->setCenter({100, 100});
        recomposite();
        auto shot = window->snapshot();
        ASSERT_TRUE(shot);
        int pure = 0, mixed = 0;
        for (int y = 120; y < 280; ++y)
            for (int x = 120; x < 280; ++x) {
                const std::uint8_t* p = shot->pixel(x, y);
                // Red and blue add up to about 255 in every stripe and also in a blend of two,
                // while the black root adds up to 0. The sum thus tells view from background
                // without leaving out filtered pixels.
                if (p[0] + p[2] < 250)
                    continue; // outside the view
                (p[0] == 255 || p[2] == 255) && (p[0] == 0 || p[2] == 0) ? ++pure : ++mixed;
            }
        if (c.exact) {
            // The lower bound makes sure that the view was found at all: with no pixels counted,
            // the check for no mixed ones would pass on an empty screen.
            EXPECT_GT(pure, 1000);
            EXPECT_EQ(mixed, 0);
        } else {
            EXPECT_GT(mixed, 1000);
        }
    }
}

} // namespace
} // namespace ui
