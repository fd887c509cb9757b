/*
 * Copies pixel buffers into GL textures and recycles the texture storage between frames.
 * createTexture takes a free texture of the same size and format or makes a new one, uploads the
 * pixels and wraps the name in a CacheTexture. Destroying that wrapper puts the name back in the
 * shared TexturePool, and flush deletes names that stay unused. The pool has no lock, so creating,
 * releasing and flushing must not overlap, and they need the GL context current because they may
 * call GL.
 */
#include "platform/media/TextureCache.h"

#include "platform/gl/Context.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace media {

namespace {

constexpr GLenum kGLUnpackRowLength = 0x0CF2; // GL_UNPACK_ROW_LENGTH(_EXT)

bool hasExtension(const char* list, std::string_view name)
{
    if (!list)
        return false;
    std::string_view all(list);
    // Accepts only whole words, since one extension name can begin another: GL_OES_EGL_image is
    // also found inside GL_OES_EGL_image_external. After a partial match the search goes on one
    // character later.
    for (std::size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
        bool startsWord = at == 0 || all[at - 1] == ' ';
        bool endsWord = at + name.size() == all.size() || all[at + name.size()] == ' ';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

int glesMajorVersion()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    // The major number alone is enough. A null or differently worded version string counts as 2,
    // which makes row-length support depend on the extension.
    if (version && std::sscanf(version, "OpenGL ES %d.%d", &major, &minor) >= 1)
        return major;
    return 2;
}

} // namespace

// Storage waiting for reuse, shared between the cache and, weakly, its textures. The generation
// advances with each flush and dates the entries; allocations counts new storage, not reuse.
struct TexturePool {
    struct Entry {
        GLuint name = 0;
        int width = 0, height = 0;
        GLenum internalFormat = 0;
        std::uint64_t lastUsed = 0;
    };
    std::vector<Entry> free;
    std::uint64_t generation = 1;
    std::uint64_t allocations = 0;
};

TextureCapabilities queryTextureCapabilities()
{
    TextureCapabilities caps;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    caps.bgraUpload = hasExtension(extensions, "GL_EXT_texture_format_BGRA8888");
    caps.unpackRowLength = glesMajorVersion() >= 3 || hasExtension(extensions, "GL_EXT_unpack_subimage");
    EGLDisplay display = eglGetCurrentDisplay();
    // Import needs both halves: EGL to make an image from the dma-buf and GL to attach that image
    // to a texture.
    if (display != EGL_NO_DISPLAY)
        caps.dmaBufImport = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_EXT_image_dma_buf_import") &&
                            hasExtension(extensions, "GL_OES_EGL_image");
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    caps.maxTextureSize = maxSize;
    return caps;
}

CacheTexture::CacheTexture(std::weak_ptr<TexturePool> pool, GLenum target, GLuint name, int width, int height,
                           GLenum internalFormat)
    : m_pool(std::move(pool)), m_target(target), m_name(name), m_width(width), m_height(height),
      m_internalFormat(internalFormat)
{
}

CacheTexture::~CacheTexture()
{
    // While the cache lives, the name goes back with the current generation as its date. Once the
    // cache is gone the lock fails, and the texture deletes its own name.
    if (auto pool = m_pool.lock()) {
        pool->free.push_back({m_name, m_width, m_height, m_internalFormat, pool->generation});
        return;
    }
    glDeleteTextures(1, &m_name);
}

TextureCache::Created TextureCache::create(gl::Context* context, std::optional<TextureCapabilities> allowed)
{
    if (!context)
        return {kTextureCacheErrorNoContext, nullptr};
    std::unique_ptr<TextureCache> cache(new TextureCache());
    TextureCapabilities& caps = cache->m_capabilities;
    caps = queryTextureCapabilities();
    if (caps.maxTextureSize <= 0)
        return {kTextureCacheErrorNoContext, nullptr};
    // The caller's set can only narrow what the driver offers. A driver limit of 8192 with an
    // allowed 4096 gives 4096, and an allowed size of 0 leaves the driver's limit.
    if (allowed) {
        caps.bgraUpload = caps.bgraUpload && allowed->bgraUpload;
        caps.unpackRowLength = caps.unpackRowLength && allowed->unpackRowLength;
        caps.dmaBufImport = caps.dmaBufImport && allowed->dmaBufImport;
        if (allowed->maxTextureSize > 0)
            caps.maxTextureSize = std::min(caps.maxTextureSize, allowed->maxTextureSize);
    }
    cache->m_pool = std::make_shared<TexturePool>();
    return {kTextureCacheOK, std::move(cache)};
}

TextureCache::~TextureCache()
{
    // Only free names are deleted here; textures still held elsewhere delete theirs when they are
    // destroyed.
    for (const auto& entry : m_pool->free)
        glDeleteTextures(1, &entry.name);
}

std::uint64_t TextureCache::storageAllocations() const { return m_pool->allocations; }

TextureCache::Texture TextureCache::createTexture(PixelBuffer& buffer, GLenum target, GLint internalFormat, int width,
                                                  int height, GLenum format, GLenum type, std::size_t planeIndex)
{
    // A size smaller than the buffer is accepted and takes its top left part.
    if (target != GL_TEXTURE_2D || planeIndex != 0 || width <= 0 || height <= 0 || width > buffer.width() ||
        height > buffer.height())
        return {kTextureCacheErrorInvalidArgument, nullptr};
    if (internalFormat != GL_RGBA || format != kGLFormatBGRA || type != GL_UNSIGNED_BYTE ||
        buffer.pixelFormat() != kPixelFormatBGRA)
        return {kTextureCacheErrorUnsupportedFormat, nullptr};
    if (width > m_capabilities.maxTextureSize || height > m_capabilities.maxTextureSize)
        return {kTextureCacheErrorSizeTooLarge, nullptr};

    // With the extension the storage itself is BGRA; without it the bytes
    // are swizzled into RGBA storage.
    const GLenum storageFormat = m_capabilities.bgraUpload ? kGLFormatBGRA : GL_RGBA;

    GLuint name = 0;
    bool fresh = false;
    auto& free = m_pool->free;
    // The match must be exact because upload replaces the pixels of existing storage and never
    // resizes it.
    auto reusable = std::find_if(free.begin(), free.end(), [&](const TexturePool::Entry& entry) {
        return entry.width == width && entry.height == height && entry.internalFormat == storageFormat;
    });
    if (reusable != free.end()) {
        name = reusable->name;
        free.erase(reusable);
    } else {
        glGenTextures(1, &name);
        fresh = true;
    }

    // The caller's 2D binding is saved here and put back after the upload, on failure too.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    if (fresh) {
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(storageFormat), width, height, 0, storageFormat, GL_UNSIGNED_BYTE,
                     nullptr);
        ++m_pool->allocations;
    }
    // upload clears older GL errors before it starts, so this check reports only those of the
    // upload itself.
    bool uploaded = upload(buffer, width, height, storageFormat) && glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    if (!uploaded) {
        // A texture whose upload failed is deleted rather than pooled, so its storage is never
        // reused.
        glDeleteTextures(1, &name);
        return {kTextureCacheErrorUpload, nullptr};
    }
    return {kTextureCacheOK, std::unique_ptr<CacheTexture>(
                                 new CacheTexture(m_pool, GL_TEXTURE_2D, name, width, height, storageFormat))};
}

bool TextureCache::upload(PixelBuffer& buffer, int width, int height, GLenum uploadFormat)
{
    while (glGetError() != GL_NO_ERROR) {
    }
    buffer.lockBaseAddress(kLockReadOnly);
    const std::size_t stride = buffer.bytesPerRow();
    const std::size_t tightRow = std::size_t(width) * 4;
    const bool swizzle = uploadFormat != kGLFormatBGRA;
    const std::uint8_t* base = buffer.baseAddress();

    // Picks the cheapest path the layout allows. Tightly packed BGRA goes straight to GL, and
    // padded BGRA does too if GL can skip the padding; the rest is repacked in m_staging.
    if (!swizzle && stride == tightRow) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, uploadFormat, GL_UNSIGNED_BYTE, base);
    } else if (!swizzle && m_capabilities.unpackRowLength) {
        // The row length counts pixels, not bytes: a stride of 448 gives 112. It is context state,
        // so it goes back to 0 afterwards, or later uploads would read their rows at the wrong
        // spacing.
        glPixelStorei(kGLUnpackRowLength, GLint(stride / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, uploadFormat, GL_UNSIGNED_BYTE, base);
        glPixelStorei(kGLUnpackRowLength, 0);
    } else {
        // The staging memory is a member, so later uploads of the same size or smaller reuse its
        // capacity.
        m_staging.resize(tightRow * std::size_t(height));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = base + std::size_t(y) * stride;
            std::uint8_t* to = m_staging.data() + std::size_t(y) * tightRow;
            if (!swizzle) {
                std::memcpy(to, from, tightRow);
                continue;
            }
            for (int x = 0; x < width; ++x, from += 4, to += 4) {
                // Swaps blue and red: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = from[3];
            }
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, uploadFormat, GL_UNSIGNED_BYTE, m_staging.data());
    }
    // glTexSubImage2D has read the client memory by the time it returns, so the lock can end here.
    buffer.unlockBaseAddress(kLockReadOnly);
    return true;
}

void TextureCache::flush(std::uint32_t)
{
    auto& free = m_pool->free;
    const std::uint64_t current = m_pool->generation;
    free.erase(std::remove_if(free.begin(), free.end(),
                              [&](const TexturePool::Entry& entry) {
                                  // An entry survives two flushes after its return. One dated 5 is
                                  // kept by the flushes at generations 5 and 6 and deleted by the
                                  // one at 7.
                                  if (entry.lastUsed + 1 >= current)
                                      return false;
                                  glDeleteTextures(1, &entry.name);
                                  return true;
                              }),
               free.end());
    // Advances only after the sweep, which compares against the generation that is now ending.
    ++m_pool->generation;
}

} // namespace media
