#pragma once

// Draws a view tree with GLES2 in one pass, bottom to top: background colour
// quads, textured quads for images, drawn content and presented GL frames,
// each with its transform about its centre and its accumulated alpha, cut
// where a view clips. It renders into its own framebuffer of the screen's
// pixel size, from which the window shows or reads the frame. While the
// views stand still and only GL layers present new frames, what lies above
// the last GL layer is drawn from one texture made once, only where it has
// content (the overlay over a live viewfinder). After a pass
// the GL state is as application GL code expects it (no blending, scissor,
// stencil or depth test, texture unit 0, no buffers bound, unpack alignment
// 4, and the framebuffer and renderbuffer bindings it found). Main thread.

#include "platform/gl/Objects.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"

#include <memory>
#include <vector>

namespace ui {

class View;

class Compositor {
public:
    // Nothing when GL is unavailable or the shaders do not build.
    static std::unique_ptr<Compositor> create(int pixelWidth, int pixelHeight, float scale);
    ~Compositor();

    // Tests: compositors made afterwards treat textures above this size as
    // too large for GL (0: the driver's limit).
    static void setTextureSizeLimitForTesting(int pixels);

    int pixelWidth() const { return m_width; }
    int pixelHeight() const { return m_height; }

    // Clears to black and draws the layers bottom to top.
    void render(const std::vector<View*>& layers);
    // The last frame as RGBA, top row first.
    std::shared_ptr<graphics::Bitmap> readPixels();
    // Draws the last frame into the bound default framebuffer, fitted and
    // centred in a drawable of the given size.
    void blitToDefaultFramebuffer(int drawableWidth, int drawableHeight);

private:
    Compositor() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_width = 0, m_height = 0;
    float m_scale = 1;
};

} // namespace ui
