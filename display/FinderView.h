#pragma once

// The live viewfinder: a GL-backed view whose picture is the last processed
// camera frame, cropped to the view's aspect ratio (aspect fill, centred),
// with the buffer's first row at the top. The view never rotates or mirrors
// the picture itself: it is made in landscape shape and its owner sets the
// view's transform.
//
// A frame is not drawn into a framebuffer of the view's own: it goes up as a
// texture, and the compositor has the view paint it straight into the
// screen's pass, where the view's transform (upright, mirrored, zoomed)
// puts it. The texture is kept until the next frame, so the screen can be
// composited again (an animation above) without one.
//
// Main thread only. The GL context is made current once, at creation, and
// stays current: nothing here makes another one current. Texture cache and
// shader program are made on the first frame and never rebuilt.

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

class FinderView : public ui::GLView, private gl::Layer::Painter {
public:
    // Nothing (after logging "Problem with OpenGL context.") when no usable
    // GLES 2 context can be made current. The view takes the slow-device
    // flag from `device`.
    static std::unique_ptr<FinderView> create(ui::Rect frame, const DeviceProfile& device);
    ~FinderView() override;

    // The whole text of the bundle resource with exactly this file name.
    static std::optional<std::string> readFile(std::string_view name);

    // Makes the texture cache and the program; false when either failed.
    // Run by the first displayPixelBuffer.
    virtual bool initializeBuffers();

    // Shows one frame, whose picture fills `liveScale` of the buffer from
    // its top-left corner (the live scale the capture engine rendered it
    // with, which goes with the frame), from the next composite on. Frames
    // that cannot be mapped are dropped, and the last one shown stays.
    void displayPixelBuffer(media::PixelBuffer& pixelBuffer, float liveScale = 1.0f);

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
    // The program of the plain picture (0 before the first frame or when it failed).
    GLuint passThroughProgram() const { return m_plain.name; }
    media::TextureCache* videoTextureCache() const { return m_videoTextureCache.get(); }

protected:
    FinderView(ui::Rect frame, const DeviceProfile& device);
    // The creation steps after the plain view exists: resize level, content
    // scale, layer properties, the context made current. False when no
    // context could be had (logged). Subclasses' factories call it.
    bool prepare();

private:
    // The compositor's call: the kept frame over the view's quad.
    void paint(const GLfloat* clipCorners, float alpha) override;

    std::unique_ptr<media::TextureCache> m_videoTextureCache;
    std::unique_ptr<gl::Context> m_oglContext;
    struct Program {
        GLuint name = 0;
        GLint alphaUniform = -1;
    };
    // The picture as it is, and with the zebra's stripes.
    Program m_plain;
    Program m_zebraProgram;
    float m_resizeLevel = 1.0f;
    bool m_initialized = false;
    bool m_zebra = false;
    // The frame shown and the part of it that fills the view, as texture
    // coordinates of the view's top left, top right, bottom left and
    // bottom right.
    std::unique_ptr<media::CacheTexture> m_frame;
    GLfloat m_textureCorners[8] = {};
    // The size of the picture in the last frame drawn, 0 before one.
    graphics::Size m_shownFrameSize;
};
