/*
 * Shows camera frames by mapping each one as a GL texture and letting the layer's compositor draw
 * it through a painter callback. The first frame builds the texture cache and both programs, and
 * only when all of them succeed is the view registered as painter. Each later frame replaces the
 * kept texture and its crop corners, which painting reads whenever the layer composites. Mapping
 * view points back to the frame uses the same crop calculation, so the two agree.
 */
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

} // namespace

FinderView::FinderView(ui::Rect frame, const DeviceProfile& device)
    : ui::GLView(frame), m_resizeLevel(effects::resizeLevel(device))
{
}

// Uses plain new because the constructor is protected and out of make_unique's reach. A view that
// fails prepare is destroyed here, its program names still 0.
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
    // Unregistered first, so the layer keeps no pointer to a view being taken apart. The GL
    // deletions happen in this body because m_oglContext is released only afterwards, with the
    // members.
    layer().setPainter(nullptr);
    // The frame's storage goes back to the cache, which goes after it.
    m_frame.reset();
    for (Program* program : {&m_plain, &m_zebraProgram}) {
        if (program->name)
            glDeleteProgram(program->name);
        program->name = 0;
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
    // Set before the work, so a failed attempt is not repeated, file reads and compiles included,
    // for every later frame.
    m_initialized = true;
    bool success = true;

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
    // A missing file reaches createProgram as a null source, which fails the compile and leaves
    // the name at 0.
    auto build = [&](const std::optional<std::string>& fragment, Program& program) {
        createProgram(vertexText ? vertexText->c_str() : nullptr, fragment ? fragment->c_str() : nullptr, 2,
                      attributeNames, attributeLocations, 0, nullptr, nullptr, &program.name);
        if (!program.name)
            return;
        program.alphaUniform = glGetUniformLocation(program.name, "alpha");
        // The frame is always on texture unit 0.
        GLint previous = 0;
        // glUniform1i writes to the program in use, so this one is made current for the call and
        // the earlier one put back.
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(program.name);
        glUniform1i(glGetUniformLocation(program.name, "videoFrame"), 0);
        glUseProgram(GLuint(previous));
    };
    build(fragmentText, m_plain);
    if (m_plain.name) {
        // The same source with the stripes: defined after its #version line.
        std::string zebra = *fragmentText;
        const auto lineEnd = zebra.find('\n');
        zebra.insert(lineEnd == std::string::npos ? zebra.size() : lineEnd + 1, "#define ZEBRA 1\n");
        build(zebra, m_zebraProgram);
    }

    // The painter doubles as the ready mark displayPixelBuffer tests: a cache without both
    // programs shows nothing.
    if (success && m_plain.name && m_zebraProgram.name)
        layer().setPainter(this);
    return success && m_plain.name != 0 && m_zebraProgram.name != 0;
}

void FinderView::displayPixelBuffer(media::PixelBuffer& pixelBuffer, float liveScale)
{
    if (!m_initialized && !initializeBuffers())
        foundation::log("Problem initializing OpenGL buffers.");

    if (!m_videoTextureCache || !layer().painter())
        return;

    int frameWidth = pixelBuffer.width();
    int frameHeight = pixelBuffer.height();
    // On a slow device the capture engine rendered the back camera's picture
    // reduced into the buffer's top-left corner: show only that part.
    if (liveScale < 1.0f) {
        frameWidth = int(float(frameWidth) * liveScale);
        frameHeight = int(float(frameHeight) * liveScale);
    }

    // The last frame stays shown until this one is up, so two storages
    // take turns for the frames of a size.
    auto [error, texture] = m_videoTextureCache->createTexture(pixelBuffer, GL_TEXTURE_2D, GL_RGBA, frameWidth,
                                                               frameHeight, media::kGLFormatBGRA, GL_UNSIGNED_BYTE, 0);
    if (error != media::kTextureCacheOK || !texture) {
        foundation::log("CVOpenGLESTextureCacheCreateTextureFromImage failed (error: %d)", int(error));
        return;
    }
    // Changed only once the texture exists, so after a failed frame framePoint still describes the
    // picture left on screen.
    m_shownFrameSize = {float(frameWidth), float(frameHeight)};

    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(texture->target(), texture->name());
    // In GLES 2 a texture with non-power-of-two sides samples as black unless it clamps to the
    // edge and uses no mipmaps, which the default minifying filter would need.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    // The old texture is let go before the flush, so the cache can reclaim it.
    m_frame = std::move(texture);
    m_videoTextureCache->flush(0);

    graphics::Rect sampling = textureSamplingRectForCroppingTextureWithAspectRatio(
        {float(frameWidth), float(frameHeight)}, bounds().size());
    const float minX = sampling.x, maxX = sampling.x + sampling.width;
    const float minY = sampling.y, maxY = sampling.y + sampling.height;
    // t = 0 is the buffer's first row, which belongs at the top of the view.
    const GLfloat corners[] = {minX, minY, maxX, minY, minX, maxY, maxX, maxY};
    std::copy(std::begin(corners), std::end(corners), m_textureCorners);

    layer().presentPainted();
}

void FinderView::paint(const GLfloat* clipCorners, float alpha)
{
    if (!m_frame)
        return;
    // Chosen at each paint, so switching the zebra also changes a kept frame when it is next
    // composited.
    const Program& program = m_zebra ? m_zebraProgram : m_plain;
    glUseProgram(program.name);
    if (program.alphaUniform >= 0)
        glUniform1f(program.alphaUniform, alpha);
    glBindTexture(m_frame->target(), m_frame->name());
    // With no array buffer bound, glDrawArrays reads both arrays from client memory, so they must
    // live until then. clipCorners has to follow m_textureCorners' order: top left, top right,
    // bottom left, bottom right.
    glVertexAttribPointer(kAttributePosition, 2, GL_FLOAT, GL_FALSE, 0, clipCorners);
    glEnableVertexAttribArray(kAttributePosition);
    glVertexAttribPointer(kAttributeTextureCoordinate, 2, GL_FLOAT, GL_FALSE, 0, m_textureCorners);
    glEnableVertexAttribArray(kAttributeTextureCoordinate);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Scales the point's fraction of the view by the crop and adds the crop's offset. A 1920 x 1080
// frame in a 400 x 300 view is cropped to 0.75 of its width from x 0.125, so (0, 150) gives
// (0.125, 0.5).
std::optional<graphics::Point> FinderView::frameCoordinates(graphics::Point local) const
{
    const graphics::Rect view = bounds();
    if (m_shownFrameSize.width <= 0 || m_shownFrameSize.height <= 0 || view.width <= 0 || view.height <= 0)
        return std::nullopt;
    const graphics::Rect sampling = textureSamplingRectForCroppingTextureWithAspectRatio(m_shownFrameSize, view.size());
    return graphics::Point{sampling.x + (local.x - view.x) / view.width * sampling.width,
                           sampling.y + (local.y - view.y) / view.height * sampling.height};
}

// Tests the frame's edges, not the view's: with a 0.75 wide crop in a 400 wide view, x = -50 gives
// about 0.031 and is accepted.
std::optional<graphics::Point> FinderView::framePoint(graphics::Point local) const
{
    auto point = frameCoordinates(local);
    if (!point || point->x < 0 || point->x > 1 || point->y < 0 || point->y > 1)
        return std::nullopt;
    return point;
}

// The larger ratio is the scale at which the texture covers the target on both axes; the overflow
// on the other axis is cut. Sides must be above zero. A 1600 x 1200 texture for a 1600 x 900
// target has ratios 1 and 0.75, so the height is 900 / 1200 = 0.75 and y is 0.125.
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
