#pragma once

// Turns a BGRA pixel buffer into a GL texture for one frame. The texture
// shows the top-left width x height pixels of the buffer with its own row
// stride; sampling gives true (r, g, b, a) and t = 0 is the buffer's first
// row. Main thread, with the GL device current.
//
// The upload path is picked once, from what the driver offers:
// - with GL_EXT_texture_format_BGRA8888 the bytes go up as they are stored;
//   otherwise they are swizzled to RGBA on the way;
// - rows longer than the texture go up with GL_UNPACK_ROW_LENGTH where the
//   driver has it (GLES 3 or GL_EXT_unpack_subimage), else through one
//   tightly packed staging copy;
// - a texture's storage is allocated once per size and reused by later
//   frames (glTexSubImage2D), never allocated per frame.
// EGL_EXT_image_dma_buf_import is detected and reported; only buffers whose
// memory is a dma-buf could be imported without a copy, and the buffers of
// this process live in ordinary memory, so they are uploaded.
//
// The cache locks a buffer for reading while it copies from it, so callers
// need not.

#include "platform/media/PixelBuffer.h"

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace gl {
class Context;
}

namespace media {

using TextureCacheStatus = std::int32_t;
inline constexpr TextureCacheStatus kTextureCacheOK = 0;
inline constexpr TextureCacheStatus kTextureCacheErrorNoContext = -6660;
inline constexpr TextureCacheStatus kTextureCacheErrorInvalidArgument = -6661;
inline constexpr TextureCacheStatus kTextureCacheErrorUnsupportedFormat = -6662;
inline constexpr TextureCacheStatus kTextureCacheErrorSizeTooLarge = -6663;
inline constexpr TextureCacheStatus kTextureCacheErrorUpload = -6664;

// GL_BGRA_EXT of GL_EXT_texture_format_BGRA8888.
inline constexpr GLenum kGLFormatBGRA = 0x80E1;

struct TextureCapabilities {
    bool bgraUpload = false;      // GL_EXT_texture_format_BGRA8888
    bool unpackRowLength = false; // GLES 3 or GL_EXT_unpack_subimage
    bool dmaBufImport = false;    // EGL_EXT_image_dma_buf_import with GL_OES_EGL_image
    int maxTextureSize = 0;
};

class TextureCache;
struct TexturePool;

// One frame's texture. Releasing it (destroying it) hands its storage back
// to the cache for the next frame.
class CacheTexture {
public:
    ~CacheTexture();
    CacheTexture(const CacheTexture&) = delete;
    CacheTexture& operator=(const CacheTexture&) = delete;

    GLenum target() const { return m_target; }
    GLuint name() const { return m_name; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    friend class TextureCache;
    CacheTexture(std::weak_ptr<TexturePool> pool, GLenum target, GLuint name, int width, int height,
                 GLenum internalFormat);

    std::weak_ptr<TexturePool> m_pool;
    GLenum m_target;
    GLuint m_name;
    int m_width;
    int m_height;
    GLenum m_internalFormat;
};

class TextureCache {
public:
    struct Created {
        TextureCacheStatus error = kTextureCacheOK;
        std::unique_ptr<TextureCache> cache; // null unless error is kTextureCacheOK
    };
    struct Texture {
        TextureCacheStatus error = kTextureCacheOK;
        std::unique_ptr<CacheTexture> texture; // null unless error is kTextureCacheOK
    };

    // A cache for textures of `context`; fails with kTextureCacheErrorNoContext
    // without one or when no GL device is current. `allowed` narrows the
    // paths the driver offers (for a driver whose extension misbehaves, and
    // for tests of the fallbacks); it never adds one.
    static Created create(gl::Context* context, std::optional<TextureCapabilities> allowed = std::nullopt);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // A texture of the buffer's top-left width x height pixels. The request
    // names what the frame is: a 2-D texture, shown as RGBA, from BGRA
    // unsigned bytes, plane 0. Anything else, a size outside the buffer or
    // above the driver's limit fails with a code and no texture.
    Texture createTexture(PixelBuffer& buffer, GLenum target, GLint internalFormat, int width, int height,
                          GLenum format, GLenum type, std::size_t planeIndex);

    // Frees the storage of sizes that no frame asked for since the last
    // flush, so a size change does not keep old storage forever.
    void flush(std::uint32_t options = 0);

    const TextureCapabilities& capabilities() const { return m_capabilities; }
    // How many texture storages were allocated so far (reuse keeps it at one
    // per frame size).
    std::uint64_t storageAllocations() const;

private:
    TextureCache() = default;
    bool upload(PixelBuffer& buffer, int width, int height, GLenum uploadFormat);

    TextureCapabilities m_capabilities;
    std::shared_ptr<TexturePool> m_pool;
    std::vector<std::uint8_t> m_staging;
};

// What the driver of the current GL device offers. Main thread.
TextureCapabilities queryTextureCapabilities();

} // namespace media
