#pragma once

// Shows an image filling its frame, turned by the image's orientation. Takes
// no touches (an image over a button lets the button have them).

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

#include <optional>

namespace ui {

class ImageView : public View {
public:
    // Sized to the image's natural size in points, at the origin.
    explicit ImageView(graphics::Image image);
    explicit ImageView(Rect frame = {});

    // A null image clears the view.
    void setImage(graphics::Image image);
    const graphics::Image& image() const { return m_image; }

    const graphics::Image* contentImage() const override { return m_image.isNull() ? nullptr : &m_image; }

private:
    graphics::Image m_image;
};

} // namespace ui
