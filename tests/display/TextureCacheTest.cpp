/*
 * Uploads a patterned pixel buffer through the texture cache, reads the texture back through a
 * framebuffer and compares every pixel. The pattern function colorAt is the reference for both
 * ends: patternBuffer stores it as BGRA, and the check computes it again as RGBA. One test runs
 * each combination of two upload capabilities; the other sends requests that must fail with a
 * given error and no texture.
 */
#include "platform/media/TextureCache.h"

#include "platform/gl/Context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// The colour of a pixel, distinct in every channel, so swapped channels,
// shifted rows or a wrong stride all show.
std::array<std::uint8_t, 4> colorAt(int x, int y)
{
    // The casts wrap at 256: pixel (40, 10) has red 281 - 256 = 25, green 52, blue 150 and alpha
    // 240. Alpha stays within 200 to 249, so a channel forced to 255 or left at 0 is noticed.
    return {std::uint8_t(x * 7 + 1), std::uint8_t(y * 5 + 2), std::uint8_t((x + y) * 3), std::uint8_t(200 + (x % 50))};
}

// Fills the whole buffer, including the part a smaller texture leaves out, so reading too far
// along a row brings in pixels of a different colour.
std::shared_ptr<media::PixelBuffer> patternBuffer(int width, int height)
{
    auto buffer = media::PixelBuffer::create(width, height);
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = colorAt(x, y);
            std::uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
            p[3] = c[3];
        }
    buffer->unlockBaseAddress();
    return buffer;
}

// The texture's texels as RGBA, row 0 first (the buffer's first row).
std::vector<std::uint8_t> readTexture(const media::CacheTexture& texture)
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.target(), texture.name(), 0);
    std::vector<std::uint8_t> pixels(std::size_t(texture.width()) * std::size_t(texture.height()) * 4);
    // An incomplete framebuffer is not read. The pixels then stay zero, and since the pattern's
    // alpha is never zero, all of them count as wrong.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, texture.width(), texture.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return pixels;
}

} // namespace

TEST(TextureCacheTest, EveryUploadPathShowsTheBuffersTopLeftPixelsInTrueColour)
{
    auto context = gl::Context::create(gl::Api::Gles2);
    ASSERT_TRUE(context && gl::Context::setCurrent(context.get()));
    // The two flags are handed to the cache as its capabilities, so all four upload paths run
    // whatever the driver would report.
    struct Case {
        const char* name;
        bool bgra;
        bool rowLength;
    };
    const Case cases[] = {
        {"BGRA, strided", true, true},
        {"BGRA, repacked", true, false},
        {"swizzled", false, true},
        {"swizzled, repacked", false, false},
    };
    // 100 x 60 of a 130 x 70 buffer: rows longer than the texture.
    auto buffer = patternBuffer(130, 70);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = media::TextureCache::create(
            context.get(), media::TextureCapabilities{.bgraUpload = c.bgra, .unpackRowLength = c.rowLength});
        ASSERT_EQ(created.error, media::kTextureCacheOK);
        auto& cache = *created.cache;
        // The second round repeats the request after a flush, with the first round's result
        // already out of scope, so that storage can be used again.
        for (int frame = 0; frame < 2; ++frame) {
            auto made = cache.createTexture(*buffer, GL_TEXTURE_2D, GL_RGBA, 100, 60, media::kGLFormatBGRA,
                                            GL_UNSIGNED_BYTE, 0);
            ASSERT_EQ(made.error, media::kTextureCacheOK);
            auto pixels = readTexture(*made.texture);
            // Mismatches are counted and checked once, so a broken path gives one failure a frame
            // rather than up to 6000.
            int wrong = 0;
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 100; ++x) {
                    auto expected = colorAt(x, y);
                    const std::uint8_t* p = &pixels[(std::size_t(y) * 100 + std::size_t(x)) * 4];
                    wrong += !std::equal(expected.begin(), expected.end(), p);
                }
            EXPECT_EQ(wrong, 0) << "frame " << frame;
            cache.flush();
        }
        // Each case has its own cache, so this count covers just its two frames: the second took
        // over the first one's storage.
        EXPECT_EQ(cache.storageAllocations(), 1u);
        // The upload must leave the buffer unlocked, ready for its next writer.
        EXPECT_FALSE(buffer->isLocked());
    }
}

TEST(TextureCacheTest, RequestsOutsideTheBufferOrFormatFailWithoutATexture)
{
    auto context = gl::Context::create(gl::Api::Gles2);
    ASSERT_TRUE(context && gl::Context::setCurrent(context.get()));
    auto cache = media::TextureCache::create(context.get()).cache;
    ASSERT_TRUE(cache);
    auto buffer = patternBuffer(64, 48);
    struct Case {
        int width, height;
        GLenum format;
        std::size_t plane;
        media::TextureCacheStatus error;
    };
    // Each case spoils one thing in an otherwise valid 64 x 48 request: one column too many, no
    // height, a second plane, and a format other than BGRA.
    for (auto c : {Case{65, 48, media::kGLFormatBGRA, 0, media::kTextureCacheErrorInvalidArgument},
                   Case{64, 0, media::kGLFormatBGRA, 0, media::kTextureCacheErrorInvalidArgument},
                   Case{64, 48, media::kGLFormatBGRA, 1, media::kTextureCacheErrorInvalidArgument},
                   Case{64, 48, GL_RGBA, 0, media::kTextureCacheErrorUnsupportedFormat}}) {
        auto made = cache->createTexture(*buffer, GL_TEXTURE_2D, GL_RGBA, c.width, c.height, c.format,
                                         GL_UNSIGNED_BYTE, c.plane);
        EXPECT_EQ(made.error, c.error) << c.width << "x" << c.height;
        EXPECT_EQ(made.texture, nullptr);
    }
    // A missing context is reported as an error code too, before any texture is asked for.
    EXPECT_EQ(media::TextureCache::create(nullptr).error, media::kTextureCacheErrorNoContext);
}
