#pragma once

// The drawable behind a GL view: application code renders into a
// renderbuffer sized by the layer, presents it, and the compositor draws the
// presented frame as the view's content. Main thread.

#include "platform/gl/Objects.h"

#include <GLES2/gl2.h>

#include <cstdint>
#include <functional>

namespace gl {

enum class ColorFormat { RGBA8, RGB565 };

struct DrawableProperties {
    // False: after a present the renderbuffer's content is undefined.
    bool retainedBacking = false;
    ColorFormat colorFormat = ColorFormat::RGBA8;
};

class Layer {
public:
    // Content its owner draws straight into the compositor's pass, where the
    // view lies on the screen, instead of presenting it from a framebuffer
    // of its own: one draw per composite rather than a draw, a copy and a
    // second draw. Main thread.
    class Painter {
    public:
        virtual ~Painter() = default;
        // Draws the picture over the quad whose corners (the layer's top
        // left, top right, bottom left and bottom right) are given in clip
        // space, with its colour and alpha multiplied by `alpha`
        // (premultiplied). The pass has bound the framebuffer, set the
        // viewport and scissor and chosen the blending; the painter may use
        // any program, texture unit 0 and vertex attributes 0 and 1 (left
        // enabled), and must leave the rest as it found it.
        virtual void paint(const GLfloat* clipCorners, float alpha) = 0;
    };


    Layer();
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    void setOpaque(bool opaque) { m_opaque = opaque; }
    bool isOpaque() const { return m_opaque; }
    void setDrawableProperties(DrawableProperties properties) { m_properties = properties; }
    DrawableProperties drawableProperties() const { return m_properties; }

    // The owning view keeps these current: bounds in points, content scale.
    void setPointSize(float width, float height);
    void setContentScale(float scale);
    // Bounds times content scale, rounded.
    int drawableWidth() const;
    int drawableHeight() const;

    // The texture of the last presented frame (0 before the first present),
    // its size, and a counter that grows with every present. Row 0 of the
    // texture is the bottom of the frame (GL order).
    GLuint presentedTexture() const { return m_texture; }
    int presentedWidth() const { return m_presentedWidth; }
    int presentedHeight() const { return m_presentedHeight; }
    std::uint64_t presentCount() const { return m_presentCount; }

    // Called after every present (the view asks for a redraw).
    void setPresentHandler(std::function<void()> handler) { m_onPresent = std::move(handler); }

    // The layer's owner paints it (it outlives the layer's use; null: none).
    void setPainter(Painter* painter) { m_painter = painter; }
    Painter* painter() const { return m_painter; }
    // The painter has a new picture: counts as a present. From now on the
    // compositor asks the painter to draw the layer.
    void presentPainted();
    // Whether the last present was the painter's.
    bool isPainted() const { return m_painted; }

private:
    friend class Context;
    // Context: the renderbuffer that storage was given to, and the copy of its
    // content into the presented texture.
    void attachRenderbuffer(GLuint renderbuffer, int width, int height);
    // Storage the context made for this layer (one of the two is set).
    void attachOwnedStorage(Renderbuffer renderbuffer, Texture texture, int width, int height);
    bool present();

    bool m_opaque = false;
    DrawableProperties m_properties;
    float m_pointWidth = 0, m_pointHeight = 0, m_contentScale = 1;
    GLuint m_renderbuffer = 0;
    Renderbuffer m_ownedRenderbuffer;
    Texture m_colorTexture;  // the drawable when renderbuffers lack 8 bits
    int m_storageWidth = 0, m_storageHeight = 0;
    GLuint m_readFramebuffer = 0;
    GLuint m_texture = 0;
    int m_presentedWidth = 0, m_presentedHeight = 0;
    std::uint64_t m_presentCount = 0;
    std::function<void()> m_onPresent;
    Painter* m_painter = nullptr;
    bool m_painted = false;
};

} // namespace gl
