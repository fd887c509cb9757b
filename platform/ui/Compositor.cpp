#include "platform/ui/Compositor.h"

#include "platform/foundation/Log.h"
#include "platform/gl/Device.h"
#include "platform/gl/Layer.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Transition.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewInternals.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace ui {

namespace {

constexpr const char* kVertexShader = R"(#version 100
attribute vec2 position;
attribute vec2 textureCoordinate;
varying vec2 v_texcoord;
void main()
{
    v_texcoord = textureCoordinate;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Colours are premultiplied: `u_color` is the solid colour, or the factor a
// texture sample is multiplied with. Each kind of quad has a program of its
// own rather than one program with branches: a software rasterizer runs both
// sides of a branch on every pixel, so a solid quad would pay for a texture
// fetch and a texture quad for the extra arithmetic.
constexpr const char* kSolidFragmentShader = R"(#version 100
precision mediump float;
uniform vec4 u_color;
void main()
{
    gl_FragColor = u_color;
}
)";

constexpr const char* kTextureFragmentShader = R"(#version 100
precision mediump float;
varying vec2 v_texcoord;
uniform sampler2D u_texture;
uniform vec4 u_color;
void main()
{
    gl_FragColor = texture2D(u_texture, v_texcoord) * u_color;
}
)";

// An opaque GL layer ignores its alpha.
constexpr const char* kOpaqueTextureFragmentShader = R"(#version 100
precision mediump float;
varying vec2 v_texcoord;
uniform sampler2D u_texture;
uniform vec4 u_color;
void main()
{
    gl_FragColor = vec4(texture2D(u_texture, v_texcoord).rgb, 1.0) * u_color;
}
)";

enum class Fill { Solid, Texture, OpaqueTexture };
constexpr std::size_t kFillCount = 3;

constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTexcoordAttribute = 1;

// Texture coordinates of the top-left, top-right, bottom-left and
// bottom-right corners for each orientation: the stored pixels turned as the
// orientation says (t = 0 is the first stored row).
using Corners = std::array<float, 8>;
constexpr std::array<Corners, 8> kOrientationCorners = {{
    {0, 0, 1, 0, 0, 1, 1, 1}, // up
    {1, 1, 0, 1, 1, 0, 0, 0}, // down
    {1, 0, 1, 1, 0, 0, 0, 1}, // left: turned 90 degrees anticlockwise
    {0, 1, 0, 0, 1, 1, 1, 0}, // right: turned 90 degrees clockwise
    {1, 0, 0, 0, 1, 1, 0, 1}, // up mirrored
    {0, 1, 1, 1, 0, 0, 1, 0}, // down mirrored
    {0, 0, 0, 1, 1, 0, 1, 1}, // left mirrored
    {1, 1, 1, 0, 0, 1, 0, 0}, // right mirrored
}};
// A GL layer's texture has its first row at the bottom of the frame.
constexpr Corners kFlippedCorners = {0, 1, 1, 1, 0, 0, 1, 0};

struct PixelRect {
    int x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    PixelRect intersect(const PixelRect& o) const
    {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

// The parts of a texture that are not fully transparent, as runs of tiles
// along each row of tiles, in texture coordinates. Drawing only these with
// premultiplied "over" leaves every other pixel exactly as it was, since a
// transparent texel adds nothing; it spares the rasterizer the mostly empty
// full-screen overlays (grid lines, help pictures, transparent buttons).
// Empty `runs` with `partial` false: draw the whole quad.
struct Coverage {
    struct Run {
        float s0, t0, s1, t1;
    };
    bool partial = false;
    std::vector<Run> runs;
};

// Small enough that a one-pixel grid line costs a narrow strip, not a
// wide one: the runs of a texture are drawn in one call, however many.
constexpr int kCoverageTile = 8;
// Below this share of tiles with content one quad is cheaper than many.
constexpr float kCoverageWorthSplitting = 0.6f;

Coverage coverageOf(int width, int height, const std::uint8_t* rgba)
{
    Coverage coverage;
    const int columns = (width + kCoverageTile - 1) / kCoverageTile, rows = (height + kCoverageTile - 1) / kCoverageTile;
    if (columns * rows < 4)
        return coverage;
    // A tile counts as having content when any texel within one texel of it
    // has: linear filtering reads that far across its edge.
    std::vector<std::uint8_t> texelRowHasContent(std::size_t(height), 0);
    std::vector<std::uint8_t> tiles(std::size_t(columns) * std::size_t(rows), 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            if (row[x * 4 + 3] == 0)
                continue;
            for (int ty = std::max(0, (y - 1) / kCoverageTile); ty <= std::min(rows - 1, (y + 1) / kCoverageTile); ++ty)
                for (int tx = std::max(0, (x - 1) / kCoverageTile); tx <= std::min(columns - 1, (x + 1) / kCoverageTile);
                     ++tx)
                    tiles[std::size_t(ty) * std::size_t(columns) + std::size_t(tx)] = 1;
        }
    }
    const auto filled = std::size_t(std::count(tiles.begin(), tiles.end(), 1));
    if (float(filled) >= kCoverageWorthSplitting * float(tiles.size()))
        return coverage;
    coverage.partial = true;
    for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < columns;) {
            if (!tiles[std::size_t(ty) * std::size_t(columns) + std::size_t(tx)]) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < columns && tiles[std::size_t(ty) * std::size_t(columns) + std::size_t(end)])
                ++end;
            coverage.runs.push_back({float(tx * kCoverageTile) / float(width), float(ty * kCoverageTile) / float(height),
                                     float(std::min(end * kCoverageTile, width)) / float(width),
                                     float(std::min((ty + 1) * kCoverageTile, height)) / float(height)});
            tx = end;
        }
    }
    return coverage;
}

// Stores tightly packed RGBA rows in the texture. Storage of the same size
// is written over rather than allocated again.
Coverage storeRgba(GLuint texture, int width, int height, const std::uint8_t* rgba, bool reuseStorage)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (reuseStorage) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return coverageOf(width, height, rgba);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return coverageOf(width, height, rgba);
}

Coverage uploadPremultiplied(GLuint texture, const graphics::Bitmap& pixels, bool reuseStorage)
{
    std::vector<std::uint8_t> data(std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4);
    std::uint8_t* out = data.data();
    for (int y = 0; y < pixels.height(); ++y) {
        const std::uint8_t* src = pixels.row(y);
        for (int x = 0; x < pixels.width(); ++x, src += 4, out += 4) {
            unsigned a = src[3];
            out[0] = std::uint8_t((src[0] * a + 127) / 255);
            out[1] = std::uint8_t((src[1] * a + 127) / 255);
            out[2] = std::uint8_t((src[2] * a + 127) / 255);
            out[3] = std::uint8_t(a);
        }
    }
    return storeRgba(texture, pixels.width(), pixels.height(), data.data(), reuseStorage);
}

// A Cairo surface's premultiplied native-endian ARGB to premultiplied RGBA.
Coverage uploadCairo(GLuint texture, cairo_surface_t* surface, bool reuseStorage)
{
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
    std::uint8_t* out = rgba.data();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < w; ++x, out += 4) {
            std::uint32_t p = row[x];
            out[0] = std::uint8_t(p >> 16);
            out[1] = std::uint8_t(p >> 8);
            out[2] = std::uint8_t(p);
            out[3] = std::uint8_t(p >> 24);
        }
    }
    return storeRgba(texture, w, h, rgba.data(), reuseStorage);
}

// A texture of the size with a framebuffer drawing into it, left bound;
// false when GL cannot draw into it.
bool makeRenderTarget(int width, int height, GLint filter, gl::Texture& texture, gl::Framebuffer& framebuffer)
{
    texture = gl::makeTexture();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    framebuffer = gl::Framebuffer(fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

} // namespace

struct Compositor::Impl {
    // Tests lower it to exercise the oversize path.
    static inline GLint s_textureSizeLimit = 0;

    struct FillProgram {
        gl::Program program;
        GLint colorUniform = -1;
    };
    std::array<FillProgram, kFillCount> programs;
    gl::Texture target;
    gl::Framebuffer framebuffer;
    int width = 0, height = 0;
    float scale = 1;
    GLint maxTextureSize = 2048;
    // What the pass has set so far, so unchanged state is not sent again.
    std::optional<Fill> currentFill;
    std::optional<bool> blending;
    // What of each content texture has anything in it, by texture name; set
    // at every upload of that texture, so a reused name never reads a dead
    // texture's entry.
    std::map<GLuint, Coverage> coverage;
    // The view whose background the pass's clear already painted.
    const View* backgroundInClear = nullptr;

    // Views are numbered in painting order as a pass visits them; only those
    // in [paintFrom, paintTo) are painted, the others only passed through
    // for their transforms and clips. A counting pass paints nothing and
    // finds the last GL layer.
    int visited = 0;
    int paintFrom = 0;
    int paintTo = std::numeric_limits<int>::max();
    bool counting = false;
    int lastGlLayer = -1;
    PixelRect glLayers{0, 0, 0, 0};

    // Everything painted above the last GL layer, composited once over
    // transparent black while it stands still and drawn over the layer's
    // new frames as one texture: the viewfinder changes every frame, the
    // overlay above it rarely. Premultiplied "over" is associative, so the
    // result is the direct pass's (within a level where translucent views
    // overlap, from the cache's 8 bits).
    struct AboveCache {
        gl::Texture texture;
        gl::Framebuffer framebuffer;
        Coverage coverage;           // in screen rows, top first
        bool valid = false;
        bool unavailable = false;    // GL could not draw into it
        PixelRect glLayers{0, 0, 0, 0};  // the screen box of the GL layers, in pixels
        int from = -1;               // the first view it holds
        std::uint64_t views = 0;     // viewsGeneration() it was made at
        std::vector<View*> layers;
    } above;
    // The views generation of the previous pass: the cache is made only once
    // the views have stood still for a pass, not during animations.
    std::uint64_t previousViews = 0;

    std::vector<View*> currentLayers;

    // The part of the target this pass redraws, when not all of it: only
    // GL layers have new frames since a pass that drew the same views from
    // the same cache, so everything outside their box is already right.
    std::optional<PixelRect> damage;
    // The vertices of runsQuad, kept to spare an allocation per draw.
    std::vector<float> runPositions, runTexcoords;

    bool paints(int index) const { return !counting && index >= paintFrom && index < paintTo; }
    void traverse(const std::vector<View*>& layers)
    {
        visited = 0;
        PixelRect full{0, 0, width, height};
        for (View* root : layers)
            if (root)
                drawView(*root, root->presentationToParent(), 1.0f, full, true);
    }
    // Whether the pass draws the views above the last GL layer from the
    // cache, made for this pass or kept from the one before.
    enum class Above { Direct, Made, Kept };
    Above prepareAboveCache();
    void drawAboveCache();

    void beginPass()
    {
        currentFill.reset();
        blending.reset();
    }

    void use(Fill fill)
    {
        if (currentFill == fill)
            return;
        currentFill = fill;
        glUseProgram(programs[std::size_t(fill)].program.get());
    }

    void setBlending(bool on)
    {
        if (blending == on)
            return;
        blending = on;
        if (on)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
    }

    // The corners of `r` (top left, top right, bottom left, bottom right)
    // placed by `m`, in clip space.
    void clipCorners(const AffineTransform& m, graphics::Rect r, float* positions) const
    {
        graphics::Point corners[4] = {{r.x, r.y}, {r.maxX(), r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}};
        float widthPoints = float(width) / scale, heightPoints = float(height) / scale;
        for (int i = 0; i < 4; ++i) {
            auto p = m.apply(corners[i]);
            positions[i * 2] = p.x / widthPoints * 2 - 1;
            positions[i * 2 + 1] = 1 - p.y / heightPoints * 2;
        }
    }

    void quad(const AffineTransform& m, graphics::Rect r, graphics::Color premultiplied, GLuint texture,
              const Corners* texcoords, bool opaque)
    {
        float positions[8];
        clipCorners(m, r, positions);
        glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, positions);
        glVertexAttribPointer(kTexcoordAttribute, 2, GL_FLOAT, GL_FALSE, 0,
                              texcoords ? texcoords->data() : kOrientationCorners[0].data());
        const Fill fill = !texture ? Fill::Solid : opaque ? Fill::OpaqueTexture : Fill::Texture;
        use(fill);
        // An opaque colour over the target is the colour itself: blending
        // it would only cost a read of every pixel underneath.
        setBlending(!(premultiplied.alpha >= 1.0f && fill != Fill::Texture));
        glUniform4f(programs[std::size_t(fill)].colorUniform, premultiplied.red, premultiplied.green,
                    premultiplied.blue, premultiplied.alpha);
        if (texture)
            glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    PixelRect pixelBounds(const AffineTransform& m, graphics::Rect r) const
    {
        graphics::Point corners[4] = {{r.x, r.y}, {r.maxX(), r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}};
        float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (auto c : corners) {
            auto p = m.apply(c);
            minX = std::min(minX, p.x * scale);
            maxX = std::max(maxX, p.x * scale);
            minY = std::min(minY, p.y * scale);
            maxY = std::max(maxY, p.y * scale);
        }
        return {int(std::lround(minX)), int(std::lround(minY)), int(std::lround(maxX)), int(std::lround(maxY))};
    }

    // Whether a texture of the given size, drawn over `r` by `m`, puts each
    // texel's centre on a pixel's centre: turned only by quarter turns, one
    // texel per pixel, corners on pixel corners. Linear filtering then reads
    // exactly the texel under each pixel, so nearest filtering gives the
    // same pixels for a quarter of the texture reads.
    bool texelsOnPixels(const AffineTransform& m, graphics::Rect r, int textureWidth, int textureHeight) const
    {
        constexpr float kTolerance = 1e-3f;
        auto pixel = [&](graphics::Point p) {
            auto q = m.apply(p);
            return graphics::Point{q.x * scale, q.y * scale};
        };
        const graphics::Point topLeft = pixel({r.x, r.y}), topRight = pixel({r.maxX(), r.y}),
                              bottomLeft = pixel({r.x, r.maxY()});
        const graphics::Point across{topRight.x - topLeft.x, topRight.y - topLeft.y};
        const graphics::Point down{bottomLeft.x - topLeft.x, bottomLeft.y - topLeft.y};
        auto near = [&](float value, float target) { return std::fabs(value - target) <= kTolerance; };
        auto whole = [&](float value) { return near(value, std::round(value)); };
        const bool quarterTurn = (near(across.y, 0) && near(down.x, 0)) || (near(across.x, 0) && near(down.y, 0));
        return quarterTurn && whole(topLeft.x) && whole(topLeft.y) &&
               near(std::hypot(across.x, across.y), float(textureWidth)) &&
               near(std::hypot(down.x, down.y), float(textureHeight));
    }

    static void setFilter(GLuint texture, bool nearest)
    {
        const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }

    // Whether the view, drawn as a root, covers the whole target with an
    // opaque colour: shown, at full alpha, untransformed or only scaled and
    // moved, and its bounds reaching every edge.
    bool fillsTarget(const View& view) const
    {
        if (view.isHidden() || view.presentationAlpha() < 1.0f)
            return false;
        auto background = view.presentationBackgroundColor();
        if (!background || background->alpha < 1.0f)
            return false;
        AffineTransform m = view.presentationToParent();
        if (m.b != 0 || m.c != 0)
            return false;
        graphics::Rect b = view.bounds();
        graphics::Point topLeft = m.apply({b.x, b.y}), bottomRight = m.apply({b.maxX(), b.maxY()});
        return std::min(topLeft.x, bottomRight.x) * scale <= 0 && std::min(topLeft.y, bottomRight.y) * scale <= 0 &&
               std::max(topLeft.x, bottomRight.x) * scale >= float(width) &&
               std::max(topLeft.y, bottomRight.y) * scale >= float(height);
    }

    void setScissor(PixelRect clip, bool full)
    {
        if (damage) {
            clip = full ? *damage : clip.intersect(*damage);
            full = false;
        }
        if (full) {
            glDisable(GL_SCISSOR_TEST);
            return;
        }
        glEnable(GL_SCISSOR_TEST);
        // Scissor boxes count rows from the bottom.
        glScissor(clip.x0, height - clip.y1, std::max(0, clip.x1 - clip.x0), std::max(0, clip.y1 - clip.y0));
    }

    // Whether the backing's texture already has storage of exactly this
    // size. Sizes above the limit were stored scaled down, so they never
    // count as a match.
    bool hasStorageOfSize(const ViewBacking& backing, int pixelWidth, int pixelHeight) const
    {
        return backing.texture && backing.width == pixelWidth && backing.height == pixelHeight &&
               pixelWidth <= maxTextureSize && pixelHeight <= maxTextureSize;
    }

    ViewBacking& backingOf(View& view)
    {
        if (!view.backing())
            view.setBacking(std::make_unique<ViewBacking>());
        return *view.backing();
    }

    // An upright content texture over `r`: only its parts with content.
    void contentQuad(const AffineTransform& m, graphics::Rect r, graphics::Color tint, GLuint texture)
    {
        auto found = coverage.find(texture);
        if (found == coverage.end() || !found->second.partial) {
            quad(m, r, tint, texture, nullptr, false);
            return;
        }
        runsQuad(m, r, tint, texture, found->second.runs, false);
    }

    // The runs of a texture drawn over `r` as `m` places it, all in one
    // draw of two triangles a run. `flipped`: the texture's first row is
    // the bottom of `r`. Runs wholly outside the pass's damage are left out.
    void runsQuad(const AffineTransform& m, graphics::Rect r, graphics::Color tint, GLuint texture,
                  const std::vector<Coverage::Run>& runs, bool flipped)
    {
        runPositions.clear();
        runTexcoords.clear();
        const float widthPoints = float(width) / scale, heightPoints = float(height) / scale;
        for (const Coverage::Run& run : runs) {
            const graphics::Rect part{r.x + run.s0 * r.width, r.y + run.t0 * r.height, (run.s1 - run.s0) * r.width,
                                      (run.t1 - run.t0) * r.height};
            if (damage && pixelBounds(m, part).intersect(*damage).empty())
                continue;
            const graphics::Point corners[4] = {
                {part.x, part.y}, {part.maxX(), part.y}, {part.x, part.maxY()}, {part.maxX(), part.maxY()}};
            const float t0 = flipped ? 1 - run.t0 : run.t0, t1 = flipped ? 1 - run.t1 : run.t1;
            const float texcoords[4][2] = {{run.s0, t0}, {run.s1, t0}, {run.s0, t1}, {run.s1, t1}};
            // Top left, top right, bottom left; top right, bottom right, bottom left.
            for (int corner : {0, 1, 2, 1, 3, 2}) {
                const auto p = m.apply(corners[corner]);
                runPositions.push_back(p.x / widthPoints * 2 - 1);
                runPositions.push_back(1 - p.y / heightPoints * 2);
                runTexcoords.push_back(texcoords[corner][0]);
                runTexcoords.push_back(texcoords[corner][1]);
            }
        }
        if (runPositions.empty())
            return;
        glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, runPositions.data());
        glVertexAttribPointer(kTexcoordAttribute, 2, GL_FLOAT, GL_FALSE, 0, runTexcoords.data());
        use(Fill::Texture);
        setBlending(true);
        glUniform4f(programs[std::size_t(Fill::Texture)].colorUniform, tint.red, tint.green, tint.blue, tint.alpha);
        glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(runPositions.size() / 2));
    }

    void drawContent(View& view, const AffineTransform& m, float alpha);
    void drawView(View& view, const AffineTransform& toScreen, float parentAlpha, const PixelRect& clip, bool fullClip);
};

void Compositor::Impl::drawContent(View& view, const AffineTransform& m, float alpha)
{
    graphics::Rect b = view.bounds();
    graphics::Color tint{alpha, alpha, alpha, alpha};
    if (gl::Layer* layer = view.glLayer()) {
        if (gl::Layer::Painter* painter = layer->painter(); painter && layer->isPainted()) {
            float positions[8];
            clipCorners(m, b, positions);
            setBlending(!(alpha >= 1.0f && layer->isOpaque()));
            painter->paint(positions, alpha);
            // The painter used a program, texture and arrays of its own.
            currentFill.reset();
            return;
        }
        if (GLuint texture = layer->presentedTexture()) {
            setFilter(texture, texelsOnPixels(m, b, layer->presentedWidth(), layer->presentedHeight()));
            quad(m, b, tint, texture, &kFlippedCorners, layer->isOpaque());
        }
        return;
    }
    if (const graphics::Image* image = view.contentImage()) {
        const auto& pixels = image->pixels();
        if (!pixels || pixels->isEmpty())
            return;
        ViewBacking& backing = backingOf(view);
        if (backing.imagePixels != pixels || !backing.texture) {
            const bool reuse = hasStorageOfSize(backing, pixels->width(), pixels->height());
            if (!backing.texture)
                backing.texture = gl::makeTexture();
            if (pixels->width() > maxTextureSize || pixels->height() > maxTextureSize) {
                // Larger than GL takes: show a copy scaled to fit.
                float fit = float(maxTextureSize) / float(std::max(pixels->width(), pixels->height()));
                graphics::Size size{std::floor(float(pixels->width()) * fit), std::floor(float(pixels->height()) * fit)};
                auto context = graphics::DrawingContext::makeBitmap(size, false, 1);
                context->drawPixels(*pixels, {0, 0, size.width, size.height});
                coverage[backing.texture.get()] =
                    uploadCairo(backing.texture.get(), cairo_get_target(context->cairo()), false);
            } else {
                coverage[backing.texture.get()] = uploadPremultiplied(backing.texture.get(), *pixels, reuse);
            }
            backing.imagePixels = pixels;
            backing.width = pixels->width();
            backing.height = pixels->height();
        }
        int o = std::clamp(int(image->orientation()), 0, 7);
        if (o == 0)
            contentQuad(m, b, tint, backing.texture.get());
        else
            quad(m, b, tint, backing.texture.get(), &kOrientationCorners[std::size_t(o)], false);
        return;
    }
    if (view.drawsContent() && !b.isEmpty()) {
        ViewBacking& backing = backingOf(view);
        float contentScale = std::max(scale, view.contentScaleFactor());
        int pixelWidth = std::max(1, int(std::ceil(b.width * contentScale - 1e-3f)));
        int pixelHeight = std::max(1, int(std::ceil(b.height * contentScale - 1e-3f)));
        if (view.needsDisplay() || !backing.texture || backing.width != pixelWidth || backing.height != pixelHeight) {
            auto context = graphics::DrawingContext::makeBitmap(b.size(), false, contentScale);
            view.m_needsDisplay = false;
            view.draw(*context, {0, 0, b.width, b.height});
            const bool reuse = hasStorageOfSize(backing, context->pixelWidth(), context->pixelHeight());
            if (!backing.texture)
                backing.texture = gl::makeTexture();
            coverage[backing.texture.get()] =
                uploadCairo(backing.texture.get(), cairo_get_target(context->cairo()), reuse);
            backing.imagePixels = nullptr;
            backing.width = context->pixelWidth();
            backing.height = context->pixelHeight();
        }
        contentQuad(m, b, tint, backing.texture.get());
    }
}

void Compositor::Impl::drawView(View& view, const AffineTransform& m, float parentAlpha, const PixelRect& clip,
                                bool fullClip)
{
    if (view.isHidden())
        return;
    float alpha = parentAlpha * view.presentationAlpha();
    if (alpha <= 0.001f)
        return;
    const int index = visited++;
    graphics::Rect b = view.bounds();
    if (counting && view.glLayer()) {
        lastGlLayer = index;
        const PixelRect box = fullClip ? pixelBounds(m, b) : pixelBounds(m, b).intersect(clip);
        if (!box.empty())
            glLayers = glLayers.empty() ? box
                                        : PixelRect{std::min(glLayers.x0, box.x0), std::min(glLayers.y0, box.y0),
                                                    std::max(glLayers.x1, box.x1), std::max(glLayers.y1, box.y1)};
    }
    if (paints(index)) {
        setScissor(clip, fullClip);
        if (auto background = view.presentationBackgroundColor();
            background && background->alpha > 0 && &view != backgroundInClear) {
            float a = background->alpha * alpha;
            quad(m, b, {background->red * a, background->green * a, background->blue * a, a}, 0, nullptr, false);
        }
        drawContent(view, m, alpha);
    }

    PixelRect childClip = clip;
    bool childFull = fullClip;
    if (view.clipsToBounds()) {
        // Clipping follows the view's screen-aligned extent, which is exact
        // for views that are not rotated.
        PixelRect own = pixelBounds(m, b);
        childClip = fullClip ? own : clip.intersect(own);
        childFull = false;
        if (childClip.empty())
            return;
    }
    for (View* child : view.subviews())
        drawView(*child, m.after(child->presentationToParent()), alpha, childClip, childFull);
}

std::unique_ptr<Compositor> Compositor::create(int pixelWidth, int pixelHeight, float scale)
{
    if (pixelWidth <= 0 || pixelHeight <= 0 || !gl::Device::shared())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    const char* fragmentShaders[kFillCount] = {kSolidFragmentShader, kTextureFragmentShader,
                                               kOpaqueTextureFragmentShader};
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    for (std::size_t i = 0; i < kFillCount; ++i) {
        std::string log;
        Impl::FillProgram& fill = impl->programs[i];
        fill.program = gl::makeProgram(kVertexShader, fragmentShaders[i],
                                       {{kPositionAttribute, "position"}, {kTexcoordAttribute, "textureCoordinate"}},
                                       &log);
        if (!fill.program) {
            foundation::log("The compositor's shaders did not build: %s", log.c_str());
            glUseProgram(GLuint(previousProgram));
            return nullptr;
        }
        fill.colorUniform = glGetUniformLocation(fill.program.get(), "u_color");
        // Samplers read texture unit 0, which is where every quad binds.
        if (GLint sampler = glGetUniformLocation(fill.program.get(), "u_texture"); sampler >= 0) {
            glUseProgram(fill.program.get());
            glUniform1i(sampler, 0);
        }
    }
    glUseProgram(GLuint(previousProgram));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &impl->maxTextureSize);
    if (Impl::s_textureSizeLimit > 0)
        impl->maxTextureSize = std::min(impl->maxTextureSize, Impl::s_textureSizeLimit);
    impl->width = pixelWidth;
    impl->height = pixelHeight;
    impl->scale = scale;

    GLint previousFramebuffer = 0, previousTexture = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    const bool complete = makeRenderTarget(pixelWidth, pixelHeight, GL_LINEAR, impl->target, impl->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    if (!complete) {
        foundation::log("The compositor's framebuffer is incomplete.");
        return nullptr;
    }
    auto compositor = std::unique_ptr<Compositor>(new Compositor());
    compositor->m_impl = std::move(impl);
    compositor->m_width = pixelWidth;
    compositor->m_height = pixelHeight;
    compositor->m_scale = scale;
    return compositor;
}

Compositor::~Compositor() = default;

void Compositor::setTextureSizeLimitForTesting(int pixels) { Impl::s_textureSizeLimit = pixels; }

namespace {

// The state application GL code finds and must find again after a pass.
struct SavedState {
    GLint framebuffer = 0, renderbuffer = 0, texture = 0, viewport[4] = {0, 0, 0, 0};

    SavedState()
    {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_VIEWPORT, viewport);
    }
    ~SavedState()
    {
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisableVertexAttribArray(kPositionAttribute);
        glDisableVertexAttribArray(kTexcoordAttribute);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
};

} // namespace

void Compositor::render(const std::vector<View*>& layers)
{
    gl::Device::shared();
    SavedState saved;
    Impl& d = *m_impl;
    glBindFramebuffer(GL_FRAMEBUFFER, d.framebuffer.get());
    glViewport(0, 0, d.width, d.height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    // A bottom view that fills the screen with an opaque colour is painted
    // by the clear instead of a second full-screen pass.
    graphics::Color clear{0, 0, 0, 1};
    d.backgroundInClear = nullptr;
    if (View* bottom = layers.empty() ? nullptr : layers.front(); bottom && d.fillsTarget(*bottom)) {
        clear = *bottom->presentationBackgroundColor();
        d.backgroundInClear = bottom;
    }
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kTexcoordAttribute);
    d.currentLayers = layers;
    d.damage.reset();
    const Impl::Above above = d.prepareAboveCache();
    const bool cached = above != Impl::Above::Direct;
    if (above == Impl::Above::Kept) {
        // A pixel more each side for the edges' filtering and rounding.
        const PixelRect box = d.above.glLayers;
        d.damage = PixelRect{box.x0 - 1, box.y0 - 1, box.x1 + 1, box.y1 + 1}.intersect({0, 0, d.width, d.height});
    }
    glBindFramebuffer(GL_FRAMEBUFFER, d.framebuffer.get());
    glViewport(0, 0, d.width, d.height);
    d.setScissor({0, 0, d.width, d.height}, true);
    glClearColor(clear.red, clear.green, clear.blue, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    d.beginPass();
    d.paintFrom = 0;
    d.paintTo = cached ? d.above.from : std::numeric_limits<int>::max();
    d.traverse(layers);
    if (cached)
        d.drawAboveCache();
    d.paintTo = std::numeric_limits<int>::max();
    d.backgroundInClear = nullptr;
    d.damage.reset();
}

// Remakes the cache when the views have changed and then stood still.
Compositor::Impl::Above Compositor::Impl::prepareAboveCache()
{
    const std::uint64_t views = viewsGeneration();
    const bool stillSinceLastPass = views == previousViews && runningTransitionCount() == 0;
    previousViews = views;
    if (!stillSinceLastPass) {
        above.valid = false;
        return Above::Direct;
    }
    // The last pass drew these same views from this same cache.
    if (above.valid && above.views == views && above.layers == currentLayers)
        return Above::Kept;

    // Where the views above the last GL layer start, if any.
    counting = true;
    lastGlLayer = -1;
    glLayers = {0, 0, 0, 0};
    traverse(currentLayers);
    counting = false;
    const int viewCount = visited;
    if (lastGlLayer < 0 || lastGlLayer + 1 >= viewCount) {
        above.valid = false;
        return Above::Direct;
    }
    if (above.unavailable)
        return Above::Direct;
    if (!above.texture && !makeRenderTarget(width, height, GL_NEAREST, above.texture, above.framebuffer)) {
        // Drawn directly from now on, as without the cache.
        above.unavailable = true;
        return Above::Direct;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, above.framebuffer.get());
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    beginPass();
    paintFrom = lastGlLayer + 1;
    paintTo = std::numeric_limits<int>::max();
    const View* clearedBackground = backgroundInClear;
    backgroundInClear = nullptr;
    traverse(currentLayers);
    backgroundInClear = clearedBackground;
    paintFrom = 0;

    // What of it has content, so that only those parts are drawn each frame.
    std::vector<std::uint8_t> rows(std::size_t(width) * std::size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    std::vector<std::uint8_t> topFirst(rows.size());
    for (int y = 0; y < height; ++y)
        std::copy_n(rows.data() + std::size_t(height - 1 - y) * std::size_t(width) * 4, std::size_t(width) * 4,
                    topFirst.data() + std::size_t(y) * std::size_t(width) * 4);
    above.coverage = coverageOf(width, height, topFirst.data());
    above.valid = true;
    above.from = lastGlLayer + 1;
    above.views = views;
    above.layers = currentLayers;
    above.glLayers = glLayers;
    return Above::Made;
}

void Compositor::Impl::drawAboveCache()
{
    setScissor({0, 0, width, height}, true);
    const graphics::Rect screen{0, 0, float(width) / scale, float(height) / scale};
    // The cache's first row is the bottom of the screen.
    if (!above.coverage.partial) {
        const Corners all = {0, 1, 1, 1, 0, 0, 1, 0};
        quad(AffineTransform::identity(), screen, {1, 1, 1, 1}, above.texture.get(), &all, false);
        return;
    }
    runsQuad(AffineTransform::identity(), screen, {1, 1, 1, 1}, above.texture.get(), above.coverage.runs, true);
}

std::shared_ptr<graphics::Bitmap> Compositor::readPixels()
{
    gl::Device::shared();
    Impl& d = *m_impl;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, d.framebuffer.get());
    std::vector<std::uint8_t> rows(std::size_t(d.width) * std::size_t(d.height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, d.width, d.height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    auto bitmap = graphics::Bitmap::make(d.width, d.height);
    // GL rows run bottom up.
    for (int y = 0; y < d.height; ++y)
        std::copy_n(rows.data() + std::size_t(d.height - 1 - y) * std::size_t(d.width) * 4,
                    std::size_t(d.width) * 4, bitmap->row(y));
    return bitmap;
}

void Compositor::blitToDefaultFramebuffer(int drawableWidth, int drawableHeight)
{
    if (drawableWidth <= 0 || drawableHeight <= 0)
        return;
    gl::Device::shared();
    SavedState saved;
    Impl& d = *m_impl;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, drawableWidth, drawableHeight);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    float fit = std::min(float(drawableWidth) / float(d.width), float(drawableHeight) / float(d.height));
    int w = int(float(d.width) * fit), h = int(float(d.height) * fit);
    glViewport((drawableWidth - w) / 2, (drawableHeight - h) / 2, w, h);
    d.beginPass();
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kTexcoordAttribute);
    // The whole screen image as one quad; its first row is the bottom.
    float screenW = float(d.width) / d.scale, screenH = float(d.height) / d.scale;
    Impl::setFilter(d.target.get(), w == d.width && h == d.height);
    d.quad(AffineTransform::identity(), {0, 0, screenW, screenH}, {1, 1, 1, 1}, d.target.get(), &kFlippedCorners,
           true);
}

} // namespace ui
