#include "platform/imaging/RenderContext.h"

#include "platform/media/PixelBuffer.h"

namespace imaging {

struct RenderContext::Scratch {};

std::unique_ptr<RenderContext> RenderContext::create(RenderOptions options)
{
    return std::unique_ptr<RenderContext>(new RenderContext(options));
}

RenderContext::RenderContext(RenderOptions options) : m_options(options), m_scratch(std::make_unique<Scratch>()) {}
RenderContext::~RenderContext() = default;

void RenderContext::render(const ImageRef&, media::PixelBuffer&, graphics::Rect) {}

std::shared_ptr<graphics::Bitmap> RenderContext::createImage(const ImageRef&, graphics::Rect)
{
    return nullptr;
}

std::shared_ptr<FloatPixels> RenderContext::createFloatImage(const ImageRef&, graphics::Rect)
{
    return nullptr;
}

graphics::Size RenderContext::outputImageMaximumSize() const
{
    return {16384, 16384};
}

} // namespace imaging
