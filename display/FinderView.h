#pragma once

// The live viewfinder: a GL-backed view into which every processed camera
// frame is drawn as one full-view textured quad, cropped to the view's
// aspect ratio (aspect fill, centred) and flipped so that the buffer's first
// row is at the top. The view never rotates or mirrors the picture itself:
// it is made in landscape shape and its owner sets the view's transform.
//
// Main thread only. The GL context is made current once, at creation, and
// stays current: nothing here makes another one current. Framebuffer,
// renderbuffer, texture cache and shader program are made on the first frame
// and never rebuilt.

#include "platform/gl/Context.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/TextureCache.h"
#include "platform/ui/GLView.h"
#include "settings/AppServices.h"

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class FinderView : public ui::GLView {
public:
    // Nothing (after logging "Problem with OpenGL context.") when no usable
    // GLES 2 context can be made current. The view takes the slow-device
    // flag from `device`.
    static std::unique_ptr<FinderView> create(ui::Rect frame, const DeviceProfile& device);
    ~FinderView() override;

    // The whole text of the bundle resource with exactly this file name.
    static std::optional<std::string> readFile(std::string_view name);

    // Makes the framebuffer, renderbuffer, texture cache and program; false
    // when any of them failed. Run by the first displayPixelBuffer.
    virtual bool initializeBuffers();

    // Draws one frame whose picture fills `liveScale` of the buffer from its
    // top-left corner: the live scale the capture engine rendered it with,
    // which goes with the frame. Frames that cannot be mapped are dropped.
    void displayPixelBuffer(media::PixelBuffer& pixelBuffer, float liveScale = 1.0f);

    // Draws the strip of four vertices (eight floats each) and presents.
    void renderWithSquareVertices(const GLfloat* squareVertices, const GLfloat* textureVertices);

    // The part of a texture of size `texture` that fills a target of size
    // `target` (aspect fill, centred), in normalised texture coordinates.
    static graphics::Rect textureSamplingRectForCroppingTextureWithAspectRatio(graphics::Size texture,
                                                                               graphics::Size target);

    // Where a point of this view (its own coordinates) falls on the last
    // frame drawn: (0, 0) to (1, 1) over the picture, its first row at y 0.
    // Nothing before the first frame or outside the picture.
    std::optional<graphics::Point> framePoint(graphics::Point local) const;
    // The same, also beyond the picture's edges; nothing before a frame.
    std::optional<graphics::Point> frameCoordinates(graphics::Point local) const;

    // Stripes over the clipped highlights of every frame drawn from now on.
    void setZebra(bool zebra) { m_zebra = zebra; }
    bool zebra() const { return m_zebra; }

    gl::Context* oglContext() const { return m_oglContext.get(); }
    void setOglContext(std::unique_ptr<gl::Context> context) { m_oglContext = std::move(context); }

    float resizeLevel() const { return m_resizeLevel; }
    GLuint frameBufferHandle() const { return m_frameBufferHandle; }
    GLuint colorBufferHandle() const { return m_colorBufferHandle; }
    GLuint passThroughProgram() const { return m_passThroughProgram; }
    int renderBufferWidth() const { return m_renderBufferWidth; }
    int renderBufferHeight() const { return m_renderBufferHeight; }
    media::TextureCache* videoTextureCache() const { return m_videoTextureCache.get(); }

protected:
    FinderView(ui::Rect frame, const DeviceProfile& device);
    // The creation steps after the plain view exists: resize level, content
    // scale, layer properties, the context made current. False when no
    // context could be had (logged). Subclasses' factories call it.
    bool prepare();

private:
    std::int32_t m_renderBufferWidth = 0;
    std::int32_t m_renderBufferHeight = 0;
    std::unique_ptr<media::TextureCache> m_videoTextureCache;
    std::unique_ptr<gl::Context> m_oglContext;
    GLuint m_frameBufferHandle = 0;
    GLuint m_colorBufferHandle = 0;
    GLuint m_passThroughProgram = 0;
    float m_resizeLevel = 1.0f;
    GLint m_zebraUniform = -1;
    bool m_zebra = false;
    // The size of the picture in the last frame drawn, 0 before one.
    graphics::Size m_shownFrameSize;
};
