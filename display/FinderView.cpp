#include "display/FinderView.h"

#include "display/ShaderUtilities.h"
#include "effects/LiveScale.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Screen.h"

#include <algorithm>

namespace {

enum Attribute : GLint { kAttributePosition = 0, kAttributeTextureCoordinate = 1 };

// Bottom-left, bottom-right, top-left, top-right, in clip space.
constexpr GLfloat kSquareVertices[] = {-1, -1, 1, -1, -1, 1, 1, 1};

} // namespace

FinderView::FinderView(ui::Rect frame, const DeviceProfile& device)
    : ui::GLView(frame), m_resizeLevel(effects::resizeLevel(device))
{
}

std::unique_ptr<FinderView> FinderView::create(ui::Rect frame, const DeviceProfile& device)
{
    std::unique_ptr<FinderView> view(new FinderView(frame, device));
    if (!view->prepare())
        return nullptr;
    return view;
}

bool FinderView::prepare()
{
    setContentScaleFactor(ui::Screen::main().scale());
    layer().setOpaque(true);
    layer().setDrawableProperties({.retainedBacking = false, .colorFormat = gl::ColorFormat::RGBA8});

    m_oglContext = gl::Context::create(gl::Api::Gles2);
    if (!m_oglContext || !gl::Context::setCurrent(m_oglContext.get())) {
        foundation::log("Problem with OpenGL context.");
        return false;
    }
    return true;
}

FinderView::~FinderView()
{
    if (m_frameBufferHandle) {
        glDeleteFramebuffers(1, &m_frameBufferHandle);
        m_frameBufferHandle = 0;
    }
    if (m_colorBufferHandle) {
        glDeleteRenderbuffers(1, &m_colorBufferHandle);
        m_colorBufferHandle = 0;
    }
    if (m_passThroughProgram) {
        glDeleteProgram(m_passThroughProgram);
        m_passThroughProgram = 0;
    }
    m_videoTextureCache.reset();
}

std::optional<std::string> FinderView::readFile(std::string_view name)
{
    auto path = foundation::Bundle::main().pathForResource(name);
    if (!path)
        return std::nullopt;
    return files::readText(*path);
}

bool FinderView::initializeBuffers()
{
    bool success = true;

    glDisable(GL_DEPTH_TEST);

    glGenFramebuffers(1, &m_frameBufferHandle);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBufferHandle);

    glGenRenderbuffers(1, &m_colorBufferHandle);
    glBindRenderbuffer(GL_RENDERBUFFER, m_colorBufferHandle);

    if (m_oglContext)
        m_oglContext->renderbufferStorage(GL_RENDERBUFFER, layer());

    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &m_renderBufferWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &m_renderBufferHeight);

    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colorBufferHandle);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        foundation::log("Failure with framebuffer generation");
        success = false;
    }

    auto created = media::TextureCache::create(m_oglContext.get());
    if (created.error != media::kTextureCacheOK) {
        foundation::log("Error at CVOpenGLESTextureCacheCreate %d", int(created.error));
        success = false;
    }
    m_videoTextureCache = std::move(created.cache);

    auto vertexText = readFile("passThrough.vsh");
    auto fragmentText = readFile("passThrough.fsh");
    const GLchar* attributeNames[] = {"position", "textureCoordinate"};
    const GLint attributeLocations[] = {kAttributePosition, kAttributeTextureCoordinate};
    createProgram(vertexText ? vertexText->c_str() : nullptr, fragmentText ? fragmentText->c_str() : nullptr, 2,
                  attributeNames, attributeLocations, 0, nullptr, nullptr, &m_passThroughProgram);

    if (m_passThroughProgram)
        m_zebraUniform = glGetUniformLocation(m_passThroughProgram, "zebra");
    return success && m_passThroughProgram != 0;
}

void FinderView::displayPixelBuffer(media::PixelBuffer& pixelBuffer, float liveScale)
{
    if (m_frameBufferHandle == 0 && !initializeBuffers())
        foundation::log("Problem initializing OpenGL buffers.");

    if (!m_videoTextureCache)
        return;

    int frameWidth = pixelBuffer.width();
    int frameHeight = pixelBuffer.height();
    // On a slow device the capture engine rendered the back camera's picture
    // reduced into the buffer's top-left corner: show only that part.
    if (liveScale < 1.0f) {
        frameWidth = int(float(frameWidth) * liveScale);
        frameHeight = int(float(frameHeight) * liveScale);
    }

    m_shownFrameSize = {float(frameWidth), float(frameHeight)};
    auto [error, texture] = m_videoTextureCache->createTexture(pixelBuffer, GL_TEXTURE_2D, GL_RGBA, frameWidth,
                                                               frameHeight, media::kGLFormatBGRA, GL_UNSIGNED_BYTE, 0);
    if (error != media::kTextureCacheOK || !texture) {
        foundation::log("CVOpenGLESTextureCacheCreateTextureFromImage failed (error: %d)", int(error));
        return;
    }

    glBindTexture(texture->target(), texture->name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBufferHandle);
    glViewport(0, 0, m_renderBufferWidth, m_renderBufferHeight);

    graphics::Rect sampling = textureSamplingRectForCroppingTextureWithAspectRatio(
        {float(frameWidth), float(frameHeight)}, bounds().size());
    const float minX = sampling.x, maxX = sampling.x + sampling.width;
    const float minY = sampling.y, maxY = sampling.y + sampling.height;
    // Paired with the square this flips vertically: t = 0 (the buffer's
    // first row) lands at the top of the view.
    const GLfloat textureVertices[] = {minX, maxY, maxX, maxY, minX, minY, maxX, minY};

    renderWithSquareVertices(kSquareVertices, textureVertices);

    glBindTexture(texture->target(), 0);
    m_videoTextureCache->flush(0);
    texture.reset();
}

void FinderView::renderWithSquareVertices(const GLfloat* squareVertices, const GLfloat* textureVertices)
{
    glUseProgram(m_passThroughProgram);
    if (m_zebraUniform >= 0)
        glUniform1f(m_zebraUniform, m_zebra ? 1.0f : 0.0f);

    glVertexAttribPointer(kAttributePosition, 2, GL_FLOAT, GL_FALSE, 0, squareVertices);
    glEnableVertexAttribArray(kAttributePosition);
    glVertexAttribPointer(kAttributeTextureCoordinate, 2, GL_FLOAT, GL_FALSE, 0, textureVertices);
    glEnableVertexAttribArray(kAttributeTextureCoordinate);

    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The arrays point into the caller's memory, which is gone once the
    // frame is drawn: leave nothing enabled for the next GL user to read.
    glDisableVertexAttribArray(kAttributePosition);
    glDisableVertexAttribArray(kAttributeTextureCoordinate);

    glBindRenderbuffer(GL_RENDERBUFFER, m_colorBufferHandle);
    if (m_oglContext)
        m_oglContext->presentRenderbuffer(GL_RENDERBUFFER);
}

std::optional<graphics::Point> FinderView::frameCoordinates(graphics::Point local) const
{
    if (m_shownFrameSize.width <= 0 || m_shownFrameSize.height <= 0)
        return std::nullopt;
    const graphics::Rect view = bounds();
    const graphics::Rect sampling = textureSamplingRectForCroppingTextureWithAspectRatio(m_shownFrameSize, view.size());
    return graphics::Point{sampling.x + (local.x - view.x) / view.width * sampling.width,
                           sampling.y + (local.y - view.y) / view.height * sampling.height};
}

std::optional<graphics::Point> FinderView::framePoint(graphics::Point local) const
{
    auto point = frameCoordinates(local);
    if (!point || point->x < 0 || point->x > 1 || point->y < 0 || point->y > 1)
        return std::nullopt;
    return point;
}

graphics::Rect FinderView::textureSamplingRectForCroppingTextureWithAspectRatio(graphics::Size texture,
                                                                                graphics::Size target)
{
    const float widthRatio = target.width / texture.width;
    const float heightRatio = target.height / texture.height;
    const float scale = std::max(widthRatio, heightRatio);

    graphics::Rect rect;
    if (heightRatio > widthRatio) {
        // The target is relatively taller: cut the texture left and right.
        rect.width = target.width / (texture.width * scale);
        rect.height = 1.0f;
    } else {
        rect.width = 1.0f;
        rect.height = target.height / (texture.height * scale);
    }
    rect.x = float((1.0 - double(rect.width)) * 0.5);
    rect.y = float((1.0 - double(rect.height)) * 0.5);
    return rect;
}
