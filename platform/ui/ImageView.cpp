/*
 * Keeps the shown image and asks for a new composite when it is replaced.
 */
#include "platform/ui/ImageView.h"

namespace ui {

// The base is initialised before m_image, so the size is read before the image is moved away.
ImageView::ImageView(graphics::Image image) : View(Rect{0, 0, image.size().width, image.size().height}),
    m_image(std::move(image))
{
    setUserInteractionEnabled(false);
}

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void ImageView::setImage(graphics::Image image)
{
    m_image = std::move(image);
    setNeedsComposite();
}

} // namespace ui
