// Built twice: once on the device as it is, once with Mesa told to hide
// 8-bit renderbuffers (TONALIX_HIDE_RGBA8_RENDERBUFFERS), the case of a GPU
// that lacks them.

#include "tests/platform/ui/UiTestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/gl/Context.h"
#include "platform/gl/Device.h"
#include "platform/ui/GLView.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

class DrawableColorTest : public testing::UiTest {
protected:
    void SetUp() override
    {
#ifdef TONALIX_HIDE_RGBA8_RENDERBUFFERS
        // Read by Mesa when it makes the process's first context.
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_OES_rgb8_rgba8", 1);
#endif
        UiTest::SetUp();
        if (!gl::Device::shared())
            GTEST_SKIP() << "no OpenGL ES device on this machine";
        foundation::setLogSink([this](std::string_view line) { logLines.emplace_back(line); });
        glView = add(std::make_unique<GLView>(Rect{0, 0, 100, 50}));
        glView->setCenter({60, 40});
        glView->layer().setOpaque(true);
        context = gl::Context::create(gl::Api::Gles2);
        ASSERT_TRUE(context);
        ASSERT_TRUE(gl::Context::setCurrent(context.get()));
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    void TearDown() override
    {
        if (framebuffer)
            glDeleteFramebuffers(1, &framebuffer);
        foundation::resetLogSink();
        UiTest::TearDown();
    }
    // A colour whose channels a 16-bit store cannot hold (4 bits make
    // multiples of 17), presented and read back from the composited screen.
    std::vector<int> presentAndRead()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, glView->layer().drawableWidth(), glView->layer().drawableHeight());
        glClearColor(128 / 255.0f, 64 / 255.0f, 191 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(context->presentDrawable(glView->layer()));
        auto frame = window->snapshot();
        float s = Screen::main().scale();
        const std::uint8_t* px = frame->pixel(int(60 * s), int(40 * s));
        return {px[0], px[1], px[2]};
    }

    GLView* glView = nullptr;
    std::unique_ptr<gl::Context> context;
    GLuint framebuffer = 0;
    std::vector<std::string> logLines;
};

TEST_F(DrawableColorTest, TheDrawableKeepsEightBitsAChannel)
{
#ifdef TONALIX_HIDE_RGBA8_RENDERBUFFERS
    EXPECT_FALSE(gl::Context::hasRgba8Renderbuffers());
#endif
    ASSERT_TRUE(context->attachDrawable(glView->layer()));
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    std::vector<int> rgb = presentAndRead();
    EXPECT_NEAR(rgb[0], 128, 1);
    EXPECT_NEAR(rgb[1], 64, 1);
    EXPECT_NEAR(rgb[2], 191, 1);
    // Storage made again for a new size replaces the old.
    glView->setFrame({10, 15, 60, 40});
    ASSERT_TRUE(context->attachDrawable(glView->layer()));
    EXPECT_EQ(presentAndRead()[0], rgb[0]);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(DrawableColorTest, RenderbufferStorageSaysOnceWhenColourDropsToSixteenBits)
{
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(context->renderbufferStorage(GL_RENDERBUFFER, glView->layer()));
    GLint red = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_RED_SIZE, &red);
    glDeleteRenderbuffers(1, &renderbuffer);
    if (gl::Context::hasRgba8Renderbuffers()) {
        EXPECT_EQ(red, 8);
        EXPECT_TRUE(logLines.empty());
    } else {
        EXPECT_EQ(red, 4);
        // Once a process: a repeat of this test in the same process hears
        // nothing more.
        static bool saidBefore = false;
        if (std::exchange(saidBefore, true)) {
            EXPECT_TRUE(logLines.empty());
        } else {
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_NE(logLines[0].find("16 bits"), std::string::npos);
        }
    }
}

} // namespace
} // namespace ui
