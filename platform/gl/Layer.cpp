/*
 * Keeps the drawable an application renders into apart from the texture that shows its last
 * presented frame. The drawable is either a renderbuffer the application owns or storage handed
 * over by the context, and present() copies it into the texture. A painted layer skips the copy:
 * presentPainted() only marks it, raises the same counter and calls the same handler.
 */
#include "platform/gl/Layer.h"

#include "platform/gl/Context.h"
#include "platform/gl/Device.h"

#include <cmath>

namespace gl {

Layer::Layer() = default;

Layer::~Layer()
{
    // The context's map holds plain pointers to layers, so this one must leave it before it is
    // gone.
    forgetLayer(this);
    // hasDevice() is asked first because shared() would otherwise create a device merely to delete
    // names.
    if ((m_texture || m_readFramebuffer) && Device::hasDevice() && Device::shared()) {
        if (m_texture)
            glDeleteTextures(1, &m_texture);
        if (m_readFramebuffer)
            glDeleteFramebuffers(1, &m_readFramebuffer);
    }
}

void Layer::setPointSize(float width, float height)
{
    m_pointWidth = width;
    m_pointHeight = height;
}

// Zero, negative and NaN scales all fail the comparison and become 1.
void Layer::setContentScale(float scale) { m_contentScale = scale > 0 ? scale : 1; }

// A width of 100.5 points at scale 1.5 is 150.75, which rounds to 151 pixels.
int Layer::drawableWidth() const { return int(std::lround(m_pointWidth * m_contentScale)); }
int Layer::drawableHeight() const { return int(std::lround(m_pointHeight * m_contentScale)); }

void Layer::attachRenderbuffer(GLuint renderbuffer, int width, int height)
{
    // Frees storage the layer owned before; the new name stays the application's and is not
    // deleted by the layer.
    m_ownedRenderbuffer.reset();
    m_colorTexture.reset();
    m_renderbuffer = renderbuffer;
    m_storageWidth = width;
    m_storageHeight = height;
}

void Layer::attachOwnedStorage(Renderbuffer renderbuffer, Texture texture, int width, int height)
{
    m_ownedRenderbuffer = std::move(renderbuffer);
    m_colorTexture = std::move(texture);
    // This is 0 when the storage is a texture, so present() looks at m_colorTexture first.
    m_renderbuffer = m_ownedRenderbuffer.get();
    m_storageWidth = width;
    m_storageHeight = height;
}

bool Layer::present()
{
    if ((!m_renderbuffer && !m_colorTexture) || m_storageWidth <= 0 || m_storageHeight <= 0)
        return false;
    GLint framebuffer = 0, texture = 0, activeUnit = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);

    if (!m_readFramebuffer)
        glGenFramebuffers(1, &m_readFramebuffer);
    // glCopyTexSubImage2D reads from the bound framebuffer, so the drawable is attached to the
    // layer's own one, whatever the caller had bound.
    glBindFramebuffer(GL_FRAMEBUFFER, m_readFramebuffer);
    if (m_colorTexture)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colorTexture.get(), 0);
    else
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffer);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        if (!m_texture)
            glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        // Texture storage is made anew only when the size changes. The presented size starts at 0
        // x 0 and the storage size is positive here, so the first present always allocates.
        if (m_presentedWidth != m_storageWidth || m_presentedHeight != m_storageHeight) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_storageWidth, m_storageHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         nullptr);
            m_presentedWidth = m_storageWidth;
            m_presentedHeight = m_storageHeight;
        }
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, m_storageWidth, m_storageHeight);
    }
    // Detach again so the application's own framebuffer stays the only
    // owner of its renderbuffer's attachment.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glActiveTexture(GLenum(activeUnit));
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    if (!complete)
        return false;
    // The handler runs last, with the bindings restored and the counter raised. An incomplete
    // framebuffer returns before this, leaving the previous frame and count as they were.
    m_painted = false;
    ++m_presentCount;
    if (m_onPresent)
        m_onPresent();
    return true;
}

void Layer::presentPainted()
{
    if (!m_painter)
        return;
    // Stays set until a present() succeeds; the texture of an earlier copied frame is kept
    // meanwhile.
    m_painted = true;
    ++m_presentCount;
    if (m_onPresent)
        m_onPresent();
}

} // namespace gl
